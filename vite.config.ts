import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { defineConfig, type Plugin } from 'vite';

const root = resolve(import.meta.dirname, 'resources');
const AMBIENCE = 'audio/jacuzzi-ambience.mp3';

/** The ambience recording joins the build output under its fixed name, unhashed, so the page can fetch it by path. */
function ambienceAsset(): Plugin {
  return {
    name: 'soakwell-ambience',
    apply: 'build',
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: AMBIENCE, source: readFileSync(resolve(root, AMBIENCE)) });
    },
  };
}

export default defineConfig(({ mode }) => ({
  root,
  base: './',
  publicDir: false,
  plugins: [ambienceAsset()],
  define: {
    // Only the test build carries the stepping hooks; production drops them as dead code.
    __SOAKWELL_TEST__: JSON.stringify(mode === 'test'),
  },
  build: {
    outDir: resolve(import.meta.dirname, mode === 'test' ? 'build/web-test' : 'build/web'),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    // The browsers of current desktops (WebKitGTK, Edge WebView2): modern syntax passes through unlowered.
    target: ['chrome107', 'edge107', 'firefox104', 'safari16'],
    chunkSizeWarningLimit: 2000,
    // One script file: the shell embeds a fixed set of resources.
    rollupOptions: { output: { inlineDynamicImports: true } },
  },
}));
