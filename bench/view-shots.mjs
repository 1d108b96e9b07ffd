// Screenshots of the default view at every quality level from one test build, and the difference
// between two sets of them: a change meant to leave the picture alone shows it here.
//   node bench/view-shots.mjs [build-dir] [--out <dir>] [--frames <n>] [--query <query>]
//     (default build/web-test, out /tmp/soakwell-view-shots, 6 frames; 1 shows the first frame;
//     --query gl=gpu draws as on a GPU)
//   node bench/view-shots.mjs --compare <dirA> <dirB>
// Each level gets a fresh page with that level stored. Everything random comes from one seed: the
// page's Math.random is a seeded generator from its first script (the room is built before the test
// hooks exist), and the product's generator is seeded again once they do. The loop is paused and a
// fixed number of frames is stepped with a fixed delta, so the picture repeats from run to run.
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { appScript, openBrowser } from '../tests/browser/harness.mjs';
import { loadProduct } from '../tests/support/product.mjs';
import { seededRandom } from '../scripts/seeded-random.mjs';

const [{ LEVEL_ORDER: LEVELS, QUALITY_STORAGE_KEY }] = await loadProduct('src/render/quality.ts');
const SIZE = { width: 1280, height: 800 };
const SEED = 20261214;
/** Enough for the level's first judgement-free frames, the shadow map and the water to settle. */
const DEFAULT_FRAMES = 6;
const STEP_S = 0.05;
/** A channel difference above this many levels counts a pixel as differing; below it is rounding. */
const DIFF_LEVELS = 4;
const DEFAULT_BUILD = fileURLToPath(new URL('../build/web-test', import.meta.url));
const DEFAULT_OUT = join(tmpdir(), 'soakwell-view-shots');

/**
 * three.js's object ids come from Math.random too (MathUtils.generateUUID): a build that makes more or
 * fewer objects would shift every random value after them. Its calls get a stream of their own, told
 * by their caller's name in the build's minified script, so two builds' rooms get the same values.
 */
function uuidMaker(build) {
  const assets = join(build, 'assets');
  for (const file of readdirSync(assets).filter((f) => f.endsWith('.js'))) {
    const name = readFileSync(join(assets, file), 'utf8').match(/generateUUID:([\w$]+)/)?.[1];
    if (name) return name;
  }
  return null;
}

/** Page script: stored level, seeded Math.random (mulberry32), and the loop paused as the hooks arrive. */
function pageSetup(level, seed, uuidName) {
  const uuidCaller = uuidName === null ? null : `at ${uuidName} (`;
  const random = `{
    const values = (${seededRandom})(${seed});
    const uuids = (${seededRandom})(${seed + 1});
    const uuidCaller = ${JSON.stringify(uuidCaller)};
    Math.random = function random() {
      return uuidCaller !== null && (new Error().stack.split('\\n')[2] ?? '').trimStart().startsWith(uuidCaller) ? uuids() : values();
    };
  }`;
  return appScript({ storage: { [QUALITY_STORAGE_KEY]: level }, init: random });
}

async function withBrowser(serveDir, run) {
  const browser = await openBrowser({ root: serveDir });
  try {
    return await run(browser.context, browser.url);
  } finally {
    await browser.close();
  }
}

async function shoot(build, out, frames, query) {
  const uuidName = uuidMaker(build);
  if (uuidName === null) console.log('three.js\'s id maker not found in the build: its calls share the seeded stream');
  mkdirSync(out, { recursive: true });
  await withBrowser(build, async (context, url) => {
    for (const level of LEVELS) {
      const page = await context.newPage();
      page.setDefaultTimeout(300_000);
      await page.setViewportSize(SIZE);
      const errors = [];
      page.on('pageerror', (error) => errors.push(String(error)));
      await page.addInitScript(pageSetup(level, SEED, uuidName));
      await page.goto(query === '' ? url : `${url}?${query}`);
      await page.waitForFunction(() => window.soakwellTest !== undefined, null, { timeout: 300_000 });
      const view = await page.evaluate(
        ([seed, frames, dt]) => {
          const hooks = window.soakwellTest;
          hooks.pause();
          hooks.seedRandom(seed);
          hooks.step(frames, dt);
          return { level: hooks.app.quality.userLevel, profile: hooks.app.quality.activeProfile };
        },
        [SEED, frames, STEP_S],
      );
      const path = join(out, `${level}.png`);
      // VICTORY's glow runs in real time: stopped, it cannot differ between two sets by when each was taken.
      await page.screenshot({ path, animations: 'disabled' });
      console.log(`${path}  (level ${view.level}, profile ${view.profile})${errors.length > 0 ? `  page errors: ${errors.join('; ')}` : ''}`);
      await page.close();
    }
  });
}

