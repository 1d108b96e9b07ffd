// From launch to a live room: the page paints its overlay and a loading card at once, start-up builds
// every shader program ahead while the card counts the pieces, input meanwhile reaches nothing, and
// the first frame then builds nothing. Bench runs (`?marks`) log the marks the launch benchmarks read.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { GPU_QUERY, openApp, stepFrames, useBrowser, waitForOrbShaders } from './harness.mjs';

const KEY = 'soakwell.quality';
const PAGE_COLOUR = 'rgb(13, 17, 23)';
const STEP = 0.05;

/**
 * Records, in the page, how it looks before start-up has built anything, and every text the loading
 * card shows afterwards. When the document is parsed the stylesheet may still be on its way, so the
 * page's colour must come from the page itself. The first animation frame after that comes with the
 * page's first paint, which waits for the stylesheet but not for the app's script (it loads async,
 * and waits for a paint before building), so that frame shows what the first picture shows.
 */
function recordLoading() {
  window.loadingSeen = { parsed: null, early: null, steps: [] };
  document.addEventListener('readystatechange', () => {
    if (document.readyState !== 'interactive') return;
    window.loadingSeen.parsed = getComputedStyle(document.documentElement).backgroundColor;
  });
  document.addEventListener('DOMContentLoaded', () => requestAnimationFrame(() => {
    const shown = (id) => {
      const style = getComputedStyle(document.getElementById(id));
      return style.display !== 'none' && style.visibility !== 'hidden' && style.opacity !== '0';
    };
    window.loadingSeen.early = {
      html: getComputedStyle(document.documentElement).backgroundColor,
      body: getComputedStyle(document.body).backgroundColor,
      inert: document.getElementById('app').inert,
      loading: shown('loading'),
      step: document.getElementById('loadingStep').textContent,
      overlay: ['hud', 'qualityChip', 'victoryBtn', 'infoBtn', 'muteBtn'].filter((id) => !shown(id)),
    };
    // Each text is a new text node: the records keep every one, however many come in one task.
    new MutationObserver((records) => {
      for (const record of records) for (const node of record.addedNodes) window.loadingSeen.steps.push(node.textContent);
    }).observe(document.getElementById('loadingStep'), { childList: true });
  }));
}

/** Keeps the ids of the page's idle callbacks that have neither run nor been cancelled. */
function countIdleCallbacks() {
  const pending = new Set();
  const request = window.requestIdleCallback.bind(window);
  const cancel = window.cancelIdleCallback.bind(window);
  window.pendingIdleCallbacks = pending;
  window.requestIdleCallback = (callback, options) => {
    const id = request((deadline) => {
      pending.delete(id);
      callback(deadline);
    }, options);
    pending.add(id);
    return id;
  };
  window.cancelIdleCallback = (id) => {
    pending.delete(id);
    cancel(id);
  };
}

/** One animation frame of the page: what runs after a frame has been presented has run. */
const nextFrame = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));

const programs = (page) => page.evaluate(() => window.soakwellTest.info().programs);

/** Steps one frame and counts the shader programs in the same task, before any idle moment. */
const stepAndCount = (page) =>
  page.evaluate((dt) => {
    window.soakwellTest.step(1, dt);
    return window.soakwellTest.info().programs;
  }, STEP);

/**
 * Holds the page's animation frames once a shader piece is built (the shadow map's is the first):
 * start-up waits on one between pieces, so the page stays mid-way until `releaseLoading()`.
 */
const HOLD_MID_BUILD = `{
  const queued = [];
  const raf = window.requestAnimationFrame.bind(window);
  window.loadingHold = { engaged: false, done: false, waiting: () => queued.length };
  window.requestAnimationFrame = (callback) => {
    if (!window.loadingHold.engaged) return raf(callback);
    queued.push(callback);
    return 0;
  };
  window.releaseLoading = () => {
    window.loadingHold.engaged = false;
    window.loadingHold.done = true;
    for (const callback of queued.splice(0)) raf(callback);
  };
  document.addEventListener('DOMContentLoaded', () => {
    const step = document.getElementById('loadingStep');
    new MutationObserver(() => {
      if (/^Building shaders [1-9]/.test(step.textContent) && !window.loadingHold.done) window.loadingHold.engaged = true;
    }).observe(step, { childList: true, characterData: true, subtree: true });
  });
}`;

