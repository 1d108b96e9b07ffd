// The overlay and the 3D view from the keyboard alone, in Chromium: the Tab order, the focus ring for
// keyboard focus only, the console's sliders, the view's keys, the dialogs' focus and the state told
// to assistive technology, and the desktop's reduced motion. The journeys do the same tasks as a user
// would on both engines; these are the finer checks.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { pagePerTest, stepFrames, useBrowser } from './harness.mjs';

const STEP = 0.05;
const WIDE = { width: 1280, height: 800 };
const NARROW = { width: 360, height: 640 };

/** What has the focus: an id, else the element's accessible name or its tag. */
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return null;
    return el.id || el.getAttribute('aria-label')?.split('.')[0] || el.dataset.q || el.tagName.toLowerCase();
  });

/** Presses Tab `n` times and lists what each press focused. */
async function tabStops(page, n) {
  const stops = [];
  for (let i = 0; i < n; i++) {
    await page.keyboard.press('Tab');
    stops.push(await focused(page));
  }
  return stops;
}

/** Waits for the focus a dialog moves once the opening event is done. */
const focusSettled = (page) => page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 20)));

/** A window resized reports its new width to the page's media queries at the next rendering update. */
const layoutChanged = (page) =>
  page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

const controls = (page) =>
  page.evaluate(() => {
    const { state } = window.soakwellTest;
    return { ...state };
  });

/** A slider's value as assistive technology reads it. */
const sliderAria = (page, field) =>
  page.evaluate((f) => {
    const el = document.querySelector(`#mobileConsole [data-knob="${f}"], #mobileConsole [data-stick="${f}"]`);
    return { now: el.getAttribute('aria-valuenow'), text: el.getAttribute('aria-valuetext') };
  }, field);

/** Counts the sound engine's clicks from here on. */
const countClicks = (page) =>
  page.evaluate(() => {
    const { sound } = window.soakwellTest.app;
    window.clicks = 0;
    const click = sound.click.bind(sound);
    sound.click = () => {
      window.clicks += 1;
      click();
    };
  });

