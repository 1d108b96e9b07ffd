// The journeys' harness: one page, on one of two engines, used through one interface. On WebKitGTK the
// drivable shell (build/shell/soakwell-webdriver, the product over the test build of the page) is started
// by Debian's WebKitWebDriver on an X display of its own, the page read and stepped through the driver,
// and the user's input delivered through the X server with xdotool, as a mouse's arrives: GTK 4 gives
// WebKit no way to synthesize input, so the driver's own actions are not used. On Chromium the test
// build is opened as the browser tests open it, and input comes as the browser's own mouse events.
import { execFile } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { after, before } from 'node:test';
import { Builder } from 'selenium-webdriver';
import { openApp, openBrowser } from '../browser/harness.mjs';
import { startWayland, startX } from '../support/display.mjs';
import { keyboard, pageKeys, xKeys } from '../support/keyboard.mjs';
import { startSoundServer } from '../support/sound.mjs';
import { commandLine, descendants, endAll, running, start } from '../support/process.mjs';
import { loadProduct, qualityPrefix } from '../support/product.mjs';
import { freePort, removeFolder, scratchFolder } from '../support/scratch.mjs';
import { pageOffset, projectInPage, toScreen } from '../support/screen.mjs';
import { mainWindow } from '../support/shellWindow.mjs';
import { requireTools } from '../support/tools.mjs';
import { delay, until as untilFor } from '../support/wait.mjs';
import { findWindow } from '../support/x11.mjs';

export { brightShare, regionStats } from '../support/picture.mjs';

const run = promisify(execFile);

/** The drivable shell; SOAKWELL_WEBDRIVER_SHELL names another build of it (one with a fault put in on purpose). */
export const SHELL =
  process.env.SOAKWELL_WEBDRIVER_SHELL ?? fileURLToPath(new URL('../../build/shell/soakwell-webdriver', import.meta.url));
export const DRIVER = '/usr/bin/WebKitWebDriver';
/** The shell's main window as it declares it: its title and the page's default size. */
const SHELL_WINDOW = mainWindow();
export const TITLE = SHELL_WINDOW.title;
/** What the product's quality lines begin with. */
export const QUALITY_PREFIX = qualityPrefix((await loadProduct('src/render/quality.ts'))[0]);
export const SHOTS = fileURLToPath(new URL('../../build/test-shots', import.meta.url));
/**
 * Every journey runs on the product's engine and, through the same steps, on Chromium, so that a fault of
 * one engine shows as a difference between the two. SOAKWELL_JOURNEY_ENGINES=webkit (or chromium) runs one.
 */
export const ENGINES = (process.env.SOAKWELL_JOURNEY_ENGINES ?? 'webkit,chromium').split(',');
export const ENGINE_NAMES = { webkit: 'WebKitGTK', chromium: 'Chromium' };
/** Software GL draws the first frame of the room in seconds to minutes, depending on the machine's load. */
const START_MS = 600_000;
/** Any single awaited mark: an input event reaching the page, a console line. */
const MARK_MS = 120_000;
/** The window's default size in CSS pixels; a screen holds it at any scale with room to spare. */
const WINDOW = { width: SHELL_WINDOW.width, height: SHELL_WINDOW.height };

/** Polls `probe` until it returns a value other than undefined/false, or fails with `what` after `ms`. */
export const until = (probe, what, ms = MARK_MS) => untilFor(probe, what, ms);

/**
 * A display of its own, larger than the window at `scale` so that nothing squeezes it: an X display
 * (Xvfb with openbox as the window manager, as on a desktop) whose text is scaled by `textScale` (its
 * Xft.dpi, as a desktop's text-size setting writes it), or with `wayland` weston's headless compositor,
 * its output at `scale`. close() ends it.
 */
async function startDisplay({ scale, textScale, wayland }) {
  const width = Math.max(1600, WINDOW.width * scale + 320);
  const height = Math.max(1200, WINDOW.height * scale + 400);
  if (wayland) {
    if (textScale !== 1) throw new Error('text scaling is set on X displays only');
    // Weston's output size is in device pixels.
    return startWayland({ width: width * scale, height: height * scale, scale });
  }
  requireTools({ xdotool: 'xdotool', convert: 'imagemagick', xrdb: 'x11-xserver-utils' });
  const x = await startX({ width, height });
  if (textScale !== 1) {
    try {
      await new Promise((resolve, reject) => {
        const child = execFile('xrdb', ['-merge'], { env: x.env }, (error) => (error ? reject(error) : resolve()));
        child.stdin.end(`Xft.dpi: ${96 * textScale}\n`);
      });
    } catch (error) {
      await x.close();
      throw error;
    }
  }
  // GTK on X takes its scale from the environment, as a desktop session sets it.
  return scale === 1 ? x : { ...x, env: { ...x.env, GDK_SCALE: String(scale) } };
}

