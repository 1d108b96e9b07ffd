// Bytes allocated per processed frame by the program's own code in steady state, drawing left out,
// under the same full load as bench/frame-update.mjs (every control at 1, `uhigh`, night dome shown,
// victory bursts running, a prop dragged). The goal is none.
//
//   node bench/frame-alloc.mjs [frames]   (default 3000)
//
// Builds its own copy of the test build, unminified with a source map, into a scratch folder (the same
// code as `npx vite build --mode test`, only readable), serves it with the tests' server and records
// Chromium's sampling heap profile (CDP HeapProfiler, 64-byte sampling interval, objects later
// collected by either collector included) over the measured frames. Each sampled allocation is
// charged to the innermost function of our own sources (src/) on its stack, so that a three.js object
// made by our code counts as ours; allocations with no function of ours on the stack are shown apart.
// The total per frame comes from the growth of the used heap over a batch of frames without the
// profiler (right after a full collection); the profile gives each function's share of it.
// A bench is dragged as in bench/frame-update.mjs, one pointer move per frame.
// Bursts are kept running by moving `burstUntil` ahead, as a VICTORY press does, without the press's
// fanfare: a press is an input event, not a frame.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { build } from 'vite';
import { openBrowser } from '../tests/browser/harness.mjs';
import { startServer } from '../tests/browser/server.mjs';
import { removeFolder, scratchFolder } from '../tests/support/scratch.mjs';
import { load, openFullLoad, startDrag } from './frame-update.mjs';

const root = resolve(import.meta.dirname, '..');
const FRAME_DELTA = 1 / 60;
const SETTLE_FRAMES = 600;
const BATCH = 500;
const SAMPLING_INTERVAL = 64;
const BURST_SECONDS = 2.6;
const TOP = 15;
const GROWTH_FRAMES = 1000;

const B64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

function decodeVlq(text) {
  const out = [];
  let value = 0;
  let shift = 0;
  for (const ch of text) {
    const digit = B64.indexOf(ch);
    value += (digit & 31) << shift;
    if (digit & 32) {
      shift += 5;
    } else {
      out.push(value & 1 ? -(value >>> 1) : value >>> 1);
      value = 0;
      shift = 0;
    }
  }
  return out;
}

/** Per generated line, its segments as [column, source index, original line], in column order. */
function decodeMappings(mappings) {
  let source = 0;
  let line = 0;
  let column = 0;
  return mappings.split(';').map((text) => {
    let generated = 0;
    const segments = [];
    for (const segment of text === '' ? [] : text.split(',')) {
      const v = decodeVlq(segment);
      generated += v[0];
      if (v.length >= 4) {
        source += v[1];
        line += v[2];
        column += v[3];
        segments.push([generated, source, line]);
      }
    }
    return segments;
  });
}

/** Maps a 0-based position in the bundle to "path:line" of our sources, or null for anything else. */
function makeLocator(map, mapDir) {
  const lines = decodeMappings(map.mappings);
  const sources = map.sources.map((s) => relative(root, resolve(mapDir, map.sourceRoot ?? '', s)));
  return (lineNumber, columnNumber) => {
    const segments = lines[lineNumber] ?? [];
    let hit = null;
    for (const s of segments) {
      if (s[0] > columnNumber) break;
      hit = s;
    }
    hit ??= segments[0];
    if (!hit) return null;
    const path = sources[hit[1]];
    return { path, line: hit[2] + 1, own: path.startsWith('src/') };
  };
}

async function buildReadable(outDir) {
  await build({
    configFile: resolve(root, 'vite.config.ts'),
    mode: 'test',
    logLevel: 'error',
    build: { outDir, emptyOutDir: true, minify: false, sourcemap: true },
  });
  const assets = join(outDir, 'assets');
  const script = readdirSync(assets).find((f) => f.endsWith('.js'));
  return { script, map: JSON.parse(readFileSync(join(assets, `${script}.map`), 'utf8')) };
}

const pct = (part, whole) => `${((100 * part) / whole).toFixed(1)}%`;

function stepFramesIn(page, frames) {
  return page.evaluate(
    ([n, dt, burst]) => {
      const { app } = window.soakwellTest;
      for (let i = 0; i < n; i++) {
        if (app.state.burstUntil < app.loop.time + 1) app.state.burstUntil = app.loop.time + burst;
        window.benchDragMove?.(i);
        app.loop.tick(dt);
      }
    },
    [frames, FRAME_DELTA, BURST_SECONDS],
  );
}

