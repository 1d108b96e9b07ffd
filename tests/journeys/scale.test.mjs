// The window at twice the scale and under the desktop's larger text, in the real shell and on Chromium:
// the room drawn at the window's own device pixels, presses and drags landing where the user points, and
// the overlay whole. Twice the scale on X (GDK_SCALE 2), on Wayland (weston's output at scale 2; it has no
// seat, so no input there) and in Chromium (device scale factor 2); larger text as an Xft.dpi of 144 on X
// and a default font size of 24 px in Chromium.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { overlayFit } from '../support/layout.mjs';
import {
  ENGINES,
  ENGINE_NAMES,
  QUALITY_PREFIX,
  elementCentre,
  screenshot,
  stepFrames,
  stickBallPoint,
  until,
  useShell,
} from './harness.mjs';

const STEP = 0.05;
const DEFAULT_WINDOW = { width: 1280, height: 800 };
const MINIMUM_WINDOW = { width: 360, height: 640 };
/** A stick's 200 px of vertical travel span its whole range. */
const JOY_TRAVEL_RANGE = 200;

/** What the renderer draws at: the canvas's and the composer's buffers, the ratios, FXAA. */
function drawing(shell) {
  return shell.evaluate(() => {
    const { stage } = window.soakwellTest.app;
    const canvas = stage.renderer.domElement;
    return {
      css: [window.innerWidth, window.innerHeight],
      devicePixelRatio: window.devicePixelRatio,
      canvas: [canvas.width, canvas.height],
      composer: [stage.composer.renderTarget1.width, stage.composer.renderTarget1.height],
      fxaa: stage.fxaaPass.enabled,
      textSize: getComputedStyle(document.documentElement).fontSize,
    };
  });
}

/** UHIGH chosen on the chip (pressed with the mouse where there is one); resolves with its quality line. */
async function chooseUhigh(shell) {
  const from = await shell.consoleCount();
  if (shell.mouse) {
    const button = await elementCentre(shell, '#qualityChip [data-q="uhigh"]');
    await shell.mouse.click(button.x, button.y);
  } else {
    await shell.evaluate(() => document.querySelector('#qualityChip [data-q="uhigh"]').click());
  }
  const line = await shell.lineAfter(from, QUALITY_PREFIX);
  assert.equal(await shell.evaluate(() => window.soakwellTest.app.quality.userLevel), 'uhigh');
  await stepFrames(shell, 1, STEP);
  return line;
}

/** Pressed on the DRAIN ball and moved down by a quarter of the travel: the level follows. */
async function dragDrain(shell) {
  const before = await shell.evaluate(() => window.soakwellTest.state.drain);
  const ball = await stickBallPoint(shell, 'drain');
  await shell.mouse.move(ball.x, ball.y);
  await shell.mouse.down();
  try {
    const drag = await shell.evaluate(() => window.soakwellTest.app.rig.drag?.joy?.key ?? null);
    assert.equal(drag, 'drain', `press on the DRAIN ball at ${JSON.stringify(ball)}`);
    await shell.mouse.move(ball.x, ball.y + JOY_TRAVEL_RANGE / 4, { steps: 4 });
  } finally {
    await shell.mouse.up();
  }
  const after = await shell.evaluate(() => window.soakwellTest.state.drain);
  assert.ok(Math.abs(after - (before - 0.25)) < 1e-6, `DRAIN ${before} → ${after}, expected ${before - 0.25}`);
}

/** The overlay's faults at the window's present size, which must be `size`. */
async function overlayFaults(shell, size) {
  const css = await until(
    () => shell.evaluate(([w, h]) => window.innerWidth === w && window.innerHeight === h && [w, h], [size.width, size.height]),
    `the page at ${size.width} × ${size.height}`,
  );
  await stepFrames(shell, 1, STEP);
  return { css, faults: (await shell.evaluate(overlayFit)).faults };
}

const TWICE = [
  { name: 'X', engine: 'webkit', options: { scale: 2 } },
  { name: 'Wayland', engine: 'webkit', options: { scale: 2, wayland: true } },
  { name: 'Chromium', engine: 'chromium', options: { scale: 2 } },
].filter((c) => ENGINES.includes(c.engine));