/** The page without the harness's wait for the test hooks, for tests that act while it loads. */
async function openLoadingPage(browser, query, init) {
  const page = await browser.context.newPage();
  page.setDefaultTimeout(180_000);
  await page.setViewportSize({ width: 1280, height: 800 });
  const errors = [];
  const debug = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
    if (message.type() === 'debug') debug.push(message.text());
  });
  await page.addInitScript(`{
    localStorage.clear();
    // The loop stops the moment the hooks are installed, before its first callback, as in openApp.
    let hooks;
    Object.defineProperty(window, 'soakwellTest', {
      configurable: true,
      get: () => hooks,
      set(value) { hooks = value; value.pause(); },
    });
  }\n${init ?? ''}`);
  await page.goto(browser.url + query);
  return { page, errors, debug };
}

describe('start-up', () => {
  const browser = useBrowser();

  it('paints the overlay and the loading card first, counts every piece, and goes with the first frame', async () => {
    const { page, errors, consoleErrors } = await openApp(browser, { init: recordLoading });
    const debug = [];
    page.on('console', (message) => message.type() === 'debug' && debug.push(message.text()));
    const seen = await page.evaluate(() => window.loadingSeen);
    assert.equal(seen.parsed, PAGE_COLOUR);
    assert.deepEqual(seen.early, {
      html: PAGE_COLOUR,
      body: PAGE_COLOUR,
      inert: true,
      loading: true,
      step: 'Building the room',
      overlay: [],
    });

    // The room's setup steps, each painted, in order, before any shader piece.
    assert.deepEqual(seen.steps.slice(0, 4), ['Lighting the room', 'Filling the tub', 'Furnishing the room', 'Placing the props']);
    // Building shaders 0 / n, then each piece once and in order, then the first frame.
    const pieces = /^Building shaders (\d+) \/ (\d+)$/;
    const counted = seen.steps.filter((text) => pieces.test(text)).map((text) => text.match(pieces).slice(1).map(Number));
    const total = counted[0]?.[1];
    assert.ok(total >= 3, `pieces ${JSON.stringify(seen.steps)}`);
    assert.deepEqual(counted, Array.from({ length: total + 1 }, (_, done) => [done, total]));
    assert.equal(seen.steps.at(-1), 'First frame');

    // Start-up is over: presses are taken, the card waits for the first frame.
    assert.equal(await page.evaluate(() => document.getElementById('app').inert), false);
    assert.equal(await page.locator('#loading').isVisible(), true);
    const built = await programs(page);
    // The shadow map was drawn ahead and is current: the first frame draws with it, not again.
    const shadowMap = () =>
      page.evaluate(() => {
        const { renderer, lights } = window.soakwellTest.app.stage;
        return { drawn: lights.keyLight.shadow.map !== null, pending: renderer.shadowMap.needsUpdate };
      });
    assert.deepEqual(await shadowMap(), { drawn: true, pending: false });
    await stepFrames(page, 1, STEP);
    assert.equal(await programs(page), built, 'the first frame built no shader program');
    assert.deepEqual(await shadowMap(), { drawn: true, pending: false });
    assert.equal(await page.locator('#loading').isVisible(), false);
    // A dragged prop draws the shadow map again, now in a frame whose lights are set up: nothing is built then either.
    await page.evaluate(() => (window.soakwellTest.app.stage.renderer.shadowMap.needsUpdate = true));
    assert.equal(await stepAndCount(page), built, 'a later shadow update built no shader program');

    // Without `marks` in the address nothing of the bench is logged, neither then nor a frame later.
    await nextFrame(page);
    assert.deepEqual(debug.filter((line) => line.startsWith('[SOAKWELL]')), []);
    assert.deepEqual([...errors, ...consoleErrors], []);
    await page.close();
  });

  // This machine's renderer draws as software does; GPU_QUERY has it draw as on a GPU, with the
  // props' repeated parts batched, whose programs are built ahead too.
  for (const { level, query } of [
    { level: 'low', query: '' },
    { level: 'uhigh', query: '' },
    { level: 'low', query: GPU_QUERY },
    { level: 'medium', query: GPU_QUERY },
    { level: 'uhigh', query: GPU_QUERY },
  ]) {
    const path = query === '' ? '' : ', drawing as on a GPU';
    it(`builds ahead at ${level}${path} as well: neither the first frame nor a later shadow update builds a shader program`, async () => {
      const { page, errors, consoleErrors } = await openApp(browser, { storage: { [KEY]: level }, query });
      assert.equal(await page.evaluate(() => window.soakwellTest.app.stage.batchesRepeatedParts), query !== '', 'batches the repeated parts');
      const built = await programs(page);
      // Counted in the same task as the frame: idle moments after it may build the orbs' lit shaders.
      assert.equal(await stepAndCount(page), built);
      // Idle moments after a frame at uhigh build the lit shaders with the orbs' lights; once they are
      // built, a shadow update (a dragged prop) builds nothing more.
      if (level === 'uhigh') await waitForOrbShaders(page);
      const standing = await programs(page);
      await page.evaluate(() => (window.soakwellTest.app.stage.renderer.shadowMap.needsUpdate = true));
      assert.equal(await stepAndCount(page), standing, 'a later shadow update built no shader program');
      assert.deepEqual([...errors, ...consoleErrors], []);
      await page.close();
    });
  }

  for (const [level, domeCanShow] of [
    ['low', false],
    ['uhigh', true],
  ]) {
    it(`at ${level} the night dome's shaders and the lit shaders with its orb lights are ${domeCanShow ? 'built ahead' : 'never built'}`, async () => {
      const { page, errors, consoleErrors } = await openApp(browser, { storage: { [KEY]: level }, init: countIdleCallbacks });
      const built = await stepAndCount(page);
      const orbLightsShown = () => page.evaluate(() => window.soakwellTest.app.nightDome.orbLights.map((light) => light.visible));
      assert.deepEqual(await orbLightsShown(), [false, false, false]);
      // Whether each of the dome's own materials (sky, sparkles, orbs) has a program, while it is hidden.
      const domeProgramsBuilt = () =>
        page.evaluate(() => {
          const { stage, nightDome } = window.soakwellTest.app;
          const built = [];
          nightDome.group.traverse((object) => {
            if (object.material) built.push(stage.renderer.properties.get(object.material).currentProgram !== undefined);
          });
          return [...new Set(built)];
        });
      assert.equal(await page.evaluate(() => window.soakwellTest.app.nightDome.group.visible), false);
      assert.deepEqual(await domeProgramsBuilt(), [domeCanShow]);
      if (domeCanShow) {
        await waitForOrbShaders(page);
        assert.ok((await programs(page)) > built, 'the programs with the orb lights were built in idle moments');
      } else {
        // Nothing planned, queued or waiting for an idle moment after the frame: a wrongly planned build
        // shows here however slow the machine is, before it has had any chance to run.
        const standby = await page.evaluate(() => {
          const { warmup } = window.soakwellTest.app.stage;
          return {
            planned: warmup.standbyLitFor,
            queued: warmup.standbyLitQueue.length,
            scheduled: warmup.standbyLitScheduled,
            idleCallbacks: window.pendingIdleCallbacks.size,
          };
        });
        assert.deepEqual(standby, { planned: null, queued: 0, scheduled: false, idleCallbacks: 0 });
        assert.equal(await programs(page), built);
      }
      // Hidden, the dome's lights stay out of the frame's shaders either way.
      assert.deepEqual(await orbLightsShown(), [false, false, false]);
      assert.deepEqual([...errors, ...consoleErrors], []);
      await page.close();
    });
  }

  it('lets no press act while it builds, and takes them once it is done', async () => {
    const { page, errors } = await openLoadingPage(browser, '', HOLD_MID_BUILD);
    await page.waitForFunction(() => window.loadingHold?.waiting() > 0, null, { polling: 100 });

    const centre = async (selector) => {
      const box = await page.locator(selector).boundingBox();
      return [box.x + box.width / 2, box.y + box.height / 2];
    };
    for (const selector of ['#qualityChip [data-q="high"]', '#victoryBtn', '#muteBtn', '#infoBtn']) {
      await page.mouse.click(...(await centre(selector)));
    }
    // An orbit drag, a wheel turn and a double-click on the 3D view; Tab and Enter on the keyboard.
    await page.mouse.move(640, 420);
    await page.mouse.down();
    await page.mouse.move(760, 360, { steps: 6 });
    await page.mouse.up();
    await page.mouse.wheel(0, 400);
    await page.mouse.dblclick(640, 300);
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');

    const view = () =>
      page.evaluate((key) => ({
        stored: localStorage.getItem(key),
        marked: [...document.querySelectorAll('#qualityChip .on')].map((b) => b.dataset.q),
        shown: ['overlay', 'hint', 'iconSoundOff', 'mobileConsole', 'swanMenu'].filter(
          (id) => !document.getElementById(id).classList.contains('hidden'),
        ),
        loading: document.getElementById('loadingStep').textContent,
      }), KEY);
    const during = await view();
    assert.equal(during.stored, null);
    assert.deepEqual(during.marked, ['medium']);
    assert.deepEqual(during.shown, []);
    assert.match(during.loading, /^Building shaders [1-9]/);

    await page.evaluate(() => window.releaseLoading());
    await page.waitForFunction(() => window.soakwellTest !== undefined, null, { polling: 100 });
    const app = await page.evaluate(() => {
      const { app } = window.soakwellTest;
      return {
        level: app.quality.userLevel,
        profile: app.quality.activeProfile,
        sound: app.sound.ctx !== null,
        knobsTurned: app.state.knobsTurned,
        yaw: app.cameraRig.targetYaw,
        zoom: app.cameraRig.targetZoom,
      };
    });
    assert.deepEqual(app, { level: 'medium', profile: 2, sound: false, knobsTurned: 0, yaw: 0, zoom: 1 });

    // The same press once start-up is done acts: it was the loading that kept it out.
    await page.mouse.click(...(await centre('#qualityChip [data-q="high"]')));
    assert.equal((await view()).stored, 'high');
    await stepFrames(page, 1, STEP);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("draws the first frame's shadows where the props stand after the window turned to portrait mid-way", async () => {
    const { page, errors } = await openLoadingPage(browser, '', HOLD_MID_BUILD);
    await page.waitForFunction(() => window.loadingHold?.waiting() > 0, null, { polling: 100 });
    // The shadow map is drawn; the resize now moves the candles and benches to their portrait places.
    await page.setViewportSize({ width: 420, height: 900 });
    await page.waitForFunction(() => window.innerHeight > window.innerWidth, null, { polling: 100 });
    await page.evaluate(() => window.releaseLoading());
    await page.waitForFunction(() => window.soakwellTest !== undefined, null, { polling: 100 });
    const seen = await page.evaluate((dt) => {
      const { stage, room } = window.soakwellTest.app;
      const shadowMap = stage.renderer.shadowMap;
      const benches = () => room.benches.map(({ position }) => [position.x, position.z]);
      // Where the benches stood at each drawing of the shadow map during the first frame.
      const draws = [];
      const render = shadowMap.render;
      shadowMap.render = function (...args) {
        if (this.enabled && this.needsUpdate) draws.push(benches());
        return render.apply(this, args);
      };
      window.soakwellTest.step(1, dt);
      shadowMap.render = render;
      return { draws, benches: benches() };
    }, STEP);
    assert.deepEqual(seen.benches, [[-1.85, 2.6], [2.45, 2.35]], 'the benches stand at their portrait places');
    assert.deepEqual(seen.draws, [seen.benches], 'the first frame drew the shadow map once, with the benches there');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('logs the bench marks with ?marks, starts at its level and holds the frame-rate watch', async () => {
    const { page, errors, debug } = await openLoadingPage(browser, '?marks&level=uhigh&hold');
    await page.waitForFunction(() => window.soakwellTest !== undefined, null, { polling: 100 });
    const progress = debug.map((line) => line.match(/^\[SOAKWELL\] mark progress (\d+)\/(\d+)$/)).filter(Boolean);
    const total = Number(progress[0]?.[2]);
    // Every shader piece; the last step, the first frame, comes with that frame.
    assert.deepEqual(
      progress.map((m) => [Number(m[1]), Number(m[2])]),
      Array.from({ length: total - 1 }, (_, k) => [k + 1, total]),
    );
    assert.equal(await page.evaluate((key) => localStorage.getItem(key), KEY), 'uhigh');

    // Frames a whole second apart: an unheld watch would judge 1 frame per second and lower the profile.
    await stepFrames(page, 3, 1);
    await nextFrame(page);
    const marks = debug.filter((line) => line.startsWith('[SOAKWELL] mark ') && !line.includes('progress '));
    const boxes = [];
    for (const level of ['low', 'medium', 'high', 'uhigh']) {
      const box = await page.locator(`#qualityChip [data-q="${level}"]`).boundingBox();
      boxes.push(`[SOAKWELL] mark quality ${level} ${[box.x, box.y, box.width, box.height].map(Math.round).join(' ')}`);
    }
    assert.deepEqual(marks, ['[SOAKWELL] mark first frame', ...boxes]);
    assert.equal(debug.filter((line) => line === `[SOAKWELL] mark progress ${total}/${total}`).length, 1);
    const quality = await page.evaluate(() => {
      const { quality } = window.soakwellTest.app;
      return { level: quality.userLevel, profile: quality.activeProfile, judged: quality.firstCheckDone };
    });
    assert.deepEqual(quality, { level: 'uhigh', profile: 0, judged: false });
    assert.deepEqual(errors, []);
    await page.close();
  });
});
