// Shared set-up for browser tests: Debian's Chromium driven by playwright-core, the test build
// served over loopback with the shell's own MIME types and policy header, frames stepped by hand.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, afterEach, before, beforeEach } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { removeFolder, scratchFolder } from '../support/scratch.mjs';
import { projectInPage } from '../support/screen.mjs';
import { startServer } from './server.mjs';

export const TEST_BUILD = fileURLToPath(new URL('../../build/web-test', import.meta.url));

/** Software GL through SwiftShader, nothing fetched from outside; the benches launch with the same. */
export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--use-angle=swiftshader',
  '--enable-unsafe-swiftshader',
  '--autoplay-policy=no-user-gesture-required',
];

/**
 * The page's query that has it draw as it draws on a GPU (batches, the skipping point-light loop) on
 * this machine's software renderer, for the tests of that path.
 */
export const GPU_QUERY = 'gl=gpu';

/**
 * One browser and one server for a test file (`server`, which can stand a fault in for a file); close()
 * tears both down. `root` is the folder served (null: no server). `fontSize` is the browser's default
 * font size in pixels (16 unless given), as a desktop that scales its text sets it for the shell's page;
 * `deviceScaleFactor` the screen's device pixels per CSS pixel. The browser is muted, unless `soundEnv`
 * names a sound server (its environment) for it to play into.
 */
export async function openBrowser({ root = TEST_BUILD, fontSize, deviceScaleFactor = 1, soundEnv = null } = {}) {
  const userDataDir = scratchFolder('chromium');
  if (fontSize !== undefined && fontSize !== 16) {
    mkdirSync(join(userDataDir, 'Default'));
    writeFileSync(
      join(userDataDir, 'Default', 'Preferences'),
      JSON.stringify({ webkit: { webprefs: { default_font_size: fontSize } } }),
    );
  }
  const server = root === null ? null : await startServer(root);
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1280, height: 800 },
    deviceScaleFactor,
    ...(soundEnv && { env: { ...process.env, ...soundEnv }, ignoreDefaultArgs: ['--mute-audio'] }),
  });
  return {
    context,
    url: server?.url,
    server,
    async close() {
      await context.close();
      await server?.close();
      removeFolder(userDataDir);
    },
  };
}

/**
 * One browser and server for the calling suite's tests (`openBrowser`), opened before the first of
 * them and closed after the last, pass or fail. Returns a stand-in for it, to be used inside the
 * tests wherever the browser is (`openApp(browser, …)`, `browser.server`, `pagePerTest(browser, …)`).
 */
export function useBrowser() {
  let browser = null;
  before(async () => {
    browser = await openBrowser();
  });
  after(async () => {
    await browser?.close();
    browser = null;
  });
  return new Proxy(
    {},
    {
      get(_target, key) {
        if (browser === null) throw new Error('the browser was used outside its tests');
        return browser[key];
      },
    },
  );
}

/** Where a page's fake clock starts when a test asks for one; any fixed moment does. */
const FAKE_CLOCK_START = Date.UTC(2025, 0, 1);

/**
 * Opens the page at the given size, collects page errors, and waits for the test hooks, the no-WebGL
 * message or the failed start-up's. With `clock` the page's timers, animation frames and clocks are Playwright's fake ones from
 * before its first script: time flows while the page loads, and the test may pause and advance it.
 * That clock is the whole browser's, shared by all its pages: a test that pauses it opens a browser of
 * its own. `query` is the page address's query, without its "?" (`GPU_QUERY`, say).
 */
async function openPage(browser, { width = 1280, height = 800, init, clock = false, query = '' } = {}) {
  if (clock) await browser.context.clock.install({ time: FAKE_CLOCK_START });
  const page = await browser.context.newPage();
  // A software-rendered frame of the full scene takes a second or more on this kind of machine.
  page.setDefaultTimeout(180_000);
  await page.setViewportSize({ width, height });
  // Uncaught exceptions and console errors are kept apart: some tests expect a logged error but no throw.
  const errors = [];
  const consoleErrors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (message) => {
    if (message.type() === 'error') consoleErrors.push(message.text());
  });
  if (init) await page.addInitScript(init);
  await page.goto(query === '' ? browser.url : `${browser.url}?${query}`);
  // The test hooks, or one of the messages a start-up that cannot go on shows in place of the room.
  await page.waitForFunction(
    () => window.soakwellTest !== undefined || ['nogl', 'startFailed'].some((id) => !document.getElementById(id)?.classList.contains('hidden')),
    null,
    { timeout: 120_000 },
  );
  await page.evaluate(() => window.soakwellTest?.pause());
  return { page, errors, consoleErrors };
}