for (const { name, engine, options } of TWICE) {
  describe(`at twice the scale on ${name === 'Chromium' ? name : `${name}, ${ENGINE_NAMES[engine]}`}`, () => {
    const shell = useShell(`scale-2-${name}`, { engine, ...options });

    it('draws the room at the window\'s device pixels at UHIGH: "pr 2", the composer as large, no FXAA', async () => {
      // The page's own size first: a page zoomed by the shell would also take the press elsewhere.
      const page = await drawing(shell);
      assert.deepEqual(page.css, [DEFAULT_WINDOW.width, DEFAULT_WINDOW.height], 'the page has the window\'s size in CSS pixels');
      assert.equal(page.devicePixelRatio, 2);
      assert.equal(await chooseUhigh(shell), '[SOAKWELL] quality level 0 (pr 2, shadows true, bubbles x1)');
      const view = await drawing(shell);
      assert.deepEqual(view.canvas, [DEFAULT_WINDOW.width * 2, DEFAULT_WINDOW.height * 2]);
      assert.deepEqual(view.composer, [DEFAULT_WINDOW.width * 2, DEFAULT_WINDOW.height * 2]);
      assert.equal(view.fxaa, false);
      if (shell.windowSize) assert.deepEqual(Object.values(await shell.windowSize()), view.canvas, 'the window\'s device pixels');
      await screenshot(shell, `scale-2-${name}`);
    });

    if (name !== 'Wayland') {
      it('lands a press on UHIGH and a DRAIN drag where the pointer is', async () => {
        await shell.evaluate(() => document.querySelector('#qualityChip [data-q="medium"]').click());
        await chooseUhigh(shell);
        assert.deepEqual(await shell.evaluate(() => [...document.querySelectorAll('#qualityChip button.on')].map((b) => b.dataset.q)), ['uhigh']);
        await dragDrain(shell);
      });
    }
  });
}

const LARGE_TEXT = [
  { name: 'X', engine: 'webkit' },
  { name: 'Chromium', engine: 'chromium' },
].filter((c) => ENGINES.includes(c.engine));

for (const { name, engine } of LARGE_TEXT) {
  describe(`under text 1.5 times larger on ${name === 'Chromium' ? name : `${name}, ${ENGINE_NAMES[engine]}`}`, () => {
    const shell = useShell(`large-text-${name}`, { engine, textScale: 1.5 });

    it('keeps the page at the window\'s size with its text larger, and the room at the window\'s device pixels', async () => {
      const page = await drawing(shell);
      assert.equal(page.textSize, '24px');
      assert.deepEqual(page.css, [DEFAULT_WINDOW.width, DEFAULT_WINDOW.height], 'the page has the window\'s size in CSS pixels');
      assert.equal(await chooseUhigh(shell), '[SOAKWELL] quality level 0 (pr 1, shadows true, bubbles x1)');
      const view = await drawing(shell);
      assert.deepEqual(view.canvas, view.css);
      assert.deepEqual(view.composer, view.css);
      if (shell.windowSize) assert.deepEqual(Object.values(await shell.windowSize()), view.canvas, 'the window\'s device pixels');
    });

    it('holds the overlay together at the default and the minimum window', async () => {
      assert.deepEqual((await overlayFaults(shell, DEFAULT_WINDOW)).faults, []);
      await screenshot(shell, `large-text-${name}-default`);
      await shell.resize(MINIMUM_WINDOW.width, MINIMUM_WINDOW.height);
      assert.deepEqual((await overlayFaults(shell, MINIMUM_WINDOW)).faults, []);
      await screenshot(shell, `large-text-${name}-minimum`);
      if (shell.calibrate) await shell.calibrate();
      const button = await elementCentre(shell, '#controlBtn');
      await shell.mouse.click(button.x, button.y);
      assert.equal(await shell.evaluate(() => document.getElementById('mobileConsole').classList.contains('hidden')), false, 'CONTROL opened the console');
    });
  });
}