describe('keyboard', () => {
  const browser = useBrowser();

  describe('on a wide window', () => {
    let page;
    pagePerTest(browser, WIDE, async (opened) => {
      ({ page } = opened);
      await stepFrames(page, 1, STEP);
    });

    it('goes from the 3D view along the bottom row, left to right, and back round', async () => {
      assert.deepEqual(await tabStops(page, 8), ['Spa room', 'low', 'medium', 'high', 'uhigh', 'victoryBtn', 'infoBtn', 'muteBtn']);
      const view = await page.evaluate(() => {
        const c = document.querySelector('#stage canvas');
        return { role: c.getAttribute('role'), label: c.getAttribute('aria-label') };
      });
      assert.equal(view.role, 'application');
      for (const words of ['Arrow keys orbit', 'zoom', 'Home resets the view', 'N and P choose']) {
        assert.ok(view.label.includes(words), `the view's name says "${words}": ${view.label}`);
      }
    });

    it('rings keyboard focus in gold and a pointer press not at all', async () => {
      const ring = (selector) =>
        page.evaluate((sel) => {
          const el = document.querySelector(sel);
          const style = getComputedStyle(el);
          return { visible: el.matches(':focus-visible'), style: style.outlineStyle, colour: style.outlineColor };
        }, selector);
      await tabStops(page, 6);
      assert.deepEqual(await ring('#victoryBtn'), { visible: true, style: 'solid', colour: 'rgb(217, 164, 65)' });
      await page.click('#muteBtn');
      assert.equal(await focused(page), 'muteBtn');
      assert.deepEqual(await ring('#muteBtn'), { visible: false, style: 'none', colour: 'rgb(232, 236, 241)' });
    });

    it('says which buttons are pressed and whether the help is shown, and the chip is a named group', async () => {
      const aria = () =>
        page.evaluate(() => ({
          quality: [...document.querySelectorAll('#qualityChip [data-q]')].map((b) => b.getAttribute('aria-pressed')),
          mute: document.getElementById('muteBtn').getAttribute('aria-pressed'),
          help: document.getElementById('infoBtn').getAttribute('aria-expanded'),
        }));
      assert.deepEqual(await aria(), { quality: ['false', 'true', 'false', 'false'], mute: 'false', help: 'false' });
      await tabStops(page, 5);
      await page.keyboard.press('Enter');
      await tabStops(page, 3);
      await page.keyboard.press('Space');
      assert.deepEqual(await aria(), { quality: ['false', 'false', 'false', 'true'], mute: 'true', help: 'false' });
      assert.deepEqual(
        await page.evaluate(() => {
          const chip = document.getElementById('qualityChip');
          return [chip.getAttribute('role'), document.getElementById(chip.getAttribute('aria-labelledby')).textContent];
        }),
        ['group', 'QUALITY'],
      );
    });

    it('opens the help with the focus on it, and Escape closes it with the focus back on the info button', async () => {
      await tabStops(page, 7);
      await page.keyboard.press('Enter');
      await focusSettled(page);
      assert.equal(await focused(page), 'hint');
      assert.equal(await page.getAttribute('#infoBtn', 'aria-expanded'), 'true');
      const text = await page.textContent('#hint');
      for (const key of ['arrows', 'Ctrl+Q', 'Ctrl+W', 'F11']) assert.ok(text.includes(key), `the help names ${key}`);
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('#hint').isVisible(), false);
      assert.equal(await page.getAttribute('#infoBtn', 'aria-expanded'), 'false');
      assert.equal(await focused(page), 'infoBtn');
    });

    it('keeps the focus in the result card, the rest inert, and gives it back to VICTORY on Escape', async () => {
      await tabStops(page, 6);
      await page.keyboard.press('Enter');
      await focusSettled(page);
      assert.equal(await page.locator('#overlay').isVisible(), true);
      assert.equal(await focused(page), 'overlayBtn');
      assert.deepEqual(await tabStops(page, 3), ['overlayBtn', 'overlayBtn', 'overlayBtn']);
      await page.keyboard.press('Shift+Tab');
      assert.equal(await focused(page), 'overlayBtn');
      // The card announces its result: its description is the verdict and the statistics.
      const described = await page.evaluate(() =>
        document.getElementById('overlay').getAttribute('aria-describedby').split(' ').map((id) => document.getElementById(id).textContent),
      );
      assert.ok(described[0].length > 0 && described[1].startsWith('Controls steered: '), JSON.stringify(described));
      assert.equal(await page.evaluate(() => document.getElementById('app').inert), true);
      // A press on the sound button behind the card reaches nothing.
      await page.evaluate(() => document.getElementById('muteBtn').focus());
      assert.equal(await focused(page), 'overlayBtn');
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('#overlay').isVisible(), false);
      assert.equal(await page.evaluate(() => document.getElementById('app').inert), false);
      assert.equal(await focused(page), 'victoryBtn');
    });

    it('orbits, zooms and resets the view by keys, easing there as after the mouse', async () => {
      await tabStops(page, 1);
      const camera = () =>
        page.evaluate(() => {
          const { targetYaw, targetLift, targetZoom, currentYaw, yawVelocity } = window.soakwellTest.app.cameraRig;
          return { targetYaw, targetLift, targetZoom, currentYaw, yawVelocity };
        });
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('ArrowUp');
      let c = await camera();
      // As a drag 30 px to the right and 30 px up.
      assert.ok(Math.abs(c.targetYaw - 30 * -0.006) < 1e-9, `yaw ${c.targetYaw}`);
      assert.ok(Math.abs(c.targetLift - 30 * -0.012) < 1e-9, `lift ${c.targetLift}`);
      assert.equal(c.currentYaw, 0, 'no frame yet: the camera has not moved');
      assert.equal(c.yawVelocity, 0, 'a key leaves no inertia');
      await stepFrames(page, 1, STEP);
      c = await camera();
      const eased = c.targetYaw * (1 - Math.exp(-9 * STEP));
      assert.ok(Math.abs(c.currentYaw - eased) < 1e-9, `one frame eases the yaw to ${eased}: ${c.currentYaw}`);
      for (const [key, zoom] of [
        ['-', Math.exp(0.18)],
        ['PageDown', Math.exp(0.36)],
        ['+', Math.exp(0.18)],
        ['PageUp', 1],
      ]) {
        await page.keyboard.press(key);
        assert.ok(Math.abs((await camera()).targetZoom - zoom) < 1e-9, `${key}: zoom ${zoom}`);
      }
      await page.keyboard.press('Home');
      c = await camera();
      assert.deepEqual([c.targetYaw, c.targetLift, c.targetZoom], [0, 0, 1]);
    });

    it('chooses props with N and P, says so politely, outlines it, and moves it over the floor as a drag would', async () => {
      await tabStops(page, 1);
      const chosen = () =>
        page.evaluate(() => {
          const { keys, scene } = { keys: window.soakwellTest.app.keys, scene: window.soakwellTest.app.stage.scene };
          const outline = scene.getObjectByName('chosen prop outline');
          return {
            index: keys.chosen,
            said: document.getElementById('viewAnnounce').textContent,
            live: document.getElementById('viewAnnounce').getAttribute('aria-live'),
            outlined: outline.visible,
          };
        });
      await page.keyboard.press('n');
      await stepFrames(page, 1, STEP);
      assert.deepEqual(await chosen(), { index: 0, said: 'Bench 1. Arrow keys move it.', live: 'polite', outlined: true });
      await page.keyboard.press('p');
      assert.equal((await chosen()).said, 'Flowering plant. Arrow keys move it.', 'P wraps round to the last prop');
      await page.keyboard.press('n');
      // The first bench moved one step away from the camera, as a drag there would put it.
      const before = await page.evaluate(() => window.soakwellTest.app.placer.items[0].obj.position.toArray());
      await page.keyboard.press('ArrowUp');
      const after = await page.evaluate(() => {
        const { placer, cameraRig } = window.soakwellTest.app;
        return { at: placer.items[0].obj.position.toArray(), yaw: cameraRig.currentYaw };
      });
      const theta = 0.15 + after.yaw;
      assert.ok(Math.abs(after.at[0] - (before[0] - 0.25 * Math.sin(theta))) < 1e-6, `x ${before[0]} → ${after.at[0]}`);
      assert.ok(Math.abs(after.at[2] - (before[2] - 0.25 * Math.cos(theta))) < 1e-6, `z ${before[2]} → ${after.at[2]}`);
      // Escape lets go: the arrows orbit again, and nothing else closes.
      await page.keyboard.press('Escape');
      assert.equal((await chosen()).index, -1);
      await page.keyboard.press('ArrowLeft');
      assert.ok((await page.evaluate(() => window.soakwellTest.app.cameraRig.targetYaw)) > 0);
      // Away from the view the outline goes.
      await page.keyboard.press('n');
      await page.keyboard.press('Tab');
      await stepFrames(page, 1, STEP);
      assert.equal((await chosen()).outlined, false);
    });

    it('lays a candle down and stands it up with Enter, and folds a towel stack from its menu', async () => {
      await tabStops(page, 1);
      const names = await page.evaluate(() => window.soakwellTest.app.keys.names);
      const chooseByName = async (name) => {
        for (let i = 0; i < names.length; i++) {
          await page.keyboard.press('n');
          if ((await page.evaluate(() => window.soakwellTest.app.keys.chosen)) === names.indexOf(name)) return names.indexOf(name);
        }
        throw new Error(`${name} never chosen`);
      };
      const candle = await chooseByName('Candle 5');
      const lying = () => page.evaluate((i) => window.soakwellTest.app.placer.items[i].obj.rotation.z, candle);
      await page.keyboard.press('Enter');
      assert.equal(await lying(), Math.PI / 2);
      assert.equal(await page.textContent('#viewAnnounce'), 'Candle 5 lies down.');
      await page.keyboard.press('Enter');
      assert.equal(await lying(), 0);

      const stack = await chooseByName('Towel stack 1');
      assert.equal(await page.textContent('#viewAnnounce'), 'Towel stack 1. Enter offers Make a swan.');
      const spot = await page.evaluate((i) => window.soakwellTest.app.placer.items[i].obj.position.toArray(), stack);
      await page.keyboard.press('ArrowLeft');
      assert.deepEqual(
        await page.evaluate((i) => window.soakwellTest.app.placer.items[i].obj.position.toArray(), stack),
        spot,
        'a folded towel stack keeps its spot',
      );
      await page.keyboard.press('Enter');
      await focusSettled(page);
      assert.equal(await page.locator('#swanMenu').isVisible(), true);
      assert.equal(await focused(page), 'swanMake');
      // Escape closes the menu with the focus back on the view; Enter there opens it again.
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('#swanMenu').isVisible(), false);
      assert.equal(await focused(page), 'Spa room');
      await page.keyboard.press('Enter');
      await focusSettled(page);
      await page.keyboard.press('Enter');
      assert.deepEqual(
        await page.evaluate(() => ({
          done: window.soakwellTest.app.mirrorWall.towelStacks.map((s) => s.done),
          menu: !document.getElementById('swanMenu').classList.contains('hidden'),
        })),
        { done: [true, false, false], menu: false },
      );
      assert.equal(await focused(page), 'Spa room');
      // The empty holder is passed over from now on.
      const seen = new Set();
      for (let i = 0; i < names.length; i++) {
        await page.keyboard.press('n');
        seen.add(await page.evaluate(() => window.soakwellTest.app.keys.chosen));
      }
      assert.equal(seen.has(stack), false);
      assert.equal(seen.size, names.length - 1);
    });

    it('opens the console with C, the focus on its first slider, and Escape gives the focus back to the view', async () => {
      await tabStops(page, 1);
      await page.keyboard.press('c');
      await focusSettled(page);
      assert.equal(await page.locator('#mobileConsole').isVisible(), true);
      assert.equal(await focused(page), 'BUBBLES');
      assert.deepEqual(await tabStops(page, 4), ['HEAT', 'LIGHTS', 'JETS', 'DRAIN']);
      // The close button stands above the row, first in the console's order.
      for (let i = 0; i < 5; i++) await page.keyboard.press('Shift+Tab');
      assert.equal(await focused(page), 'mcClose');
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('#mobileConsole').isVisible(), false);
      assert.equal(await focused(page), 'Spa room');
    });

    it('cycles the quality with Q as the mirror does, and says the level', async () => {
      await tabStops(page, 1);
      await page.keyboard.press('q');
      assert.equal(await page.evaluate(() => window.soakwellTest.app.quality.userLevel), 'high');
      assert.equal(await page.textContent('#viewAnnounce'), 'Quality HIGH');
      assert.equal(await page.locator('#modeTag').isVisible(), true);
    });

    it('with reduced motion, stops the glow, the card and the fling, and leaves the bubbles', async () => {
      await page.emulateMedia({ reducedMotion: 'reduce' });
      const running = () => page.evaluate(() => document.getAnimations().map((a) => a.animationName));
      assert.deepEqual(await running(), [], 'no glow');
      await page.click('#victoryBtn');
      assert.deepEqual(await running(), [], 'no fade, no spring');
      await page.keyboard.press('Escape');
      // A fast flick on bare floor would glide on.
      await page.mouse.move(1180, 250);
      await page.mouse.down();
      for (let i = 1; i <= 5; i++) {
        await page.mouse.move(1180 - 40 * i, 250);
        await page.waitForTimeout(25);
      }
      await page.mouse.up();
      assert.equal(await page.evaluate(() => window.soakwellTest.app.cameraRig.yawVelocity), 0);
      const bursts = await page.evaluate(() => {
        const { app } = window.soakwellTest;
        return app.state.burstUntil;
      });
      assert.ok(bursts > 0, 'the victory still bursts its bubbles');
    });
  });

  describe('on a narrow window', () => {
    let page;
    pagePerTest(browser, NARROW, async (opened) => {
      ({ page } = opened);
      await stepFrames(page, 1, STEP);
    });

    it('goes from the 3D view to the buttons at the top right, then CONTROL and VICTORY', async () => {
      assert.deepEqual(await tabStops(page, 5), ['Spa room', 'infoBtn', 'muteBtn', 'controlBtn', 'victoryBtn']);
      // Widened, the actions go back after VICTORY, and the focus on one of them stays.
      await page.setViewportSize(WIDE);
      await layoutChanged(page);
      assert.equal(await focused(page), 'victoryBtn');
      await page.keyboard.press('Tab');
      assert.equal(await focused(page), 'infoBtn');
      await page.setViewportSize(NARROW);
      await layoutChanged(page);
      assert.equal(await focused(page), 'infoBtn');
      await page.keyboard.press('Shift+Tab');
      assert.equal(await focused(page), 'Spa room');
    });

    it('drives the five sliders by their keys, through the console setter, a burst counted once', async () => {
      await countClicks(page);
      await tabStops(page, 4);
      await page.keyboard.press('Enter');
      await focusSettled(page);
      assert.equal(await focused(page), 'BUBBLES');
      const start = await controls(page);
      // Each arrow one twentieth with its click; the page keys a quarter; Home and End the ends.
      const cases = [
        ['ArrowUp', 0.65],
        ['ArrowRight', 0.7],
        ['ArrowDown', 0.65],
        ['ArrowLeft', 0.6],
        ['PageUp', 0.85],
        ['PageUp', 1],
        ['PageDown', 0.75],
        ['End', 1],
        ['Home', 0],
        ['ArrowDown', 0],
      ];
      for (const [key, value] of cases) {
        await page.keyboard.press(key);
        const now = await controls(page);
        assert.equal(now.bubbles, value, `${key} → ${value}`);
        assert.deepEqual(await sliderAria(page, 'bubbles'), { now: String(value * 100), text: `BUBBLES ${value * 100}` });
      }
      // Nine changes, each into another twentieth; the last press at 0 changed nothing and clicked nothing.
      assert.equal(await page.evaluate(() => window.clicks), 9);
      assert.equal((await controls(page)).knobsTurned, start.knobsTurned + 1, 'one burst, one adjustment');
      // The wheel shows the value its keys set.
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      assert.equal(await focused(page), 'JETS');
      await page.keyboard.press('ArrowUp');
      assert.equal(await page.textContent('[data-stick="jets"] .wheel-val'), '45');
      assert.equal((await controls(page)).knobsTurned, start.knobsTurned + 2, 'another slider, another adjustment');
      // After a pause the same slider's next press is a new adjustment.
      await page.waitForTimeout(1100);
      await page.keyboard.press('ArrowUp');
      assert.equal((await controls(page)).knobsTurned, start.knobsTurned + 3);
    });

    it("follows the 3D rig's changes in the sliders' values, and Escape closes the console back to CONTROL", async () => {
      await tabStops(page, 4);
      await page.keyboard.press('Enter');
      await focusSettled(page);
      await page.evaluate(() => {
        window.soakwellTest.state.drain = 0.37;
      });
      await stepFrames(page, 1, STEP);
      assert.deepEqual(await sliderAria(page, 'drain'), { now: '37', text: 'DRAIN 37' });
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('#mobileConsole').isVisible(), false);
      assert.equal(await focused(page), 'controlBtn');
    });

    it('cycles the quality with Q where no chip shows', async () => {
      assert.equal(await page.locator('#qualityChip').isVisible(), false);
      await tabStops(page, 1);
      await page.keyboard.press('q');
      assert.equal(await page.evaluate(() => window.soakwellTest.app.quality.userLevel), 'high');
    });
  });
});
