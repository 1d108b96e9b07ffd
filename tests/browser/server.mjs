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
 * @returns {Promise<{ url: string, close(): Promise<void> }>} url ends with '/'
 */
export async function startServer(dir) {
  const root = resolve(dir);
  const [policy, mimeTypes] = await Promise.all([readPolicy(), readMimeTable()]);
  const page = resolve(root, START_PAGE);
  if (!(await isFile(page))) throw new Error(`${root} holds no ${START_PAGE} (is the front end built?)`);

  const server = createServer(async (request, response) => {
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
    close: () =>
      new Promise((done, failed) => {
        server.closeAllConnections();
        server.close((error) => (error ? failed(error) : done()));
      }),
  };
}
