// Every task by keys alone, on WebKitGTK in the real shell (keys through the X server) and on Chromium:
// the Tab stops with their gold ring in the picture, the view's orbit and zoom, props carried, laid down
// and folded, the five controls from the console, the result card's focus, in a wide and in a narrow
// window; and the desktop's reduced motion, through GTK's own setting on WebKitGTK.
import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';
import { ENGINES, ENGINE_NAMES, regionStats, screenshot, stepFrames, until, useShell } from './harness.mjs';

const STEP = 0.05;
/** The overlay's gold, in which the focus ring is drawn. */
const GOLD = [217, 164, 65];
/** The ring: 2 px wide, 3 px outside an element (inside the window's edge for the view). */
const RING_OFFSET = 3;
const RING_WIDTH = 2;

/** What has the focus: an id, else the first sentence of its accessible name, or its tag. */
const focused = (shell) =>
  shell.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return null;
    return el.id || el.getAttribute('aria-label')?.split('.')[0] || el.dataset.q || el.tagName.toLowerCase();
  });

/** Presses Tab until `name` has the focus: the page's focus goes round, leaving the page on the way. */
async function tabTo(shell, name, { back = false } = {}) {
  for (let i = 0; i < 16; i++) {
    if ((await focused(shell)) === name) return;
    await shell.keyboard.press(back ? 'Shift+Tab' : 'Tab');
  }
  assert.fail(`Tab never reached ${name}; the focus is on ${await focused(shell)}`);
}

/** Waits for the focus a dialog moves once its opening key is done. */
const focusOn = (shell, name) => until(async () => (await focused(shell)) === name, `the focus on ${name}`, 10_000);

/** A 2-pixel band where the ring runs along the top edge of `selector`'s box (inside the view's top edge). */
const ringBand = (shell, selector) =>
  shell.evaluate(
    ([sel, offset, width]) => {
      const box = document.querySelector(sel).getBoundingClientRect();
      // The view's ring lies inside the window's edge, from 4 px in towards it.
      if (sel === '#stage canvas') return { x: box.width / 2 - 200, y: 4 - width, width: 400, height: width };
      const inset = Math.min(box.width / 2 - 3, box.height / 2);
      return { x: box.left + inset, y: box.top - offset - width, width: box.width - 2 * inset, height: width };
    },
    [selector, RING_OFFSET, RING_WIDTH],
  );

/** Whether a region's mean colour is the ring's gold. */
const isGold = ({ rgb }) => rgb.every((c, i) => Math.abs(c - GOLD[i]) < 40);

const state = (shell) => shell.evaluate(() => ({ ...window.soakwellTest.state }));
const said = (shell) => shell.evaluate(() => document.getElementById('viewAnnounce').textContent);

/** Chooses the prop named `name` with N from whatever is chosen now. */
async function choose(shell, name) {
  const names = await shell.evaluate(() => window.soakwellTest.app.keys.names);
  for (let i = 0; i <= names.length; i++) {
    if ((await shell.evaluate(() => window.soakwellTest.app.keys.chosen)) === names.indexOf(name)) return names.indexOf(name);
    await shell.keyboard.press('n');
  }
  assert.fail(`N never chose ${name}`);
}

/**
 * The arrow presses that carry a prop from where it stands towards (x, z) over the floor, a quarter
 * metre each, as the view faces now: Up away from the camera, Right to its right.
 */
const arrowsTowards = (shell, index, [x, z]) =>
  shell.evaluate(
    ([i, tx, tz]) => {
      const { placer, stage } = window.soakwellTest.app;
      const p = placer.items[i].obj.position;
      const dir = stage.camera.getWorldDirection(p.clone());
      const theta = Math.atan2(-dir.x, -dir.z);
      const dx = tx - p.x;
      const dz = tz - p.z;
      const right = Math.round((dx * Math.cos(theta) - dz * Math.sin(theta)) / 0.25);
      const away = Math.round((-dx * Math.sin(theta) - dz * Math.cos(theta)) / 0.25);
      return [
        [right > 0 ? 'ArrowRight' : 'ArrowLeft', Math.abs(right)],
        [away > 0 ? 'ArrowUp' : 'ArrowDown', Math.abs(away)],
      ];
    },
    [index, x, z],
  );

async function carry(shell, index, to) {
  for (const [key, times] of await arrowsTowards(shell, index, to)) await shell.keyboard.press(key, times);
}

