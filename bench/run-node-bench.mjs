// Bundles a TypeScript bench for Node with Vite's build API and runs it with the collector exposed:
//   node bench/run-node-bench.mjs bench/bubbles.bench.ts
import { spawnSync } from 'node:child_process';
import { basename, join, resolve } from 'node:path';
import { build } from 'vite';
import { removeFolder, scratchFolder } from '../tests/support/scratch.mjs';

const root = resolve(import.meta.dirname, '..');
const entry = process.argv[2];
if (!entry) {
  console.error('usage: node bench/run-node-bench.mjs <bench/name.bench.ts>');
  process.exit(2);
}
const name = basename(entry).replace(/\.ts$/, '.mjs');
const outDir = scratchFolder('bench');

try {
  await build({
    configFile: false,
    root,
    logLevel: 'warn',
    define: { __SOAKWELL_TEST__: 'false' },
    ssr: { noExternal: true },
    build: {
      ssr: resolve(root, entry),
      outDir,
      emptyOutDir: true,
      minify: false,
      target: 'node20',
      rollupOptions: { output: { format: 'es', entryFileNames: name } },
    },
  });
  // A large young generation keeps a whole measured batch free of scavenges, so heap growth is allocation.
  const result = spawnSync(process.execPath, ['--expose-gc', '--max-semi-space-size=64', join(outDir, name)], {
    stdio: 'inherit',
  });
  process.exitCode = result.status ?? 1;
} finally {
  removeFolder(outDir);
}
