// Bundles bench/placer.bench.ts for Node with Vite's build API and runs it with the collector exposed.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'vite';

const root = resolve(import.meta.dirname, '..');
const outDir = mkdtempSync(join(tmpdir(), 'soakwell-placer-bench-'));

try {
  await build({
    configFile: false,
    root,
    logLevel: 'warn',
    define: { __SOAKWELL_TEST__: 'false' },
    ssr: { noExternal: true },
    build: {
      ssr: resolve(root, 'bench/placer.bench.ts'),
      outDir,
      emptyOutDir: true,
      minify: false,
      target: 'node20',
      rollupOptions: { output: { format: 'es', entryFileNames: 'placer.bench.mjs' } },
    },
  });
  // A large young generation keeps a whole measured batch free of scavenges, so heap growth is allocation.
  const result = spawnSync(
    process.execPath,
    ['--expose-gc', '--max-semi-space-size=64', join(outDir, 'placer.bench.mjs')],
    { stdio: 'inherit' },
  );
  process.exitCode = result.status ?? 1;
} finally {
  rmSync(outDir, { recursive: true, force: true });
}
