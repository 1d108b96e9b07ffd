// Frames per second of the free-running loop, on this machine's software renderer.
//
//   npx vite build --mode test && bash scripts/build.sh     (once)
//   node bench/fps.mjs [seconds per level] [--no-shell | --shell-only]     (default 15 s)
//
// 1. Chromium (SwiftShader), test build, 1280×800, pixel ratio 1: each quality level in turn, the
//    animation loop running freely; processed frames (drawn) and animation callbacks are counted by
//    wrappers in the page. The frame-rate watch is switched off in the page for these runs, since on
//    this machine it drops any level to the cheapest profile after its first 2 s; a last run at the
//    default level with the watch on shows where it lands. medium caps at 30 and low at 24 frames
//    per second; neither cap is reached here.
// 2. The real shell (WebKitGTK, llvmpipe; the bench build, which marks its first frame) under Xvfb
//    1600x1200 with fresh storage, so at its default level: its "[SOAKWELL] quality level" lines on
//    standard output say which profile it runs, and the frame rate is read off the screen: ffmpeg grabs a region of the 3D view (where the water moves
//    in every frame) 5 times a second for 60 s, and each change of the grabbed picture is one drawn
//    frame. That counts every frame while the rate stays well under 5.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { openBrowser, openApp } from '../tests/browser/harness.mjs';
import { startX } from '../tests/support/display.mjs';
import { endTree, start } from '../tests/support/process.mjs';
import { removeFolder, scratchFolder } from '../tests/support/scratch.mjs';
import { requireTools } from '../tests/support/tools.mjs';
import { collectLines, untilLine } from '../tests/support/wait.mjs';
import { load } from './frame-update.mjs';

const root = resolve(import.meta.dirname, '..');
const LEVELS = ['low', 'medium', 'high', 'uhigh'];
/** After a switch the first frame compiles shaders; it is waited out and then some. */
const SETTLE_FRAMES = 3;
const GRAB_RATE = 5;
/** The shell draws far slower than the browser here; a long window gives a count worth having. */
const SHELL_SECONDS = 60;
const GRAB_SIZE = { width: 320, height: 200 };
/** What the bench build's page logs once its first frame is drawn. */
const FIRST_FRAME_MARK = '[SOAKWELL] mark first frame';

async function chromiumRates(seconds) {
  const browser = await openBrowser();
  try {
    const { page, errors } = await openApp(browser);
    if (errors.length > 0) throw new Error(`page errors: ${errors.join('\n')}`);
    await page.evaluate(() => {
      const { app } = window.soakwellTest;
      const counts = { callbacks: 0, frames: 0 };
      const onAnimationFrame = app.loop.onAnimationFrame;
      // resume() hands the loop's callback to the renderer as it finds it then.
      Object.defineProperty(app.loop, 'onAnimationFrame', {
        value: () => {
          counts.callbacks += 1;
          onAnimationFrame();
        },
      });
      const renderFrame = app.stage.renderFrame.bind(app.stage);
      app.stage.renderFrame = (profile) => {
        counts.frames += 1;
        renderFrame(profile);
      };
      const measureFrame = app.quality.measureFrame.bind(app.quality);
      window.fpsBench = {
        counts,
        watch(on) {
          app.quality.measureFrame = on ? measureFrame : () => {};
        },
      };
    });
    const run = async (level, watch) => {
      await page.evaluate(
        ([l, w]) => {
          const { app } = window.soakwellTest;
          window.fpsBench.watch(w);
          if (l) app.quality.onSetQuality(l);
          window.soakwellTest.resume();
        },
        [level, watch],
      );
      await page.waitForFunction((n) => window.fpsBench.counts.frames >= n, (await frames()) + SETTLE_FRAMES, { polling: 200 });
      const before = await sample();
      const loadBefore = load();
      await sleep(seconds * 1000);
      const after = await sample();
      await page.evaluate(() => window.soakwellTest.pause());
      const elapsed = (after.at - before.at) / 1000;
      return {
        fps: (after.frames - before.frames) / elapsed,
        callbacks: (after.callbacks - before.callbacks) / elapsed,
        profile: after.profile,
        level: after.level,
        elapsed,
        load: `${loadBefore} -> ${load()}`,
      };
    };
    const frames = () => page.evaluate(() => window.fpsBench.counts.frames);
    const sample = () =>
      page.evaluate(() => ({
        ...window.fpsBench.counts,
        at: performance.now(),
        profile: window.soakwellTest.app.quality.activeProfile,
        level: window.soakwellTest.app.quality.userLevel,
      }));

    console.log(`Chromium ${browser.context.browser()?.version() ?? ''} (SwiftShader), 1280×800, frame-rate watch off:`);
    for (const level of LEVELS) {
      const r = await run(level, false);
      console.log(
        `${level.padEnd(7)} profile ${r.profile}: ${r.fps.toFixed(2)} fps (${r.callbacks.toFixed(2)} animation callbacks/s) ` +
          `over ${r.elapsed.toFixed(1)} s  (load ${r.load})`,
      );
    }
    const r = await run('medium', true);
    console.log(
      `medium, watch on: after ${r.elapsed.toFixed(0)} s at level ${r.level} the profile is ${r.profile}; ` +
        `${r.fps.toFixed(2)} fps  (load ${r.load})`,
    );
  } finally {
    await browser.close();
  }
}

