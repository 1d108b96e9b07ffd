// The work a frame asks of the GPU at each quality level, beside render-stats.mjs: draw calls per pass
// (scene, mirror, post), triangles, render passes, fragments shaded per pixel by kind, and the point
// lights each lit fragment evaluates and that reach it. These counts carry over to any GPU, unlike the
// software renderer's frame times. Chromium with SwiftShader on the test build, 1280×800, seeded,
// default view; the counts repeat exactly from run to run. Printed twice: drawn as on a GPU (the page
// opened with gl=gpu: batches, the skipping light loop) and as this software renderer draws.
//
//   npx vite build --mode test        (once: build/web-test)
//   node bench/gpu-work.mjs [--list]  (--list: the scene pass's draws by object, most first)
//
// Fragments are counted in the page by drawing the frame's scene pass again into a scratch target
// with one counting material in place of every material (three.js keeps its draw order, which sorts
// by the objects' own materials): each fragment that passes the depth test adds one to its kind's
// channel: opaque objects, hit proxies (whose material writes neither colour nor depth, yet are
// shaded when drawn) and blended effects. Sprites are drawn as camera-facing quads of their scale.
// Light reach: a second draw stores each pixel's front-most view-space position and whether a lit
// material drew it; a point light reaches it when its range is 0 (unlimited) or more than the
// distance, which is exactly where three.js's falloff is non-zero. The renderer evaluates the
// product's loop: every point light where it keeps today's loop, or the reaching ones where it skips
// the others; a GPU runs fragments in blocks (8×4 here), whose every fragment waits for the union of
// the block's lights, shown as "per 8×4 block".
import { GPU_QUERY, openBrowser, openApp } from '../tests/browser/harness.mjs';
import { seededRandom } from '../scripts/seeded-random.mjs';
import { load } from './frame-update.mjs';
import { drawFrames, installRenderCounters } from './render-passes.mjs';

const LEVELS = ['low', 'medium', 'high', 'uhigh'];
const LEVEL_FRAMES = 4;
const SEED = 20261214;
const BLOCK = { width: 8, height: 4 };

/** Page script: Math.random seeded before the room is built (the product's generator is seeded again once the hooks exist). */
const seedPage = `Math.random = (${seededRandom})(${SEED});`;