/**
 * A configuration folder whose GTK settings turn the desktop's animations off, as GNOME's reduced-motion
 * switch does; WebKitGTK tells the page so through prefers-reduced-motion.
 */
function reducedMotionConfig(home) {
  const config = join(home, 'config');
  mkdirSync(join(config, 'gtk-4.0'), { recursive: true });
  writeFileSync(join(config, 'gtk-4.0', 'settings.ini'), '[Settings]\ngtk-enable-animations=false\n');
  return config;
}

/** The calling code's `page.evaluate(fn, arg)`, run in the page through the driver. */
function evaluator(driver) {
  return (fn, arg) => driver.executeScript(`return (${fn})(arguments[0]);`, arg);
}

/**
 * Counts the page's input events by type, so that each input can be awaited until the page has seen it, and
 * keeps the page's own "[SOAKWELL] " console lines. A driven page lives in WebKit's automation session,
 * which is ephemeral, and WebKit prints no console message of an ephemeral page: the shell has none to
 * pass on (tests/shell/window.test.mjs reads them on the product's standard output).
 */
function watchInput() {
  if (window.journeyInput) return;
  window.journeyConsole = [];
  for (const method of ['info', 'log']) {
    const original = console[method].bind(console);
    console[method] = (...args) => {
      const text = args.join(' ');
      if (text.startsWith('[SOAKWELL] ')) window.journeyConsole.push(text);
      original(...args);
    };
  }
  const seen = { last: null };
  window.journeyInput = seen;
  for (const type of ['pointermove', 'pointerdown', 'pointerup', 'wheel', 'dblclick', 'click']) {
    window.addEventListener(
      type,
      (e) => {
        seen[type] = (seen[type] ?? 0) + 1;
        seen.last = { type, x: e.clientX, y: e.clientY };
      },
      { capture: true, passive: true },
    );
  }
}

/** Reading the page's own console lines, which `watchInput` keeps. */
function consoleLines(shell) {
  return {
    /** How many of the page's own console lines have been logged so far. */
    consoleCount: () => shell.evaluate(() => window.journeyConsole.length),
    /** The page's next own console line starting with `prefix` after the `from`th one. */
    lineAfter: (from, prefix, ms = MARK_MS) =>
      until(
        () => shell.evaluate(([n, p]) => window.journeyConsole.slice(n).find((line) => line.startsWith(p)), [from, prefix]),
        `a console line "${prefix}…"`,
        ms,
      ),
  };
}

/**
 * Starts WebKitWebDriver on a free port and, through it, the drivable shell on `x`'s display, storing
 * in a fresh folder of its own. Resolves once the page's test hooks are there; the
 * free-running loop is then stopped, so that the test steps every frame. close() ends the shell as a
 * session ending does (the window closed), then the driver, and waits until every process either
 * started is gone. One CSS pixel is `scale` screen pixels. Without `input` (a Wayland display, which
 * has no seat) the shell has no mouse, resize or calibration. `extraEnv` is added to the shell's
 * environment (a sound server's, say).
 */