/** The view from the keyboard, the camera at rest where it starts. */
async function atTheView(shell) {
  await tabTo(shell, 'Spa room');
  await shell.keyboard.press('Home');
  await stepFrames(shell, 40, STEP);
}

function keyboardJourneys(engine) {
  const shell = useShell('keyboard', { engine });

  it('goes from the 3D view along the bottom row by Tab, each stop ringed in gold in the picture, a pointer press not', async () => {
    const stops = ['Spa room', 'low', 'medium', 'high', 'uhigh', 'victoryBtn', 'infoBtn', 'muteBtn'];
    const selectors = ['#stage canvas', ...['low', 'medium', 'high', 'uhigh'].map((q) => `[data-q="${q}"]`), '#victoryBtn', '#infoBtn', '#muteBtn'];
    await tabTo(shell, 'Spa room');
    for (let i = 0; i < stops.length; i++) {
      if (i > 0) await shell.keyboard.press('Tab');
      assert.equal(await focused(shell), stops[i], `Tab stop ${i + 1}`);
      const band = await ringBand(shell, selectors[i]);
      const stats = await regionStats(await screenshot(shell, `keyboard-ring-${stops[i].replace(/\W+/g, '-')}`), band);
      assert.ok(isGold(stats), `the ring round ${stops[i]} in gold: ${JSON.stringify({ band, stats })}`);
    }
    // The sound button pressed with the mouse: focused, but no ring.
    const box = await shell.evaluate(() => {
      const b = document.getElementById('infoBtn').getBoundingClientRect();
      return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
    });
    await shell.mouse.click(box.x, box.y);
    await shell.mouse.click(box.x, box.y);
    const band = await ringBand(shell, '#infoBtn');
    const stats = await regionStats(await screenshot(shell, 'keyboard-no-ring-pointer'), band);
    assert.ok(!isGold(stats), `no ring after a pointer press: ${JSON.stringify(stats)}`);
  });

  it('orbits, zooms and resets the view by keys, easing there as after the mouse', async () => {
    await atTheView(shell);
    const camera = () => shell.evaluate(() => window.soakwellTest.app.stage.camera.position.toArray());
    const home = await camera();
    await shell.keyboard.press('ArrowRight', 3);
    await shell.keyboard.press('+');
    const rig = await shell.evaluate(() => {
      const { targetYaw, targetZoom, currentYaw } = window.soakwellTest.app.cameraRig;
      return { targetYaw, targetZoom, currentYaw };
    });
    assert.ok(Math.abs(rig.targetYaw - 90 * -0.006) < 1e-9, JSON.stringify(rig));
    assert.ok(Math.abs(rig.targetZoom - Math.exp(-0.18)) < 1e-9, JSON.stringify(rig));
    await stepFrames(shell, 40, STEP);
    const turned = await camera();
    assert.ok(Math.hypot(turned[0] - home[0], turned[2] - home[2]) > 1, `the camera went round: ${home} → ${turned}`);
    await shell.keyboard.press('Home');
    await stepFrames(shell, 60, STEP);
    const back = await camera();
    assert.ok(back.every((c, i) => Math.abs(c - home[i]) < 0.01), `back home: ${back} against ${home}`);
  });

  it('carries a candle into the tub, where it goes out, and the duck, which floats, each outlined in the picture', async () => {
    await atTheView(shell);
    const candle = await choose(shell, 'Candle 5');
    assert.equal(await said(shell), 'Candle 5. Arrow keys move it, Enter lays it down.');
    await stepFrames(shell, 1, STEP);
    // The outline shows in gold round the chosen candle.
    const outline = await shell.evaluate((i) => {
      const { app } = window.soakwellTest;
      const line = app.stage.scene.getObjectByName('chosen prop outline');
      const p = app.placer.items[i].obj.position.clone().project(app.stage.camera);
      return { visible: line.visible, x: (p.x * 0.5 + 0.5) * innerWidth, y: (-p.y * 0.5 + 0.5) * innerHeight };
    }, candle);
    assert.equal(outline.visible, true);
    await screenshot(shell, 'keyboard-candle-chosen');
    await carry(shell, candle, [0.6, 0.4]);
    await stepFrames(shell, 10, STEP);
    const inTub = await shell.evaluate((i) => {
      const { app } = window.soakwellTest;
      const p = app.placer.items[i].obj.position;
      return { at: p.toArray(), lit: app.candles.flames[app.candles.candles.indexOf(app.placer.items[i].obj)].lit, surface: app.water.surfaceY };
    }, candle);
    assert.ok(Math.hypot(inTub.at[0], inTub.at[2]) < 1.5 && inTub.at[1] < inTub.surface - 0.2, `in the tub: ${JSON.stringify(inTub)}`);
    assert.equal(inTub.lit, false, 'out under the water');

    const duck = await choose(shell, 'Duck');
    await carry(shell, duck, [-0.6, 0.2]);
    await stepFrames(shell, 60, STEP);
    const floating = await shell.evaluate((i) => {
      const { app } = window.soakwellTest;
      const item = app.placer.items[i];
      return { base: item.obj.position.y + item.baseOffset, surface: app.water.surfaceY };
    }, duck);
    // Sunk 0.035 into the water, bobbing by up to 0.012.
    assert.ok(Math.abs(floating.base - (floating.surface - 0.035)) <= 0.013, `afloat: ${JSON.stringify(floating)}`);
    await screenshot(shell, 'keyboard-duck-afloat');
    await shell.keyboard.press('Escape');
  });

  it('lays a candle down with Enter and stands it up again', async () => {
    await atTheView(shell);
    const candle = await choose(shell, 'Candle 4');
    const lying = () => shell.evaluate((i) => window.soakwellTest.app.placer.items[i].obj.rotation.z, candle);
    await shell.keyboard.press('Enter');
    assert.equal(await lying(), Math.PI / 2);
    assert.equal(await said(shell), 'Candle 4 lies down.');
    await stepFrames(shell, 1, STEP);
    await screenshot(shell, 'keyboard-candle-lying');
    await shell.keyboard.press('Enter');
    assert.equal(await lying(), 0);
    await shell.keyboard.press('Escape');
  });

  it('folds a towel stack into a swan from its menu, the focus on "Make a swan" and back on the view', async () => {
    await atTheView(shell);
    await choose(shell, 'Towel stack 2');
    assert.equal(await said(shell), 'Towel stack 2. Enter offers Make a swan.');
    await shell.keyboard.press('Enter');
    await focusOn(shell, 'swanMake');
    await shell.keyboard.press('Enter');
    await focusOn(shell, 'Spa room');
    assert.deepEqual(
      await shell.evaluate(() => ({
        done: window.soakwellTest.app.mirrorWall.towelStacks.map((s) => s.done),
        menu: !document.getElementById('swanMenu').classList.contains('hidden'),
      })),
      { done: [false, true, false], menu: false },
    );
    await shell.keyboard.press('Escape');
  });

  it("drives the five controls from the console opened with C, each slider's presses counted as one adjustment", async () => {
    await atTheView(shell);
    const start = await state(shell);
    await shell.keyboard.press('c');
    await focusOn(shell, 'BUBBLES');
    const steps = [
      ['bubbles', 'ArrowUp', Math.min(1, Math.round((start.bubbles + 0.05) * 1e6) / 1e6)],
      ['heat', 'PageDown', Math.max(0, Math.round((start.heat - 0.25) * 1e6) / 1e6)],
      ['lights', 'End', 1],
      ['jets', 'ArrowUp', Math.min(1, Math.round((start.jets + 0.05) * 1e6) / 1e6)],
      ['drain', 'Home', 0],
    ];
    for (const [field, key, value] of steps) {
      assert.equal(await focused(shell), field.toUpperCase());
      await shell.keyboard.press(key);
      assert.equal((await state(shell))[field], value, `${field} by ${key}`);
      await shell.keyboard.press('Tab');
    }
    assert.equal((await state(shell)).knobsTurned, start.knobsTurned + 5);
    await stepFrames(shell, 2, STEP);
    await screenshot(shell, 'keyboard-console');
    await shell.keyboard.press('Escape');
    await focusOn(shell, 'Spa room');
    assert.equal(await shell.evaluate(() => document.getElementById('mobileConsole').classList.contains('hidden')), true);
    // The tub filled again for what follows.
    await shell.keyboard.press('c');
    await focusOn(shell, 'BUBBLES');
    await tabTo(shell, 'DRAIN');
    await shell.keyboard.press('End');
    await shell.keyboard.press('Escape');
  });

  it("opens VICTORY's card with the focus in it, Tab kept there, and Escape gives the focus back", async () => {
    await tabTo(shell, 'victoryBtn');
    await shell.keyboard.press('Enter');
    await focusOn(shell, 'overlayBtn');
    await shell.keyboard.press('Tab', 2);
    assert.equal(await focused(shell), 'overlayBtn');
    assert.equal(await shell.evaluate(() => document.getElementById('app').inert), true);
    // The card's spring and fade over, it stands where its ring is looked for.
    await shell.evaluate(() =>
      Promise.all(document.getAnimations().filter((a) => a.effect.getComputedTiming().iterations !== Infinity).map((a) => a.finished)),
    );
    const band = await ringBand(shell, '#overlayBtn');
    assert.ok(isGold(await regionStats(await screenshot(shell, 'keyboard-card'), band)), 'the ring round "Keep soaking"');
    await shell.keyboard.press('Escape');
    await focusOn(shell, 'victoryBtn');
    assert.equal(await shell.evaluate(() => document.getElementById('overlay').classList.contains('hidden')), true);
  });

  describe('in a narrow window', () => {
    before(async () => {
      await shell.resize(360, 640);
      await until(() => shell.evaluate(() => innerWidth <= 400 && innerHeight >= 600), 'the page to turn narrow');
      await shell.calibrate();
      await stepFrames(shell, 1, STEP);
    });

    it('goes from the view to the buttons at the top, then CONTROL and VICTORY, and opens the help with the focus on it', async () => {
      await tabTo(shell, 'Spa room');
      const stops = ['infoBtn', 'muteBtn', 'controlBtn', 'victoryBtn'];
      for (const stop of stops) {
        await shell.keyboard.press('Tab');
        assert.equal(await focused(shell), stop);
      }
      await tabTo(shell, 'infoBtn', { back: true });
      await shell.keyboard.press('Enter');
      await focusOn(shell, 'hint');
      await screenshot(shell, 'keyboard-narrow-help');
      await shell.keyboard.press('Escape');
      await focusOn(shell, 'infoBtn');
    });

    it('drives a control from the console opened by CONTROL, and Escape gives the focus back to CONTROL', async () => {
      await tabTo(shell, 'controlBtn');
      await shell.keyboard.press('Enter');
      await focusOn(shell, 'BUBBLES');
      const before = (await state(shell)).bubbles;
      await shell.keyboard.press('ArrowDown', 2);
      assert.equal((await state(shell)).bubbles, Math.max(0, Math.round((before - 0.1) * 1e6) / 1e6));
      assert.equal(
        await shell.evaluate(() => document.querySelector('[data-knob="bubbles"]').getAttribute('aria-valuetext')),
        `BUBBLES ${Math.round(Math.max(0, before - 0.1) * 100)}`,
      );
      await screenshot(shell, 'keyboard-narrow-console');
      await shell.keyboard.press('Escape');
      await focusOn(shell, 'controlBtn');
    });

    it('cycles the quality with Q from the view, where no QUALITY chip shows', async () => {
      await tabTo(shell, 'Spa room');
      const level = await shell.evaluate(() => window.soakwellTest.app.quality.userLevel);
      await shell.keyboard.press('q');
      const order = ['low', 'medium', 'high', 'uhigh'];
      const next = order[(order.indexOf(level) + 1) % order.length];
      assert.equal(await shell.evaluate(() => window.soakwellTest.app.quality.userLevel), next);
      assert.equal(await said(shell), `Quality ${next.toUpperCase()}`);
    });
  });
}