/**
 * Runs that many animation callbacks with the given raw delta, drawing included. The default 0.05 s is
 * processed under every level's frame cap (1/60 would skip every other callback at 30 fps). The next
 * screenshot waits for the compositor to show the result.
 */
export async function stepFrames(page, frames, rawDelta = 0.05) {
  await page.evaluate(([n, dt]) => window.soakwellTest.step(n, dt), [frames, rawDelta]);
}

/**
 * Waits until the lit shaders with the night dome's orb lights shown are built: the stage builds them
 * in idle moments after a frame, wherever the dome can show.
 */
export async function waitForOrbShaders(page) {
  await page.waitForFunction(() => window.soakwellTest.app.stage.standbyLightsBuilt, null, { polling: 100 });
}

/**
 * The page script that opens the app with its free-running loop stopped the moment the test hooks are
 * installed, before its first callback: every frame is stepped by the caller, no real frame time reaches
 * the frame-rate watch, and the page opens much sooner. The page's local storage holds exactly `storage`
 * (key to value; empty by default), written before the app's scripts run, whatever an earlier page of
 * the browser stored; `init` (a function or script text) runs after that.
 */
export function appScript({ init, storage = {} } = {}) {
  const store = `{
    localStorage.clear();
    for (const [key, value] of Object.entries(${JSON.stringify(storage)})) localStorage.setItem(key, value);
  }`;
  const pause = `{
    let hooks;
    Object.defineProperty(window, 'soakwellTest', {
      configurable: true,
      get: () => hooks,
      set(value) { hooks = value; value.pause(); },
    });
  }`;
  const own = init === undefined ? '' : typeof init === 'string' ? init : `(${init})();`;
  return `${store}\n${pause}\n${own}`;
}

/**
 * Opens the app with `appScript`: its loop stopped as the hooks arrive, its storage exactly `storage`
 * (the pages of one browser share their local storage), `init` run before the app's scripts.
 */
export async function openApp(browser, { init, storage = {}, ...rest } = {}) {
  return openPage(browser, { ...rest, init: appScript({ init, storage }) });
}

/**
 * Gives each test of the calling describe a page of its own, opened by `openApp` before the test and
 * closed after it, and fails the test with the page errors and console errors its page saw: an error
 * is charged to the test that caused it. `use` receives each opened page ({ page, errors,
 * consoleErrors }) before its test runs, and may prepare it. `browser` is the browser, or a function
 * giving it. Console errors that
 * `expectedConsole` (a RegExp) matches are the ones a test's fault causes on purpose, and pass.
 */
export function pagePerTest(browser, options, use = () => {}, { expectedConsole = null } = {}) {
  let opened = null;
  beforeEach(async () => {
    opened = await openApp(typeof browser === 'function' ? browser() : browser, options);
    await use(opened);
  });
  afterEach(async () => {
    if (opened === null) return;
    const { page, errors, consoleErrors } = opened;
    opened = null;
    await page.close();
    assert.deepEqual([...errors, ...consoleErrors.filter((line) => !expectedConsole?.test(line))], []);
  });
}

/**
 * Mean and spread of the pixels of a PNG screenshot, with the mean of each colour channel (0..255).
 * An optional region { x, y, width, height } in image pixels limits the statistics to that rectangle.
 * Decoded in a blank page of the same browser, because the app's own policy rightly refuses to fetch
 * data: URLs.
 */
export async function pictureStats(browser, png, region) {
  const page = await browser.context.newPage();
  try {
    return await decodeStats(page, png, region);
  } finally {
    await page.close();
  }
}

