// The product's own TypeScript modules, for Node tests that check against its tables (quality
// profiles, storage keys) instead of keeping copies of them. Vite's development server transforms
// and loads a module with its imports (three.js included) as the page would get it, with the test
// build's switches; the server is closed again once the modules are loaded.
//
//   const [{ qualityProfiles }] = await loadProduct('src/render/quality.ts');
import { fileURLToPath } from 'node:url';
import { createServer } from 'vite';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));

/** The modules at `paths` (relative to the repository), loaded in one server, in the order given. */
export async function loadProduct(...paths) {
  const server = await createServer({
    root: ROOT,
    configFile: false,
    logLevel: 'error',
    appType: 'custom',
    server: { middlewareMode: true, hmr: false, watch: null },
    optimizeDeps: { noDiscovery: true, include: [] },
    define: { __SOAKWELL_TEST__: 'true' },
  });
  try {
    const modules = [];
    for (const path of paths) modules.push(await server.ssrLoadModule(`/${path}`));
    return modules;
  } finally {
    await server.close();
  }
}
