// Serves a built front end (build/web-test) to browser tests the way the native shell does: the same
// MIME types and the same content-security policy on the page, read from the shell's own files, and
// the page for any path that names no file.
import { readFile, stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const SHELL_DIR = fileURLToPath(new URL('../../shell', import.meta.url));
const START_PAGE = 'index.html';
const FALLBACK_TYPE = 'application/octet-stream';
const MAX_TARGET_LENGTH = 1024;

async function readPolicy() {
  return (await readFile(resolve(SHELL_DIR, 'content-policy.txt'), 'utf8')).trim();
}

/** "ext  type; params" per line, '#' comment lines. */
async function readMimeTable() {
  const table = new Map();
  for (const line of (await readFile(resolve(SHELL_DIR, 'mime-types.txt'), 'utf8')).split('\n')) {
    const match = /^([^#\s]\S*)\s+(.+?)\s*$/.exec(line);
    if (match) table.set(`.${match[1]}`, match[2]);
  }
  return table;
}

/** The file a request target names inside root, or null when it can name none. */
function fileFor(root, target) {
  if (target.length > MAX_TARGET_LENGTH) return null;
  let decoded;
  try {
    decoded = decodeURIComponent(target.split(/[?#]/, 1)[0]);
  } catch {
    return null;
  }
  const segments = decoded.split('/').filter((s) => s !== '' && s !== '.');
  if (segments.some((s) => s === '..' || s.includes('\0') || s.includes('\\'))) return null;
  const file = resolve(root, ...(segments.length > 0 ? segments : [START_PAGE]));
  return file.startsWith(root + sep) ? file : null;
}

async function isFile(path) {
  try {
    return (await stat(path)).isFile();
  } catch {
    return false;
  }
}

/**
 * @param {string} dir the built front end, e.g. build/web-test
 * @returns {Promise<{ url: string, close(): Promise<void>, answer(path: string, reply: object | null): void,
 *   requests(path: string): number }>} url ends with '/'. `answer` makes the server give `reply`
 *   ({ status, type, body }) for a path (as requested, e.g. '/audio/x.mp3') in place of its file, until
 *   it is given null; `requests` counts the requests for a path so far. A test that fakes a fault this
 *   way sees every request the page makes, with no interception in the browser between.
 */
export async function startServer(dir) {
  const root = resolve(dir);
  const [policy, mimeTypes] = await Promise.all([readPolicy(), readMimeTable()]);
  const page = resolve(root, START_PAGE);
  if (!(await isFile(page))) throw new Error(`${root} holds no ${START_PAGE} (is the front end built?)`);

  const replies = new Map();
  const counts = new Map();

  const server = createServer(async (request, response) => {
    const path = (request.url ?? '/').split(/[?#]/, 1)[0];
    counts.set(path, (counts.get(path) ?? 0) + 1);
    const reply = replies.get(path);
    if (reply !== undefined) {
      // A fault stands for one answer only: nothing may keep it for the next request.
      response.writeHead(reply.status, { 'Content-Type': reply.type, 'Cache-Control': 'no-store' });
      response.end(request.method === 'HEAD' ? undefined : reply.body);
      return;
    }
    try {
      const named = fileFor(root, request.url ?? '/');
      const file = named !== null && (await isFile(named)) ? named : page;
      const body = await readFile(file);
      const headers = { 'Content-Type': mimeTypes.get(extname(file).toLowerCase()) ?? FALLBACK_TYPE };
      if (file === page) headers['Content-Security-Policy'] = policy;
      response.writeHead(200, headers);
      response.end(request.method === 'HEAD' ? undefined : body);
    } catch (error) {
      response.writeHead(500, { 'Content-Type': 'text/plain; charset=utf-8' });
      response.end(String(error));
    }
  });
  await new Promise((done, failed) => {
    server.once('error', failed);
    server.listen(0, '127.0.0.1', done);
  });
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    answer(path, reply) {
      if (reply === null) replies.delete(path);
      else replies.set(path, reply);
    },
    requests: (path) => counts.get(path) ?? 0,
    close: () =>
      new Promise((done, failed) => {
        server.closeAllConnections();
        server.close((error) => (error ? failed(error) : done()));
      }),
  };
}