/** Per channel mean absolute difference, the share of pixels off by more than DIFF_LEVELS, and their bounding box. */
function difference(page, a, b, threshold) {
  return page.evaluate(
    async ([pngA, pngB, limit]) => {
      const pixels = async (b64) => {
        const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
        const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
        const ctx = canvas.getContext('2d');
        ctx.drawImage(bitmap, 0, 0);
        return { width: bitmap.width, height: bitmap.height, data: ctx.getImageData(0, 0, bitmap.width, bitmap.height).data };
      };
      const [x, y] = [await pixels(pngA), await pixels(pngB)];
      if (x.width !== y.width || x.height !== y.height) return { error: `sizes ${x.width}x${x.height} and ${y.width}x${y.height}` };
      const sum = [0, 0, 0];
      let differing = 0;
      const box = { left: Infinity, top: Infinity, right: -1, bottom: -1 };
      for (let i = 0; i < x.data.length; i += 4) {
        let worst = 0;
        for (let c = 0; c < 3; c++) {
          const d = Math.abs(x.data[i + c] - y.data[i + c]);
          sum[c] += d;
          worst = Math.max(worst, d);
        }
        if (worst > limit) {
          differing++;
          const p = i / 4;
          const px = p % x.width;
          const py = Math.floor(p / x.width);
          box.left = Math.min(box.left, px);
          box.right = Math.max(box.right, px);
          box.top = Math.min(box.top, py);
          box.bottom = Math.max(box.bottom, py);
        }
      }
      const n = x.data.length / 4;
      return { mean: sum.map((s) => s / n), share: differing / n, box: differing > 0 ? box : null };
    },
    [a.toString('base64'), b.toString('base64'), threshold],
  );
}

async function compare(dirA, dirB) {
  await withBrowser(null, async (context) => {
    const page = await context.newPage();
    console.log(`${dirA} against ${dirB}; a pixel differs when a channel is off by more than ${DIFF_LEVELS} levels`);
    for (const level of LEVELS) {
      const d = await difference(page, readFileSync(join(dirA, `${level}.png`)), readFileSync(join(dirB, `${level}.png`)), DIFF_LEVELS);
      if (d.error) {
        console.log(`${level.padEnd(7)} ${d.error}`);
        continue;
      }
      const box = d.box === null ? 'none' : `x ${d.box.left}..${d.box.right}, y ${d.box.top}..${d.box.bottom}`;
      console.log(
        `${level.padEnd(7)} mean |diff| R ${d.mean[0].toFixed(3)} G ${d.mean[1].toFixed(3)} B ${d.mean[2].toFixed(3)}` +
          `  differing ${(100 * d.share).toFixed(3)} %  (box ${box})`,
      );
    }
  });
}

const args = process.argv.slice(2);
console.log(`load average: ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
if (args[0] === '--compare') {
  if (args.length !== 3) throw new Error('usage: node bench/view-shots.mjs --compare <dirA> <dirB>');
  await compare(resolve(args[1]), resolve(args[2]));
} else {
  const option = (name) => {
    const at = args.indexOf(name);
    return at >= 0 ? args.splice(at, 2)[1] : undefined;
  };
  const out = option('--out') ?? DEFAULT_OUT;
  const frames = Number(option('--frames') ?? DEFAULT_FRAMES);
  const query = option('--query') ?? '';
  if (!Number.isInteger(frames) || frames < 1) throw new Error('--frames takes a whole number of frames, at least 1');
  await shoot(resolve(args[0] ?? DEFAULT_BUILD), resolve(out), frames, query);
}
console.log(`load average: ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
