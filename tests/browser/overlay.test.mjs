// The 2D overlay over the 3D view: where its parts stand in the wide and the narrow layout, the help
// text, the mute button, the result card and the touch console, driven with the real mouse.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { before, describe, it } from 'node:test';
import { objectScreenPoint, openApp, pagePerTest, stepFrames, useBrowser } from './harness.mjs';

const SHOTS = process.env.SOAKWELL_SHOTS ?? join(tmpdir(), 'soakwell-shots');
/** Every tick is a processed frame under any profile's frame cap (the lowest is 24 per second). */
const STEP = 0.05;
const STATS_PATTERN = /^Controls steered: 0 · Bubbles managed: \d+ · Soak time: \d+:\d\d · AI tokens burned: \d{1,3}(,\d{3})*$/;

/** Distances of a box from the window's edges, in CSS pixels. */
async function edges(page, selector) {
  const box = await page.locator(selector).boundingBox();
  if (box === null) return null;
  const { width, height } = page.viewportSize();
  return {
    left: box.x,
    right: width - (box.x + box.width),
    top: box.y,
    bottom: height - (box.y + box.height),
    centreX: box.x + box.width / 2 - width / 2,
    centreY: box.y + box.height / 2 - height / 2,
    width: box.width,
  };
}

function assertNear(actual, expected, what) {
  assert.ok(Math.abs(actual - expected) <= 0.5, `${what}: ${actual}, expected ${expected}`);
}

async function visibility(page, selectors) {
  const shown = {};
  for (const selector of selectors) shown[selector] = await page.locator(selector).isVisible();
  return shown;
}

/** Waits until the card's fade and spring (finite animations) have ended; VICTORY's glow runs for ever. */
async function settleAnimations(page) {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect.getComputedTiming().iterations !== Infinity)
        .map((a) => a.finished),
    ),
  );
}

/** The console is shown along the whole bottom edge, with VICTORY and CONTROL out of the way. */
async function assertConsoleOpen(page) {
  assert.deepEqual(await visibility(page, ['#mobileConsole', '#victoryBtn', '#controlBtn']), {
    '#mobileConsole': true,
    '#victoryBtn': false,
    '#controlBtn': false,
  });
  const panel = await edges(page, '#mobileConsole');
  assertNear(panel.left, 0, 'console left');
  assertNear(panel.right, 0, 'console right');
  assertNear(panel.bottom, 0, 'console bottom');
}