function reducedMotionJourneys(engine) {
  const shell = useShell('keyboard-reduced-motion', { engine, reducedMotion: true });

  it("stops VICTORY's glow, the card's pop and fade and the fling, and leaves the bubbles' burst", async () => {
    assert.equal(await shell.evaluate(() => matchMedia('(prefers-reduced-motion: reduce)').matches), true);
    const running = () => shell.evaluate(() => document.getAnimations().map((a) => a.animationName));
    assert.deepEqual(await running(), [], 'no glow');
    await tabTo(shell, 'victoryBtn');
    await shell.keyboard.press('Enter');
    await focusOn(shell, 'overlayBtn');
    assert.deepEqual(await running(), [], 'no fade, no pop');
    assert.ok((await state(shell)).burstUntil > 0, 'the bubbles still burst');
    await shell.keyboard.press('Escape');
    // A quick flick over bare floor, which would glide on.
    await shell.mouse.drag({ x: 1180, y: 250 }, { x: 980, y: 250 }, { steps: 5 });
    assert.equal(await shell.evaluate(() => window.soakwellTest.app.cameraRig.yawVelocity), 0);
  });
}

for (const engine of ENGINES) {
  describe(`by keys alone, on ${ENGINE_NAMES[engine]}`, () => keyboardJourneys(engine));
  describe(`with reduced motion, on ${ENGINE_NAMES[engine]}`, () => reducedMotionJourneys(engine));
}