async function main() {
  const frames = Number(process.argv[2] ?? 3000);
  const outDir = scratchFolder('alloc-bench');
  let browser = null;
  let server = null;
  try {
    const { script, map } = await buildReadable(outDir);
    const locate = makeLocator(map, join(outDir, 'assets'));
    browser = await openBrowser();
    server = await startServer(outDir);
    const page = await openFullLoad({ context: browser.context, url: server.url });
    const dragging = await startDrag(page);
    await stepFramesIn(page, SETTLE_FRAMES);
    const state = await page.evaluate(() => {
      const { app } = window.soakwellTest;
      return { level: app.quality.userLevel, fade: app.nightDome.fade, bubbles: app.bubbles.liveCount };
    });

    const cdp = await page.context().newCDPSession(page);
    await cdp.send('HeapProfiler.enable');
    console.log(`load average at start: ${load()}`);

    // Without the profiler: growth of the used heap over a batch that starts right after a full
    // collection. A scavenge inside the batch makes the growth smaller, so the largest of a few is kept;
    // the same batch with no frames gives the cost of the harness call itself.
    const growth = async (n) => {
      let best = -Infinity;
      for (let attempt = 0; attempt < 5; attempt++) {
        await cdp.send('HeapProfiler.collectGarbage');
        const before = (await cdp.send('Runtime.getHeapUsage')).usedSize;
        await stepFramesIn(page, n);
        best = Math.max(best, (await cdp.send('Runtime.getHeapUsage')).usedSize - before);
      }
      return best;
    };
    const idle = await growth(0);
    const busy = await growth(GROWTH_FRAMES);
    const perFrame = (busy - idle) / GROWTH_FRAMES;
    console.log(
      `used-heap growth over ${GROWTH_FRAMES} frames, no profiler (largest of 5): ${busy} bytes, of which the harness call ` +
        `${idle}: ${perFrame.toFixed(1)} bytes per frame`,
    );

    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('HeapProfiler.startSampling', {
      samplingInterval: SAMPLING_INTERVAL,
      includeObjectsCollectedByMajorGC: true,
      includeObjectsCollectedByMinorGC: true,
    });
    for (let done = 0; done < frames; done += BATCH) await stepFramesIn(page, Math.min(BATCH, frames - done));
    const { profile } = await cdp.send('HeapProfiler.stopSampling');
    console.log(`load average at end: ${load()}`);

    const byOwner = new Map();
    const bySelf = new Map();
    let total = 0;
    const label = (frame, at) => `${frame.functionName || '(anonymous)'}  ${at.path}:${at.line}`;
    const walk = (node, stack) => {
      const { callFrame } = node;
      const at = callFrame.url.endsWith(script) ? locate(callFrame.lineNumber, callFrame.columnNumber) : null;
      const here = [...stack, { callFrame, at }];
      if (node.selfSize > 0) {
        total += node.selfSize;
        const owner = [...here].reverse().find((f) => f.at?.own);
        if (owner) {
          const key = label(owner.callFrame, owner.at);
          byOwner.set(key, (byOwner.get(key) ?? 0) + node.selfSize);
          const self = at ? label(callFrame, at) : `${callFrame.functionName || '(anonymous)'}  (${callFrame.url || 'native'})`;
          const selfKey = `${self}  <- ${key}`;
          bySelf.set(selfKey, (bySelf.get(selfKey) ?? 0) + node.selfSize);
        }
      }
      for (const child of node.children) walk(child, here);
    };
    walk(profile.head, []);

    const ours = [...byOwner.values()].reduce((a, v) => a + v, 0);
    console.log(
      `\nsampled: ${frames} frames at level ${state.level}, dome fade ${state.fade.toFixed(2)}, ${state.bubbles} live bubbles, ` +
        `${dragging ? 'a bench dragged (one pointer move per frame)' : 'no prop dragged'}; sampling every ${SAMPLING_INTERVAL} bytes`,
    );
    // The sampler's byte figures are estimates that run high for small objects; the shares are what it
    // tells reliably, so each function's bytes are its share of the heap growth measured above.
    console.log(
      `sampled estimate ${(total / frames).toFixed(1)} bytes per frame; ${pct(ours, total)} with a function of ours on the stack, ` +
        `${pct(total - ours, total)} with none (harness, page, browser)`,
    );
    const table = (title, map) => {
      console.log(`\n${title}`);
      console.log(`${'share'.padStart(7)} ${'≈ B/frame'.padStart(10)}  function`);
      for (const [key, bytes] of [...map].sort((x, y) => y[1] - x[1]).slice(0, TOP)) {
        console.log(`${pct(bytes, total).padStart(7)} ${((perFrame * bytes) / total).toFixed(1).padStart(10)}  ${key}`);
      }
    };
    if (byOwner.size > 0) {
      table('by our innermost function on the stack:', byOwner);
      table('by allocating function <- our innermost function:', bySelf);
    }
  } finally {
    await server?.close();
    await browser?.close();
    removeFolder(outDir);
  }
}

await main();
