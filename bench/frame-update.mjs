// CPU time of one processed frame's update phase (everything the frame does except drawing) at full
// load, in Chromium on the test build: every control at 1, level `uhigh`, the camera zoomed out so the
// night dome fades in, victory bursts kept running, a prop dragged. Drawing is replaced by a no-op in the page.
// Prints the median and 95th percentile of whole frames, then each update's cost per frame (median over
// batches of frames, robust to the other processes of a shared machine), p95, max and share.
//
//   npx vite build --mode test        (once: build/web-test)
//   node bench/frame-update.mjs [frames] [runs]   (default 1000 frames, 3 runs)
//
// The page is served cross-origin isolated (COOP/COEP added by a route in this script only), which
// sharpens performance.now() from 100 µs to 5 µs; each update's cost is summed over whole batches of
// frames, so it is finer than the clock.
// A bench is held and moved once before every frame (a drag's pointer move is an input event, timed
// apart from the frame); the frame then redraws the shadow map, which is drawing and not measured here.
import { loadavg } from 'node:os';
import { fileURLToPath } from 'node:url';
import { openBrowser, openApp } from '../tests/browser/harness.mjs';

const FRAME_DELTA = 1 / 60;
const WARM_UP_FRAMES = 600;
/** onVictory sets bursts for 2.6 s of clock time; pressing every 100 frames (1.7 s) keeps them going. */
const VICTORY_EVERY = 100;
const SHARE_BATCHES = 20;

/** The processed frame's per-frame calls, in frame order, as "handle.method". */
export const FRAME_CALLS = [
  'placer.consumeShadowDirty',
  'water.setLevel',
  'water.update',
  'bubbles.update',
  'steam.update',
  'stage.updateLights',
  'victory.updateVictoryBursts',
  'sound.ambience',
  'rig.update',
  'candles.update',
  'puddleDecal.sync',
  'placer.updateSupport',
  'nightDome.setFadeTarget',
  'nightDome.update',
  'water.setOrbFade',
  'water.setOrbPositions',
  'quality.measureFrame',
  'cameraRig.updateCamera',
];

export const load = () => loadavg().map((v) => v.toFixed(2)).join(' ');

/** Adds COOP/COEP to the page's own response so that the page is cross-origin isolated. */
export async function isolate(context) {
  await context.route('**/*', async (route) => {
    if (!route.request().isNavigationRequest()) return route.continue();
    const response = await route.fetch();
    return route.fulfill({
      response,
      headers: {
        ...response.headers(),
        'cross-origin-opener-policy': 'same-origin',
        'cross-origin-embedder-policy': 'require-corp',
      },
    });
  });
}

/**
 * Opens the app paused before its first frame and puts it under full load with drawing switched off.
 * `browser` is what openBrowser returns (or the same shape with another url).
 */
export async function openFullLoad(browser) {
  const { page, errors } = await openApp(browser);
  if (errors.length > 0) throw new Error(`page errors: ${errors.join('\n')}`);
  await page.evaluate(() => {
    const { app } = window.soakwellTest;
    app.quality.onSetQuality('uhigh');
    Object.assign(app.state, { bubbles: 1, heat: 1, lights: 1, jets: 1, drain: 1 });
    app.cameraRig.setTargetZoom(1.5);
    app.stage.renderFrame = () => {};
  });
  await stepFullLoad(page, WARM_UP_FRAMES);
  return page;
}

/**
 * Grabs the first bench as a mouse press on its middle would, so that the frames after run with a prop
 * held; `benchDragMove(i)` then moves the pointer once, as a real drag does between frames.
 * Returns whether the press took the bench.
 */
export function startDrag(page) {
  return page.evaluate(() => {
    const { app } = window.soakwellTest;
    const { placer, stage } = app;
    if (!placer) return false;
    const bench = app.room.benches[0];
    const item = placer.items.find((entry) => entry.obj === bench);
    const centre = bench.position.clone();
    centre.y += (item.offMinY + item.offMaxY) / 2;
    stage.camera.updateMatrixWorld();
    const at = centre.project(stage.camera);
    const view = { style: { cursor: '' } };
    if (!placer.handleDown({ pointerType: 'mouse', button: 0 }, { x: at.x, y: at.y }, view)) return false;
    const ndc = { x: 0, y: 0 };
    window.benchDragMove = (i) => {
      // A slow circle around the press point, 0.1 of the view across.
      ndc.x = at.x + 0.05 * Math.cos(i * 0.05);
      ndc.y = at.y + 0.05 * Math.sin(i * 0.05);
      placer.handleMove(ndc, view);
    };
    return true;
  });
}

