// Scratch folders and free ports: whatever a run needs of its own, and gives back after it.
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

/** A fresh folder under the system's temporary one, named `soakwell-<name>-…`. */
export function scratchFolder(name) {
  return mkdtempSync(join(tmpdir(), `soakwell-${name}-`));
}

/**
 * Removes a scratch folder, retrying for a while: a web process may still be writing Mesa's shader
 * cache in it for a moment after the program that started it has gone.
 */
export function removeFolder(path) {
  rmSync(path, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}

/** A port on the loopback interface that nothing listens on, found by binding port 0. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}
