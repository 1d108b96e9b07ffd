import { resolve } from 'node:path';
import { defineConfig } from 'vite';

// The floor page of the shell benches, embedded by CMake into soakwell-floor.
export default defineConfig({
  root: import.meta.dirname,
  base: './',
  publicDir: false,
  build: {
    outDir: resolve(import.meta.dirname, '../../build/web-floor'),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    chunkSizeWarningLimit: 2000,
  },
});