async function openShell(x, name, { scale = 1, input = true, extraEnv = {}, reducedMotion = false } = {}) {
  const home = scratchFolder('journeys-data');
  mkdirSync(join(home, 'cache'), { recursive: true });
  const port = await freePort();
  // The shell inherits the driver's environment and standard output.
  const env = { ...x.env, ...extraEnv, XDG_DATA_HOME: home, XDG_CACHE_HOME: join(home, 'cache'), GTK_A11Y: 'none' };
  if (reducedMotion) env.XDG_CONFIG_HOME = reducedMotionConfig(home);
  const driverProcess = start(DRIVER, [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  // Kept for a failure's report: the driver's and the shell's own output, the last of it.
  let output = '';
  const keep = (chunk) => {
    output = (output + chunk).slice(-20_000);
  };
  driverProcess.stdout.on('data', keep);
  driverProcess.stderr.on('data', keep);

  let driver = null;
  let closed = false;
  const shell = {
    engine: 'webkit',
    scale,
    driver,
    evaluate: null,
    offset: null,
    get output() {
      return output;
    },
    /** The shell's own process, started by the driver. */
    shellPid() {
      return descendants(driverProcess.pid).find((pid) => commandLine(pid)?.startsWith(SHELL));
    },
    async close() {
      if (closed) return;
      closed = true;
      // Taken first: once the shell has ended, its web and network processes are no longer below the driver.
      const started = descendants(driverProcess.pid);
      try {
        const pid = shell.shellPid();
        // The driver's session ends first: it closes the window, as its close button does, and the
        // shell leaves. A shell still there then gets a session's SIGTERM.
        if (driver !== null) {
          await Promise.race([driver.quit().catch(() => {}), delay(20_000)]);
          const deadline = Date.now() + 20_000;
          while (pid !== undefined && running(pid) && Date.now() < deadline) await delay(50);
        }
        if (pid !== undefined) await endAll([pid], { graceMs: 30_000 });
      } finally {
        const rest = [...new Set([...started, ...descendants(driverProcess.pid)])];
        await endAll([driverProcess.pid, ...rest].filter(running));
        removeFolder(home);
      }
    },
  };

  try {
    await until(
      () => fetch(`http://127.0.0.1:${port}/status`).then((r) => r.ok, () => false),
      'WebKitWebDriver to listen',
      60_000,
    );
    driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: 'soakwell',
        'webkitgtk:browserOptions': { binary: SHELL, args: ['--automation'] },
      })
      .build();
    shell.driver = driver;
    Object.assign(shell, consoleLines(shell));
    await driver.manage().setTimeouts({ script: START_MS, pageLoad: START_MS });
    shell.evaluate = evaluator(driver);
    await until(
      () => shell.evaluate(() => {
        if (!window.soakwellTest) return false;
        window.soakwellTest.pause();
        return true;
      }).catch(() => false),
      'the test hooks (the room started)',
      START_MS,
    );
    await shell.evaluate(watchInput);
    shell.takeScreenshot = async () => Buffer.from(await driver.takeScreenshot(), 'base64');
    if (input) {
      shell.mouse = mouse(shell, xInput(shell, x));
      shell.keyboard = keyboard(shell, xKeys((...args) => run('xdotool', args.map(String), { env }), async () => shell.windowId));
      shell.calibrate = () => calibrate(shell, x);
      /** The window's size in CSS pixels, as a user drags its corner; `calibrate` once the page has taken it. */
      shell.resize = (width, height) =>
        run('xdotool', ['windowsize', shell.windowId, String(width * scale), String(height * scale)], { env });
      await shell.calibrate();
      /** The window's size on the screen, in device pixels. */
      shell.windowSize = async () => {
        const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', shell.windowId], { env });
        const geometry = Object.fromEntries(stdout.trim().split('\n').map((l) => l.split('=')));
        return { width: Number(geometry.WIDTH), height: Number(geometry.HEIGHT) };
      };
    }
  } catch (error) {
    await shell.close();
    throw new Error(`${name}: ${error.message}\n--- driver and shell output\n${output.slice(-4000)}`);
  }
  return shell;
}

/**
 * The page of the test build in Debian's Chromium, with the same interface as the drivable shell: the
 * page read through `evaluate`, input through the browser's own events (awaited as the shell's are),
 * and screenshots of the page. close() ends the browser. With `soundEnv` the browser plays its sound
 * into the server that environment names (unmuted), as the shell does.
 */
async function openChromium(name, { scale = 1, textScale = 1, soundEnv = null, reducedMotion = false } = {}) {
  const browser = await openBrowser({ deviceScaleFactor: scale, fontSize: 16 * textScale, soundEnv });
  try {
    const { page } = await openApp(browser);
    const shell = {
      engine: 'chromium',
      scale,
      evaluate: (fn, arg) => page.evaluate(fn, arg),
      calibrate: async () => {},
      takeScreenshot: () => page.screenshot(),
      resize: (width, height) => page.setViewportSize({ width, height }),
      close: () => browser.close(),
    };
    Object.assign(shell, consoleLines(shell));
    await shell.evaluate(watchInput);
    shell.mouse = mouse(shell, pageInput(page));
    shell.keyboard = keyboard(shell, pageKeys(page));
    if (reducedMotion) await page.emulateMedia({ reducedMotion: 'reduce' });
    return shell;
  } catch (error) {
    await browser.close();
    throw new Error(`${name} (Chromium): ${error.message}`);
  }
}

