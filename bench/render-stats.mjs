// Draw calls, triangles and shader programs at each quality level, then every shader program built
// during ordinary use after warm-up (the goal: none, except the shadow switch of a level change).
// Chromium with SwiftShader on the test build, 1280×800, frames stepped and drawn by hand.
//
//   npx vite build --mode test        (once: build/web-test)
//   node bench/render-stats.mjs
//
// The renderer's counters are kept over the whole frame and each render call is recorded
// (render-passes.mjs), so a frame through the post-processing chain shows its passes apart.
// The "last call" column is what three's counters would read after the frame with their automatic
// reset on: only the last render call (the output pass on the post-processing path).
import { openBrowser, openApp } from '../tests/browser/harness.mjs';
import { load, startDrag } from './frame-update.mjs';
import { drawFrames, installRenderCounters } from './render-passes.mjs';

const LEVELS = ['low', 'medium', 'high', 'uhigh'];
const LEVEL_FRAMES = 4;
/** Ordinary use steps at 40 Hz: faster than 60 for a software renderer, and never slow enough for the frame-rate watch to step in. */
const USE_DELTA = 1 / 40;

/** Runs `action` in the page, draws `frames` frames, and returns the programs built meanwhile. */
async function step(page, action, frames, dt = USE_DELTA) {
  await page.evaluate(action);
  await drawFrames(page, frames, dt);
  return page.evaluate(() => window.renderBench.newPrograms());
}

/** Ticks without drawing until the named condition holds in the page, then draws `frames` frames. */
async function until(page, condition, frames) {
  const reached = await page.evaluate(
    ([name, dt]) => {
      const { app } = window.soakwellTest;
      const bench = window.renderBench;
      // Named here: the page's policy allows no code made from text.
      const conditions = {
        domeShown: () => app.nightDome.group.visible && app.nightDome.fade > 0.5,
        domeHidden: () => !app.nightDome.group.visible,
      };
      const holds = conditions[name];
      bench.drawing = false;
      let ticks = 0;
      while (!holds() && ticks < 2000) {
        app.loop.tick(dt);
        ticks += 1;
      }
      bench.drawing = true;
      return holds();
    },
    [condition, USE_DELTA],
  );
  await drawFrames(page, frames, USE_DELTA);
  return { reached, programs: await page.evaluate(() => window.renderBench.newPrograms()) };
}