/** pictureStats for several regions of one picture, decoded in a single blank page (a new page costs seconds). */
export async function pictureRegionStats(browser, png, regions) {
  const page = await browser.context.newPage();
  try {
    const stats = [];
    for (const region of regions) stats.push(await decodeStats(page, png, region));
    return stats;
  } finally {
    await page.close();
  }
}

/** The CSS-pixel position of a world point as the camera shows it; the page's window fills the view. */
export async function screenPoint(page, [x, y, z]) {
  return page.evaluate(projectInPage, { world: [x, y, z] });
}

/**
 * The CSS-pixel position of a point given in an object's own frame, the object named by a dotted path
 * from the app's handles (for example 'rig.pods.0' or 'mirrorWall.towelStacks.2.mesh').
 */
export async function objectScreenPoint(page, path, local = [0, 0, 0]) {
  return page.evaluate(projectInPage, { object: path, local });
}

function decodeStats(page, png, region) {
  return page.evaluate(async ([b64, area]) => {
    const blob = await (await fetch(`data:image/png;base64,${b64}`)).blob();
    const bitmap = await createImageBitmap(blob);
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    const { x, y, width, height } = area ?? { x: 0, y: 0, width: bitmap.width, height: bitmap.height };
    const { data } = ctx.getImageData(Math.round(x), Math.round(y), Math.round(width), Math.round(height));
    let sum = 0;
    let sumSq = 0;
    const channel = [0, 0, 0];
    const n = data.length / 4;
    for (let i = 0; i < data.length; i += 4) {
      const v = (data[i] + data[i + 1] + data[i + 2]) / 3;
      sum += v;
      sumSq += v * v;
      channel[0] += data[i];
      channel[1] += data[i + 1];
      channel[2] += data[i + 2];
    }
    const mean = sum / n;
    return {
      mean,
      deviation: Math.sqrt(Math.max(0, sumSq / n - mean * mean)),
      rgb: channel.map((c) => c / n),
    };
  }, [png.toString('base64'), region ?? null]);
}

/**
 * Steps one frame and returns the canvas's own picture as a PNG: the 3D view alone, without the
 * overlay over it, read in the same task that drew it (the drawing buffer is kept only until then).
 * One canvas pixel is a CSS pixel times the applied pixel ratio.
 */
export async function drawnView(page, rawDelta = 0.05) {
  const url = await page.evaluate((dt) => {
    window.soakwellTest.step(1, dt);
    return window.soakwellTest.app.stage.renderer.domElement.toDataURL('image/png');
  }, rawDelta);
  return Buffer.from(url.slice(url.indexOf(',') + 1), 'base64');
}

/**
 * How two pictures of the same size differ, within an optional region { x, y, width, height } in image
 * pixels: the mean absolute difference of a pixel's channels (0..255), and the share of its pixels
 * whose largest channel difference exceeds `threshold`.
 */
export async function pictureDifference(browser, pngA, pngB, { region = null, threshold = 24 } = {}) {
  const page = await browser.context.newPage();
  try {
    return await page.evaluate(
      async ([a, b, area, limit]) => {
        const pixels = async (b64) => {
          const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
          const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
          const ctx = canvas.getContext('2d');
          ctx.drawImage(bitmap, 0, 0);
          const { x, y, width, height } = area ?? { x: 0, y: 0, width: bitmap.width, height: bitmap.height };
          return { size: [bitmap.width, bitmap.height], data: ctx.getImageData(Math.round(x), Math.round(y), Math.round(width), Math.round(height)).data };
        };
        const [first, second] = [await pixels(a), await pixels(b)];
        if (first.size.join() !== second.size.join()) throw new Error(`pictures of ${first.size} and ${second.size} pixels`);
        let sum = 0;
        let changed = 0;
        const n = first.data.length / 4;
        for (let i = 0; i < first.data.length; i += 4) {
          let largest = 0;
          for (let c = 0; c < 3; c++) {
            const d = Math.abs(first.data[i + c] - second.data[i + c]);
            sum += d / 3;
            largest = Math.max(largest, d);
          }
          if (largest > limit) changed += 1;
        }
        return { meanDelta: sum / n, changedShare: changed / n };
      },
      [pngA.toString('base64'), pngB.toString('base64'), region, threshold],
    );
  } finally {
    await page.close();
  }
}