/**
 * The engine and page that a file's journeys share: started before the first of them, with `frames`
 * frames stepped (they place the camera and draw the room), and gone after the last, pass or fail.
 * On WebKitGTK that is a display of its own and the drivable shell on it. Returns a stand-in for the
 * shell, to be used inside the journeys. `scale` is the display's scale (GDK_SCALE on X, the output's
 * scale on Wayland, the device scale factor on Chromium), `textScale` the desktop's text scaling (the
 * default font size on Chromium), and `wayland` puts the shell on weston instead of X. With `sound` the
 * engine plays into a sound server of its own (tests/support/sound.mjs), started first and kept as
 * `shell.sound`. With `reducedMotion` the desktop asks for reduced motion: GTK's animations are off on
 * WebKitGTK, the preference emulated on Chromium.
 */
export function useShell(
  name,
  { engine = 'webkit', frames = 1, scale = 1, textScale = 1, wayland = false, sound = false, reducedMotion = false } = {},
) {
  let x = null;
  let server = null;
  let shell = null;
  before(async () => {
    if (sound) server = await startSoundServer();
    const soundEnv = server?.env ?? null;
    if (engine === 'webkit') {
      x = await startDisplay({ scale, textScale, wayland });
      shell = await openShell(x, name, { scale, input: !wayland, extraEnv: soundEnv ?? {}, reducedMotion });
    } else {
      shell = await openChromium(name, { scale, textScale, soundEnv, reducedMotion });
    }
    shell.sound = server;
    if (frames > 0) await stepFrames(shell, frames);
  });
  after(async () => {
    await shell?.close();
    await x?.close();
    await server?.close();
  });
  return new Proxy(
    {},
    {
      get(_target, key) {
        if (shell === null) throw new Error(`${name}: the shell was used before its journeys started`);
        return shell[key];
      },
    },
  );
}

/** The user's input through the X server into the shell's window, at page (CSS) coordinates. */
function xInput(shell, { env }) {
  const xdo = (...args) => run('xdotool', args.map(String), { env });
  const screen = (px, py) => {
    const { x, y } = toScreen({ x: px, y: py }, { offset: shell.offset, scale: shell.scale });
    return [x, y];
  };
  // GTK counts a press within its double-click time (400 ms) of the last one at the same spot as the
  // next of a series: a double-click sent soon after another (laying a candle down, then standing it up)
  // would reach the page as the third and fourth clicks, and no dblclick. So a double-click waits until
  // that time has passed since the last button event, as a user's pause between two double-clicks does.
  const SERIES_MS = 600;
  let lastButton = 0;
  const button = async (...args) => {
    await xdo(...args);
    lastButton = Date.now();
  };
  return {
    moveTo: (px, py) => xdo('mousemove', '--sync', ...screen(px, py)),
    down: () => button('mousedown', 1),
    up: () => button('mouseup', 1),
    doubleClick: async () => {
      await delay(Math.max(0, lastButton + SERIES_MS - Date.now()));
      await button('click', '--repeat', 2, '--delay', 80, 1);
    },
    /** X's buttons 4 (up, away from the user) and 5 (down). */
    wheelNotch: (towardsUser) => xdo('click', towardsUser ? 5 : 4),
  };
}

/** The browser's own input events, as a mouse's. */
function pageInput(page) {
  let at = { x: 0, y: 0 };
  return {
    moveTo: (px, py) => {
      at = { x: Math.round(px), y: Math.round(py) };
      return page.mouse.move(at.x, at.y);
    },
    down: () => page.mouse.down(),
    up: () => page.mouse.up(),
    doubleClick: () => page.mouse.dblclick(at.x, at.y),
    /** Chromium's notch: 100 pixels. */
    wheelNotch: (towardsUser) => page.mouse.wheel(0, towardsUser ? 100 : -100),
  };
}