/** Frames under full load, drawing off: a VICTORY press every VICTORY_EVERY frames, a drag move before each. */
function stepFullLoad(page, frames) {
  return page.evaluate(
    ([n, dt, every]) => {
      const { app } = window.soakwellTest;
      for (let i = 0; i < n; i++) {
        if (i % every === 0) app.victory.onVictory();
        window.benchDragMove?.(i);
        app.loop.tick(dt);
      }
    },
    [frames, FRAME_DELTA, VICTORY_EVERY],
  );
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

const us = (ms) => `${(ms * 1000).toFixed(ms < 0.1 ? 1 : 0)} µs`;

async function main() {
  const frames = Number(process.argv[2] ?? 1000);
  const runs = Number(process.argv[3] ?? 3);
  const browser = await openBrowser();
  try {
    await isolate(browser.context);
    const page = await openFullLoad(browser);
    const setup = await page.evaluate(() => {
      const { app } = window.soakwellTest;
      // The clock's resolution as the page sees it: the smallest non-zero step between reads.
      let step = Infinity;
      for (let i = 0, last = performance.now(); i < 200000; i++) {
        const t = performance.now();
        if (t !== last) step = Math.min(step, t - last);
        last = t;
      }
      return {
        isolated: globalThis.crossOriginIsolated,
        resolution: step,
        level: app.quality.userLevel,
        profile: app.quality.activeProfile,
        fade: app.nightDome.fade,
        bubbles: app.bubbles.liveCount ?? null,
      };
    });
    console.log(`load average at start: ${load()}`);
    console.log(
      `page: cross-origin isolated ${setup.isolated}, clock resolution ${(setup.resolution * 1000).toFixed(1)} µs; ` +
        `level ${setup.level} (profile ${setup.profile}), dome fade ${setup.fade.toFixed(2)}, live bubbles ${setup.bubbles}`,
    );
    const dragging = await startDrag(page);
    console.log(dragging ? 'prop drag: the first bench is held and moved once before every frame' : 'prop drag: could not take a bench; none held');
    if (dragging) await stepFullLoad(page, 100);

    // Whole frames, nothing wrapped: the frame loop's tick around the processed frame.
    const all = [];
    for (let run = 1; run <= runs; run++) {
      const times = await page.evaluate(
        ([n, dt, every]) => {
          const { app } = window.soakwellTest;
          const out = new Float64Array(n);
          for (let i = 0; i < n; i++) {
            if (i % every === 0) app.victory.onVictory();
            window.benchDragMove?.(i);
            const t0 = performance.now();
            app.loop.tick(dt);
            out[i] = performance.now() - t0;
          }
          return Array.from(out);
        },
        [frames, FRAME_DELTA, VICTORY_EVERY],
      );
      const sorted = [...times].sort((a, b) => a - b);
      all.push(...times);
      console.log(
        `run ${run}: ${frames} frames: median ${us(percentile(sorted, 0.5))}, p95 ${us(percentile(sorted, 0.95))}, ` +
          `p99 ${us(percentile(sorted, 0.99))}, max ${us(sorted[sorted.length - 1])}  (load ${load()})`,
      );
    }
    const sortedAll = all.sort((a, b) => a - b);
    console.log(
      `update phase per frame, all ${sortedAll.length} frames: median ${us(percentile(sortedAll, 0.5))}, ` +
        `p95 ${us(percentile(sortedAll, 0.95))}, mean ${us(sortedAll.reduce((a, v) => a + v, 0) / sortedAll.length)}`,
    );

    // Each update wrapped with its own clock reads; the reads themselves add a little to the total.
    const shares = await page.evaluate(
      ([calls, n, dt, every, batches]) => {
        const { app } = window.soakwellTest;
        const perCall = calls.map(() => new Float64Array(n));
        let frame = 0;
        calls.forEach((name, k) => {
          const [handle, method] = name.split('.');
          const target = app[handle];
          const original = target[method];
          const own = Object.prototype.hasOwnProperty.call(target, method);
          const wrapped = function (...args) {
            const t0 = performance.now();
            const result = original.apply(this, args);
            perCall[k][frame] += performance.now() - t0;
            return result;
          };
          target[method] = wrapped;
          target.__restore ??= [];
          target.__restore.push(() => (own ? (target[method] = original) : delete target[method]));
        });
        const total = new Float64Array(n);
        const moves = new Float64Array(n);
        for (frame = 0; frame < n; frame++) {
          if (frame % every === 0) app.victory.onVictory();
          if (window.benchDragMove) {
            const m0 = performance.now();
            window.benchDragMove(frame);
            moves[frame] = performance.now() - m0;
          }
          const t0 = performance.now();
          app.loop.tick(dt);
          total[frame] = performance.now() - t0;
        }
        for (const handle of new Set(calls.map((c) => c.split('.')[0]))) {
          for (const restore of app[handle].__restore.reverse()) restore();
          delete app[handle].__restore;
        }
        // On a loaded machine a frame now and then loses milliseconds to another process or to a
        // collection; the median over batches of frames keeps those from setting the shares.
        const size = Math.max(1, Math.floor(n / batches));
        const median = (values) => values.sort((x, y) => x - y)[Math.floor(values.length / 2)];
        const batchMean = (series) => {
          const means = [];
          for (let b = 0; b + size <= n; b += size) {
            let sum = 0;
            for (let i = b; i < b + size; i++) sum += series[i];
            means.push(sum / size);
          }
          return means;
        };
        const rest = total.map((t, i) => t - perCall.reduce((a, c) => a + c[i], 0));
        const rows = calls.map((name, k) => {
          const s = Array.from(perCall[k]).sort((x, y) => x - y);
          return { name, mean: median(batchMean(perCall[k])), p95: s[Math.floor(0.95 * n)], max: s[n - 1] };
        });
        const restMean = median(batchMean(rest));
        const whole = rows.reduce((a, r) => a + r.mean, restMean);
        for (const row of rows) row.share = row.mean / whole;
        const sortedMoves = Array.from(moves).sort((x, y) => x - y);
        return {
          totalMean: total.reduce((s, v) => s + v, 0) / n,
          batchMedian: median(batchMean(total)),
          size,
          rows,
          restShare: restMean / whole,
          move: { mean: median(batchMean(moves)), p95: sortedMoves[Math.floor(0.95 * n)], max: sortedMoves[n - 1] },
        };
      },
      [FRAME_CALLS, frames, FRAME_DELTA, VICTORY_EVERY, SHARE_BATCHES],
    );
    console.log(
      `\nshare of each update (${frames} frames, each call wrapped; mean frame ${us(shares.totalMean)}; ` +
        `"mean" is the median over batches of ${shares.size} frames of the mean per frame, ${us(shares.batchMedian)} for the whole):`,
    );
    console.log(`${'update'.padEnd(30)} ${'mean'.padStart(9)} ${'p95'.padStart(9)} ${'max'.padStart(9)} ${'share'.padStart(7)}`);
    for (const row of [...shares.rows].sort((a, b) => b.share - a.share)) {
      console.log(
        `${row.name.padEnd(30)} ${us(row.mean).padStart(9)} ${us(row.p95).padStart(9)} ${us(row.max).padStart(9)} ${(100 * row.share).toFixed(1).padStart(6)}%`,
      );
    }
    console.log(`${'(frame code, loop, clock reads)'.padEnd(30)} ${''.padStart(9)} ${''.padStart(9)} ${''.padStart(9)} ${(100 * shares.restShare).toFixed(1).padStart(6)}%`);
    if (dragging) {
      const { move } = shares;
      console.log(
        `\nthe drag's pointer move (an input event between frames, not part of the frame): ` +
          `${us(move.mean)} per move (median over batches), p95 ${us(move.p95)}, max ${us(move.max)}`,
      );
    }
    console.log(`load average at end: ${load()}`);
  } finally {
    await browser.close();
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) await main();