/** In the page: counts fragments and light reach over the scene pass as the last frame drew it. */
function countFragments([block, list]) {
  const { app } = window.soakwellTest;
  const { renderer, scene, camera } = app.stage;
  const water = app.water.mesh.material;
  const ShaderMaterial = water.constructor;
  const RenderTarget = app.stage.composer.renderTarget1.constructor;
  const Vector2 = app.stage.fxaaPass.material.uniforms.resolution.value.constructor;
  const size = renderer.getDrawingBufferSize(new Vector2());
  const width = size.x;
  const height = size.y;
  // three.js's constants, by value: the page has no module of three's to import.
  const FLOAT = 1015;
  const UNSIGNED_BYTE = 1009;
  const NEAREST = 1003;
  const ADDITIVE = 2;
  const NO_BLENDING = 0;
  const vertexShader = /* glsl */ `
    #include <common>
    #include <batching_pars_vertex>
    uniform bool sprite;
    varying vec3 vView;
    void main() {
      #include <batching_vertex>
      #include <begin_vertex>
      vec4 mv;
      if (sprite) {
        mv = modelViewMatrix * vec4(0.0, 0.0, 0.0, 1.0);
        mv.xy += position.xy * vec2(length(modelMatrix[0].xyz), length(modelMatrix[1].xyz));
      } else {
        vec4 p = vec4(transformed, 1.0);
        #ifdef USE_BATCHING
        p = batchingMatrix * p;
        #endif
        #ifdef USE_INSTANCING
        p = instanceMatrix * p;
        #endif
        mv = modelViewMatrix * p;
      }
      vView = mv.xyz;
      gl_Position = projectionMatrix * mv;
    }`;
  const counting = new ShaderMaterial({
    uniforms: { sprite: { value: false }, kind: { value: [0, 0, 0] } },
    vertexShader,
    fragmentShader: /* glsl */ `
      uniform vec3 kind;
      void main() { gl_FragColor = vec4(kind / 255.0, 1.0); }`,
    blending: ADDITIVE,
  });
  const where = new ShaderMaterial({
    uniforms: { sprite: { value: false }, lit: { value: 0 } },
    vertexShader,
    fragmentShader: /* glsl */ `
      uniform float lit;
      varying vec3 vView;
      void main() { gl_FragColor = vec4(vView, lit); }`,
    blending: NO_BLENDING,
  });
  const isLit = (m) => Boolean(m.isMeshStandardMaterial || m.isMeshLambertMaterial || m.isMeshPhongMaterial || m.isMeshToonMaterial);
  const isProxy = (m) => m.colorWrite === false && m.depthWrite === false;

  /** Draws the scene once with `override`, `prepare(object, material, override)` run before each draw. */
  const drawWith = (override, target, prepare) => {
    const saved = [];
    scene.traverse((object) => {
      if (!object.isMesh && !object.isSprite && !object.isPoints && !object.isLine) return;
      saved.push([object, object.onBeforeRender]);
      // Replacing the hook also keeps the mirror's reflector from drawing its own pass.
      object.onBeforeRender = (_r, _s, _c, _g, _m, group) => {
        const own = Array.isArray(object.material) ? object.material[group?.materialIndex ?? 0] : object.material;
        override.side = own.side;
        override.depthWrite = own.depthWrite;
        override.depthTest = own.depthTest;
        override.uniforms.sprite.value = Boolean(object.isSprite);
        prepare(object, own, override);
        override.uniformsNeedUpdate = true;
      };
    });
    const background = scene.background;
    const overrideBefore = scene.overrideMaterial;
    const autoUpdate = renderer.shadowMap.needsUpdate;
    scene.background = null;
    scene.overrideMaterial = override;
    renderer.shadowMap.needsUpdate = false;
    const clear = renderer.getClearColor(scene.fog.color.clone());
    const clearAlpha = renderer.getClearAlpha();
    renderer.setClearColor(0x000000, 0);
    renderer.setRenderTarget(target);
    renderer.clear();
    renderer.render(scene, camera);
    renderer.setRenderTarget(null);
    renderer.setClearColor(clear, clearAlpha);
    scene.overrideMaterial = overrideBefore;
    scene.background = background;
    renderer.shadowMap.needsUpdate = autoUpdate;
    for (const [object, hook] of saved) object.onBeforeRender = hook;
  };

  const counts = new RenderTarget(width, height, { type: UNSIGNED_BYTE, minFilter: NEAREST, magFilter: NEAREST });
  drawWith(counting, counts, (_object, own, material) => {
    const kind = isProxy(own) ? [0, 1, 0] : own.transparent ? [0, 0, 1] : [1, 0, 0];
    material.uniforms.kind.value = kind;
  });
  const countPixels = new Uint8Array(width * height * 4);
  renderer.readRenderTargetPixels(counts, 0, 0, width, height, countPixels);
  counts.dispose();

  const positions = new RenderTarget(width, height, { type: FLOAT, minFilter: NEAREST, magFilter: NEAREST });
  drawWith(where, positions, (_object, own, material) => {
    // Only the front-most opaque surface is kept; proxies and blended effects leave it alone.
    material.colorWrite = !own.transparent && !isProxy(own);
    material.uniforms.lit.value = isLit(own) ? 1 : 0.5;
  });
  const positionPixels = new Float32Array(width * height * 4);
  renderer.readRenderTargetPixels(positions, 0, 0, width, height, positionPixels);
  positions.dispose();
  counting.dispose();
  where.dispose();

  const lights = [];
  scene.traverseVisible((object) => {
    if (!object.isPointLight) return;
    const p = object.getWorldPosition(camera.position.clone()).applyMatrix4(camera.matrixWorldInverse);
    lights.push({ x: p.x, y: p.y, z: p.z, range: object.distance });
  });
  if (lights.length > 32) throw new Error(`${lights.length} point lights: the masks hold 32`);

  const sums = { opaque: 0, proxy: 0, blended: 0, covered: 0, lit: 0, reaching: 0, blockReaching: 0 };
  const masks = new Uint32Array(width * height);
  const litPixel = new Uint8Array(width * height);
  for (let i = 0; i < width * height; i++) {
    sums.opaque += countPixels[4 * i];
    sums.proxy += countPixels[4 * i + 1];
    sums.blended += countPixels[4 * i + 2];
    if (countPixels[4 * i] > 0) sums.covered += 1;
    if (positionPixels[4 * i + 3] !== 1) continue;
    litPixel[i] = 1;
    sums.lit += 1;
    const [x, y, z] = [positionPixels[4 * i], positionPixels[4 * i + 1], positionPixels[4 * i + 2]];
    let mask = 0;
    lights.forEach((light, l) => {
      const d = Math.hypot(light.x - x, light.y - y, light.z - z);
      if (light.range === 0 || d < light.range) mask |= 1 << l;
    });
    masks[i] = mask >>> 0;
  }
  const popcount = (v) => {
    let n = 0;
    for (let m = v >>> 0; m !== 0; m &= m - 1) n += 1;
    return n;
  };
  for (let i = 0; i < width * height; i++) if (litPixel[i]) sums.reaching += popcount(masks[i]);
  for (let by = 0; by < height; by += block.height) {
    for (let bx = 0; bx < width; bx += block.width) {
      let union = 0;
      let lit = 0;
      for (let y = by; y < Math.min(height, by + block.height); y++) {
        for (let x = bx; x < Math.min(width, bx + block.width); x++) {
          const i = y * width + x;
          if (!litPixel[i]) continue;
          union |= masks[i];
          lit += 1;
        }
      }
      sums.blockReaching += popcount(union) * lit;
    }
  }
  const pixels = width * height;
  const draws = [];
  if (list) {
    const counted = new Map();
    scene.traverseVisible((object) => {
      if (!object.isMesh && !object.isSprite && !object.isPoints) return;
      const mats = Array.isArray(object.material) ? object.material : [object.material];
      if (!mats.some((m) => m.visible)) return;
      let path = object.name || object.type;
      for (let p = object.parent; p && p !== scene; p = p.parent) path = `${p.name || p.type}/${path}`;
      const key = `${path.replace(/\d+/g, '#')} [${mats.map((m) => m.type).join(',')}]`;
      const n = Array.isArray(object.material) ? object.geometry.groups.length : 1;
      counted.set(key, (counted.get(key) ?? 0) + (object.isInstancedMesh && object.count === 0 ? 0 : n));
    });
    draws.push(...[...counted].sort((a, b) => b[1] - a[1]));
  }
  return {
    width,
    height,
    opaque: sums.opaque / pixels,
    opaqueCovered: sums.opaque / Math.max(1, sums.covered),
    proxy: sums.proxy / pixels,
    blended: sums.blended / pixels,
    lights: lights.length,
    litShare: sums.lit / pixels,
    reaching: sums.reaching / Math.max(1, sums.lit),
    blockReaching: sums.blockReaching / Math.max(1, sums.lit),
    skipsUnreached: app.stage.skipsUnreachedLights ?? false,
    draws,
  };
}