async function main() {
  const browser = await openBrowser();
  try {
    const { page, errors } = await openApp(browser);
    if (errors.length > 0) throw new Error(`page errors: ${errors.join('\n')}`);
    await installRenderCounters(page);
    console.log(`load average at start: ${load()}`);
    console.log(
      `\n${'level'.padEnd(7)} ${'profile'.padStart(7)} ${'calls'.padStart(6)} ${'triangles'.padStart(10)} ${'used'.padStart(5)} ` +
        `${'built'.padStart(6)} ${'shadow'.padStart(6)}  last call     passes (calls/triangles)`,
    );
    for (const level of LEVELS) {
      await page.evaluate((l) => window.soakwellTest.app.quality.onSetQuality(l), level);
      await drawFrames(page, LEVEL_FRAMES, 1 / 60);
      const { last, programs } = await page.evaluate(() => ({ last: window.renderBench.last, programs: window.soakwellTest.info().programs }));
      const post = last.passes.filter((p) => p.kind === 'post');
      const passes = [
        ...last.passes.filter((p) => p.kind !== 'post').map((p) => `${p.kind} ${p.calls}/${p.triangles}`),
        ...(post.length > 0 ? [`${post.length} post passes ${post.reduce((a, p) => a + p.calls, 0)}/${post.reduce((a, p) => a + p.triangles, 0)}`] : []),
      ].join(', ');
      const reads = `${last.lastCall.calls}/${last.lastCall.triangles}`;
      console.log(
        `${level.padEnd(7)} ${String(last.profile).padStart(7)} ${String(last.calls).padStart(6)} ${String(last.triangles).padStart(10)} ` +
          `${String(last.programsUsed).padStart(5)} ${String(programs).padStart(6)} ${(last.shadowUpdate ? 'yes' : 'no').padStart(6)}  ${reads.padEnd(12)}  ${passes}`,
      );
    }
    console.log(
      `(frame ${LEVEL_FRAMES} after each switch; "shadow": whether that frame redrew the shadow map; "used": programs bound by that frame; ` +
        `"built": programs alive: a change of the shadow switch lets go of the programs of the profile left; load ${load()})`,
    );

    // Ordinary use at the finest level, after a warm-up that has drawn everything a start shows and
    // after the idle-time build of the programs with the night dome's lights shown.
    await page.waitForFunction(() => window.soakwellTest.app.stage.standbyLightsBuilt, null, { timeout: 600_000, polling: 500 });
    await page.evaluate(() => window.renderBench.markPrograms());
    await drawFrames(page, 4, USE_DELTA);
    const warm = await page.evaluate(() => window.renderBench.newPrograms());
    const start = await page.evaluate(() => window.soakwellTest.info().programs);
    console.log(`\nordinary use at uhigh: ${start} programs after warm-up${warm.length ? ` (4 more frames built ${warm.join(', ')})` : ''}`);
    const report = (what, programs) => console.log(`${what.padEnd(44)} ${programs.length === 0 ? 'no new program' : `NEW: ${programs.join(', ')}`}`);

    report('every control to 0', await step(page, () => Object.assign(window.soakwellTest.state, { bubbles: 0, heat: 0, lights: 0, jets: 0, drain: 0 }), 3));
    report('every control to 1', await step(page, () => Object.assign(window.soakwellTest.state, { bubbles: 1, heat: 1, lights: 1, jets: 1, drain: 1 }), 3));
    report('controls to the middle', await step(page, () => Object.assign(window.soakwellTest.state, { bubbles: 0.5, heat: 0.5, lights: 0.5, jets: 0.5, drain: 0.5 }), 3));
    report('VICTORY (bursts for 2.6 s)', await step(page, () => window.soakwellTest.app.victory.onVictory(), 10));
    for (const round of [1, 2]) {
      await page.evaluate(() => window.soakwellTest.app.cameraRig.setTargetZoom(1.5));
      const out = await until(page, 'domeShown', 3);
      report(`zoom out, dome shown (${round})${out.reached ? '' : ' [not reached]'}`, out.programs);
      await page.evaluate(() => window.soakwellTest.app.cameraRig.setTargetZoom(1));
      const back = await until(page, 'domeHidden', 3);
      report(`zoom in, dome hidden (${round})${back.reached ? '' : ' [not reached]'}`, back.programs);
    }
    report(
      'orbit with a fling',
      await step(page, () => {
        const { cameraRig } = window.soakwellTest.app;
        cameraRig.beginOrbit();
        cameraRig.orbitBy(300, 40, 0.05);
        cameraRig.releaseOrbit(true);
      }, 10),
    );
    if (await startDrag(page)) {
      report('drag a bench (shadow map redrawn)', await step(page, () => {
        for (let i = 0; i < 20; i++) window.benchDragMove(i);
      }, 5));
      report('release the bench', await step(page, () => window.soakwellTest.app.placer.handleUp({ style: { cursor: '' } }), 3));
    } else {
      console.log('drag a bench: the press did not take the bench; skipped');
    }
    report('mirror press: uhigh -> low (a level change)', await step(page, () => window.soakwellTest.app.quality.cycleQualityLevel(), 3));
    report('mirror press: low -> medium (shadows on)', await step(page, () => window.soakwellTest.app.quality.cycleQualityLevel(), 3));
    const end = await page.evaluate(() => window.soakwellTest.info().programs);
    console.log(`programs at the end: ${end}; load average at end: ${load()}`);
  } finally {
    await browser.close();
  }
}

await main();