describe('overlay', () => {
  const browser = useBrowser();
  before(() => {
    mkdirSync(SHOTS, { recursive: true });
  });

  describe('on a wide window (1280 × 800)', () => {
    /** Each test's own page: its errors fail the test that caused them. */
    let page;
    pagePerTest(browser, { width: 1280, height: 800 }, async (opened) => {
      ({ page } = opened);
      // One drawn frame places the camera, so that presses on the 3D view pick what is shown.
      await stepFrames(page, 1, STEP);
    });

    it('puts the chip at the bottom left, the actions at the bottom right and VICTORY centred, with no CONTROL', async () => {
      const chip = await edges(page, '#qualityChip');
      assertNear(chip.left, 12, 'chip left');
      assertNear(chip.bottom, 14, 'chip bottom');
      const actions = await edges(page, '.hud-actions');
      assertNear(actions.right, 18, 'actions right');
      assertNear(actions.bottom, 22, 'actions bottom');
      const victory = await edges(page, '#victoryBtn');
      assertNear(victory.centreX, 0, 'VICTORY off centre');
      assertNear(victory.bottom, 22, 'VICTORY bottom');
      assert.deepEqual(await visibility(page, ['#controlBtn', '#mobileConsole', '#hint', '#overlay', '#modeTag']), {
        '#controlBtn': false,
        '#mobileConsole': false,
        '#hint': false,
        '#overlay': false,
        '#modeTag': false,
      });
      assert.deepEqual(await page.locator('#qualityChip button.on').allTextContents(), ['MEDIUM']);
      await page.screenshot({ path: join(SHOTS, 'overlay-wide.png') });
    });

    it('opens the help from the info button and closes it on a press elsewhere, on the 3D view, on the help itself', async () => {
      const closers = [
        { name: 'the info button again', point: async () => centreOf(page, '#infoBtn') },
        { name: 'the QUALITY label', point: async () => centreOf(page, '.mc-qlabel') },
        // Bare floor to the right of the tub: nothing there takes the press, so it orbits.
        { name: 'the 3D view', point: async () => ({ x: 1180, y: 250 }) },
        // The help takes no presses itself: this one lands on the 3D view under it.
        {
          name: 'the help text',
          point: async () => {
            const box = await page.locator('#hint').boundingBox();
            return { x: box.x + box.width - 12, y: box.y + box.height - 8 };
          },
        },
      ];
      for (const closer of closers) {
        await page.click('#infoBtn');
        assert.equal(await page.locator('#hint').isVisible(), true, `help shown before ${closer.name}`);
        const { x, y } = await closer.point();
        await page.mouse.click(x, y);
        assert.equal(await page.locator('#hint').isVisible(), false, `help closed by ${closer.name}`);
      }
    });

    it('flips the mute icons on each press and is back at sound-on after two', async () => {
      const icons = () => visibility(page, ['#iconSoundOn', '#iconSoundOff']);
      const soundOn = { '#iconSoundOn': true, '#iconSoundOff': false };
      assert.deepEqual(await icons(), soundOn);
      await page.click('#muteBtn');
      assert.deepEqual(await icons(), { '#iconSoundOn': false, '#iconSoundOff': true });
      assert.equal(await page.evaluate(() => window.soakwellTest.app.sound.muted), true);
      await page.click('#muteBtn');
      assert.deepEqual(await icons(), soundOn);
      assert.equal(await page.evaluate(() => window.soakwellTest.app.sound.muted), false);
    });

    it('shows the result card with a verdict and the statistics, starts the bursts, and "Keep soaking" hides it', async () => {
      // With the controls at their start values no rule holds: the pick 0.5 names the third random verdict.
      await page.evaluate(() => window.soakwellTest.setRandom(() => 0.5));
      const before = await page.evaluate(() => ({ ...window.soakwellTest.state, time: window.soakwellTest.app.loop.time }));
      assert.equal(before.burstUntil, 0);
      await page.click('#victoryBtn');
      await settleAnimations(page);
      assert.equal(await page.locator('#overlay').isVisible(), true);
      const randomVerdicts = await page.evaluate(() => window.soakwellTest.tables.randomVerdicts);
      assert.equal(await page.locator('#overlayLine').textContent(), randomVerdicts[2]);
      assert.match(await page.locator('#overlayStats').textContent(), STATS_PATTERN);
      assert.equal(await page.locator('.overlay-eyebrow').innerText(), 'OFFICIAL RESULT');
      const burstUntil = await page.evaluate(() => window.soakwellTest.state.burstUntil);
      assert.ok(Math.abs(burstUntil - (before.time + 2.6)) < 1e-9, `burstUntil ${burstUntil} at clock ${before.time}`);

      const card = await edges(page, '.overlay-card');
      assertNear(card.centreX, 0, 'card off centre across');
      assertNear(card.centreY, 0, 'card off centre down');
      assert.ok(card.width <= 520, `card width ${card.width}`);
      // A frame so the burst's bubbles stand in the tub behind the card.
      await stepFrames(page, 1, STEP);
      await page.screenshot({ path: join(SHOTS, 'overlay-result-card.png') });

      await page.click('#overlayBtn');
      assert.equal(await page.locator('#overlay').isVisible(), false);
      assert.equal(await page.locator('#victoryBtn').isVisible(), true);
    });

    it('opens the console on a mouse press on a pod body and brings VICTORY back when it is closed', async () => {
      // Low on the left pod's front face, under its knobs: the body is the nearest hit there.
      const pod = await objectScreenPoint(page, 'rig.pods.0', [0, 0.3, 0.37]);
      await page.mouse.click(pod.x, pod.y);
      await assertConsoleOpen(page);
      await page.click('#mcClose');
      assert.deepEqual(await visibility(page, ['#mobileConsole', '#victoryBtn', '#controlBtn', '#qualityChip']), {
        '#mobileConsole': false,
        '#victoryBtn': true,
        '#controlBtn': false,
        '#qualityChip': true,
      });
    });
  });

  describe('on a narrow window (600 × 900)', () => {
    it('shows CONTROL instead of the chip; CONTROL opens the console over VICTORY and its close button brings both back', async () => {
      const { page, errors, consoleErrors } = await openApp(browser, { width: 600, height: 900 });
      await stepFrames(page, 1, STEP);
      assert.deepEqual(await visibility(page, ['#qualityChip', '#controlBtn', '#victoryBtn', '#mobileConsole']), {
        '#qualityChip': false,
        '#controlBtn': true,
        '#victoryBtn': true,
        '#mobileConsole': false,
      });
      const control = await edges(page, '#controlBtn');
      assertNear(control.left, 12, 'CONTROL left');
      assertNear(control.bottom, 14, 'CONTROL bottom');
      const actions = await edges(page, '.hud-actions');
      assertNear(actions.top, 14, 'actions top');
      assertNear(actions.right, 18, 'actions right');
      assert.equal(await page.locator('.brand-sub').isVisible(), false);

      await page.click('#controlBtn');
      await assertConsoleOpen(page);
      assert.deepEqual(await page.locator('.wheel-val').allTextContents(), ['40', '100']);
      await page.screenshot({ path: join(SHOTS, 'overlay-narrow-console.png') });

      await page.click('#mcClose');
      assert.deepEqual(await visibility(page, ['#mobileConsole', '#victoryBtn', '#controlBtn']), {
        '#mobileConsole': false,
        '#victoryBtn': true,
        '#controlBtn': true,
      });
      assert.deepEqual([...errors, ...consoleErrors], []);
      await page.close();
    });
  });
});

async function centreOf(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}