/** The mouse of a journey over an engine's `input`: each call returns once the page has seen the event it causes. */
function mouse(shell, input) {
  const seen = () => shell.evaluate(() => ({ ...window.journeyInput }));
  async function expect(action, type, check = () => true) {
    const before = (await seen())[type] ?? 0;
    await action();
    return until(async () => {
      const now = await seen();
      return (now[type] ?? 0) > before && check(now.last) && now.last;
    }, `the page to see ${type}`);
  }
  const api = {
    async move(px, py, { steps = 1 } = {}) {
      const from = (await seen()).last ?? { x: px, y: py };
      for (let i = 1; i <= steps; i++) {
        const tx = Math.round(from.x + ((px - from.x) * i) / steps);
        const ty = Math.round(from.y + ((py - from.y) * i) / steps);
        await expect(() => input.moveTo(tx, ty), 'pointermove', (l) => l.x === tx && l.y === ty);
      }
    },
    async down() {
      await expect(() => input.down(), 'pointerdown');
    },
    async up() {
      await expect(() => input.up(), 'pointerup');
    },
    async click(px, py) {
      await api.move(px, py);
      await api.down();
      await api.up();
    },
    async dblclick(px, py) {
      await api.move(px, py);
      await expect(() => input.doubleClick(), 'dblclick');
    },
    /** Notches of the wheel: positive towards the user (zooming out), negative away. */
    async wheel(px, py, notches) {
      await api.move(px, py);
      for (let i = 0; i < Math.abs(notches); i++) await expect(() => input.wheelNotch(notches > 0), 'wheel');
    },
    async drag(from, to, { steps = 6 } = {}) {
      await api.move(from.x, from.y);
      await api.down();
      try {
        await api.move(to.x, to.y, { steps });
      } finally {
        await api.up();
      }
    },
  };
  return api;
}

/**
 * Finds where the page sits on the screen: the pointer moved over the window's middle reports its
 * page position, and the difference is the offset for every later input. Again after any resize.
 */
async function calibrate(shell, x) {
  const { env } = x;
  const id = await findWindow(env, TITLE, { ms: MARK_MS });
  shell.windowId = id;
  const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', id], { env });
  const geometry = Object.fromEntries(stdout.trim().split('\n').map((l) => l.split('=')));
  const sx = Number(geometry.X) + Math.round(Number(geometry.WIDTH) / 2);
  const sy = Number(geometry.Y) + Math.round(Number(geometry.HEIGHT) / 2);
  const before = (await shell.evaluate(() => window.journeyInput.pointermove)) ?? 0;
  // Off the window first, so that the move into it is a move.
  await run('xdotool', ['mousemove', '--sync', 0, 0].map(String), { env });
  await run('xdotool', ['mousemove', '--sync', sx, sy].map(String), { env });
  const last = await until(
    () => shell.evaluate((n) => ((window.journeyInput.pointermove ?? 0) > n ? window.journeyInput.last : false), before),
    'the pointer to reach the page',
  );
  shell.offset = pageOffset({ x: sx, y: sy }, last, shell.scale);
}

/** Runs `frames` animation callbacks of `dt` seconds each, drawing included. */
export async function stepFrames(shell, frames, dt = 0.05) {
  await shell.evaluate(([n, d]) => window.soakwellTest.step(n, d), [frames, dt]);
}

/** A screenshot of the page, kept under build/test-shots/<engine>/<name>.png. */
export async function screenshot(shell, name) {
  const folder = join(SHOTS, shell.engine);
  mkdirSync(folder, { recursive: true });
  const file = join(folder, `${name}.png`);
  // A frame stepped by the test reaches WebKit's screen at its next rendering update, not when drawn:
  // two animation frames later the picture is the stepped one, not one from before it.
  await shell.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  writeFileSync(file, await shell.takeScreenshot());
  return file;
}

/** The CSS-pixel position of a point in an object's own frame, the object named by a dotted path from the app. */
export function objectScreenPoint(shell, path, local = [0, 0, 0]) {
  return shell.evaluate(projectInPage, { object: path, local, updateCamera: true, round: true });
}

/** The CSS-pixel position of a world point as the camera shows it. */
export function worldScreenPoint(shell, point) {
  return shell.evaluate(projectInPage, { world: point, updateCamera: true, round: true });
}

/** The page-pixel centre of an element of the overlay. */
export function elementCentre(shell, selector) {
  return shell.evaluate((sel) => {
    const box = document.querySelector(sel).getBoundingClientRect();
    return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
  }, selector);
}

/** A stick's ball on screen, in CSS pixels. */
export function stickBallPoint(shell, key) {
  return shell.evaluate((k) => {
    const { app } = window.soakwellTest;
    app.stage.camera.updateMatrixWorld();
    const { ball } = app.rig.joysticks.find((j) => j.key === k);
    const p = ball.getWorldPosition(ball.position.clone()).project(app.stage.camera);
    return { x: Math.round((p.x * 0.5 + 0.5) * window.innerWidth), y: Math.round((-p.y * 0.5 + 0.5) * window.innerHeight) };
  }, key);
}