/** One page drawn the given way (`query`), each level in turn: the last frame's counts and fragments. */
async function measure(browser, query, list) {
  const { page, errors } = await openApp(browser, { init: seedPage, query });
  try {
    if (errors.length > 0) throw new Error(`page errors: ${errors.join('\n')}`);
    await page.evaluate((seed) => window.soakwellTest.seedRandom(seed), SEED);
    await installRenderCounters(page);
    const rows = [];
    for (const level of LEVELS) {
      await page.evaluate((l) => window.soakwellTest.app.quality.onSetQuality(l), level);
      await drawFrames(page, LEVEL_FRAMES, 1 / 60);
      const last = await page.evaluate(() => window.renderBench.last);
      const fragments = await page.evaluate(countFragments, [BLOCK, list]);
      rows.push({ level, last, fragments });
    }
    return rows;
  } finally {
    await page.close();
  }
}

function printRows(title, rows, list) {
  const sum = (passes, kind) => passes.filter((p) => p.kind === kind).reduce((a, p) => a + p.calls, 0);
  const count = (passes, kind) => passes.filter((p) => p.kind === kind).length;
  const f2 = (v) => v.toFixed(2);
  console.log(`\n${title}`);
  console.log(
    `${'level'.padEnd(7)} ${'draws scene/mirror/post'.padEnd(24)} ${'all'.padStart(4)} ${'triangles'.padStart(10)} ${'passes'.padStart(6)}  ` +
      `${'fragments per pixel: opaque (per covered) proxies blended'.padEnd(58)} point lights per lit fragment: evaluated, reaching (per 8×4 block)`,
  );
  for (const { level, last, fragments: f } of rows) {
    const mirror = count(last.passes, 'mirror') > 0 ? String(sum(last.passes, 'mirror')) : '–';
    const draws = `${sum(last.passes, 'scene')} / ${mirror} / ${sum(last.passes, 'post')}`;
    const evaluated = f.skipsUnreached ? f.reaching : f.lights;
    console.log(
      `${level.padEnd(7)} ${draws.padEnd(24)} ${String(last.calls).padStart(4)} ${String(last.triangles).padStart(10)} ${String(last.passes.length).padStart(6)}  ` +
        `${`${f2(f.opaque)} (${f2(f.opaqueCovered)}) ${f2(f.proxy)} ${f2(f.blended)}`.padEnd(58)} ` +
        `${f2(evaluated)}${f.skipsUnreached ? ' (skips unreached)' : ' (all)'}, ${f2(f.reaching)} (${f2(f.blockReaching)}) of ${f.lights}`,
    );
  }
  console.log(
    `(frame ${LEVEL_FRAMES} after each switch at ${rows[0].fragments.width}×${rows[0].fragments.height} and the level's pixel ratio; ` +
      `lit fragments: ${rows.map((r) => `${r.level} ${(100 * r.fragments.litShare).toFixed(0)} %`).join(', ')} of the pixels; ` +
      `"passes": render calls of the frame, the mirror's included; load ${load()})`,
  );
  if (list) {
    for (const { level, fragments } of rows.filter((r) => r.level === 'medium')) {
      console.log(`\n${level}: drawable objects (draws each), most first`);
      for (const [key, n] of fragments.draws) console.log(`${String(n).padStart(4)}  ${key}`);
    }
  }
}

async function main() {
  const list = process.argv.includes('--list');
  const browser = await openBrowser();
  try {
    console.log(`load average at start: ${load()}`);
    // A GPU's frame (GPU_QUERY: the page draws as on one) is the one these counts are for; the software
    // renderer's own (SwiftShader here, llvmpipe in the shell) draws the repeated parts one by one.
    printRows("drawn as on a GPU (gl=gpu)", await measure(browser, GPU_QUERY, list), list);
    printRows("drawn as on a software renderer (this machine's)", await measure(browser, '', list), list);
  } finally {
    await browser.close();
  }
}

await main();