async function shellRate() {
  // The bench build: the product with its start page's marks on standard output, the first frame's among them.
  const exe = join(root, 'build/shell/soakwell-bench');
  if (!existsSync(exe)) {
    console.log('shell: not built (bash scripts/build.sh); skipped');
    return;
  }
  requireTools({ ffmpeg: 'ffmpeg', xdotool: 'xdotool' });
  const work = scratchFolder('fps');
  const x = await startX({ width: 1600, height: 1200, windowManager: false });
  let shell = null;
  try {
    const env = {
      ...x.env,
      XDG_DATA_HOME: join(work, 'data'),
      XDG_CACHE_HOME: join(work, 'cache'),
      GDK_BACKEND: 'x11',
      LIBGL_ALWAYS_SOFTWARE: '1',
    };
    const started = Date.now();
    shell = start(exe, [], { env, stdio: ['ignore', 'pipe', 'ignore'] });
    const lines = collectLines(shell.stdout);
    const at = ({ at: t, line }) => ({ at: (t - started) / 1000, line });
    const first = at(
      await untilLine(lines, FIRST_FRAME_MARK, 300_000, { what: 'the first frame', alive: () => shell.exitCode === null }),
    );
    // Let the first judgement of the frame-rate watch (after 2 s of frames) happen before measuring.
    await sleep(8000);
    const search = spawnSync('xdotool', ['search', '--onlyvisible', '--name', 'SOAKWELL'], { env, encoding: 'utf8' });
    const id = search.stdout.trim().split('\n')[0];
    const geometry = spawnSync('xdotool', ['getwindowgeometry', '--shell', id], { env, encoding: 'utf8' }).stdout;
    const g = Object.fromEntries(geometry.trim().split('\n').map((kv) => kv.split('=')));
    const gx = Number(g.X) + Math.round(Number(g.WIDTH) / 2 - GRAB_SIZE.width / 2);
    const gy = Number(g.Y) + Math.round(Number(g.HEIGHT) * 0.55 - GRAB_SIZE.height / 2);
    const loadBefore = load();
    const grab = spawnSync(
      'ffmpeg',
      ['-loglevel', 'error', '-f', 'x11grab', '-framerate', String(GRAB_RATE), '-video_size', `${GRAB_SIZE.width}x${GRAB_SIZE.height}`,
        '-i', `${x.display}+${gx},${gy}`, '-t', String(SHELL_SECONDS), '-f', 'framemd5', '-'],
      { env, encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 },
    );
    const hashes = grab.stdout.split('\n').filter((l) => l && !l.startsWith('#')).map((l) => l.split(',').pop().trim());
    let changes = 0;
    for (let i = 1; i < hashes.length; i++) if (hashes[i] !== hashes[i - 1]) changes += 1;
    const span = hashes.length / GRAB_RATE;
    console.log(`\nshell (WebKitGTK, llvmpipe), Xvfb 1600x1200, window ${g.WIDTH}×${g.HEIGHT}, fresh storage (default level medium):`);
    console.log(`  first frame at ${first.at.toFixed(1)} s; grabbing from ${((Date.now() - started) / 1000 - SHELL_SECONDS).toFixed(1)} s`);
    for (const { at: t, line } of lines.filter((l) => l.line.includes('[SOAKWELL] quality level')).map(at)) {
      console.log(`  at ${t.toFixed(1)} s: ${line.trim()}`);
    }
    console.log(
      `  ${changes} picture changes in ${hashes.length} grabs over ${span.toFixed(1)} s: ${(changes / span).toFixed(2)} fps  ` +
        `(load ${loadBefore} -> ${load()})`,
    );
    if (changes / span > GRAB_RATE / 4) console.log('  (near the grab rate: frames may be missed; the figure is a lower bound)');
  } finally {
    if (shell !== null) await endTree(shell.pid);
    await x.close();
    removeFolder(work);
  }
}

const args = process.argv.slice(2);
const seconds = Number(args.find((a) => !a.startsWith('--')) ?? 15);
if (!args.includes('--shell-only')) await chromiumRates(seconds);
if (!args.includes('--no-shell')) await shellRate();
