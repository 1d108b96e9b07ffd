// Real-window tests of the shell, each on a display of its own: X11 on Xvfb with openbox as window
// manager, or Wayland on weston's headless back-end. ctest runs each alone (tests/shell/CMakeLists.txt),
// naming it by the start of its test name, with its time limit in SOAKWELL_TEST_SECONDS.
//
// window:          title, inner size, icon, the drawn room, minimum size and portrait resizing, a close
//                  request ending with exit status 0, and a standard output of quality lines alone
// wayland_window:  the same under Wayland, as far as a compositor without input allows: title, the page's
//                  size and the window's minimum size (from the stand-in page and the protocol), the drawn
//                  room, SIGTERM (a session's close) ending with exit status 0, and the standard output
// page:            the stand-in page reports what the web view allowed (policy, scheme, storage, audio,
//                  WebGL 2), its own size, and which of its console lines the shell passed where; the web
//                  process starts with the shell's allocator tuning, or with the user's own; started with
//                  WebKit's inspector variables set, the shell opens no socket on them
// quality_restart: UHIGH pressed once on the bench build's QUALITY chip, found by its mark, is applied; the
//                  product started again on that storage applies it first, marks it on the chip and shows
//                  the mirror's reflection (which HIGH, with the same profile, does not)
// level_kept:      a level pressed on the chip and the run ended at once, by a close request, by SIGTERM to
//                  the whole process group (a session ending) or by SIGHUP to it (the terminal closing), twice
//                  each: every next start begins at the level pressed
// wayland_stored_level: under Wayland, UHIGH written to the storage folder by the bench build's level
//                  switch (there is no pointer to press the chip with) is what the product restarts at
// no_display:      without a display the shell reports the failure and exits non-zero
// Every run that ends leaves nothing behind: WebKit's network process, which writes the page's storage, has
// ended when the shell does, and every other process of the run soon after.
// A missing tool fails the test, naming the Debian package to install; nothing is skipped.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { accessSync, constants, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { homedir } from 'node:os';
import { promisify } from 'node:util';
import { test } from 'node:test';
import { meanRgb } from '../support/picture.mjs';
import { mainWindow } from '../support/shellWindow.mjs';
import { commandLine, descendants } from '../support/process.mjs';
import { freePort, removeFolder, scratchFolder } from '../support/scratch.mjs';
import { delay } from '../support/wait.mjs';
import { clickInWindow, hasIcon, innerSize, resizeWindow } from '../support/x11.mjs';
import { BENCH, FIXTURE, PRODUCT, QUALITY, QUALITY_PREFIX, STORAGE_FOLDER, WindowCase } from './windowRun.mjs';

const run = promisify(execFile);

const { title: TITLE, ...WINDOW } = mainWindow();
const PAGE_SIZE = { width: WINDOW.width, height: WINDOW.height };
const MIN_SIZE = { width: WINDOW.minWidth, height: WINDOW.minHeight };
const { LEVEL_ORDER: LEVELS, PROFILE_LINES } = qualityTables();
/** Software GL takes from seconds to minutes for the first frame, depending on how busy the machine is. */
const ROOM_MS = 900_000;
/**
 * Where the default view shows the tub, in page pixels of the 1280×800 page: a patch of water in its
 * middle and the front of the tub's wall below it.
 */
const WATER_BOX = { x: 495, y: 315, width: 240, height: 120 };
const TUB_BOX = { x: 555, y: 560, width: 120, height: 20 };
/** The mirror's glass, above the tub: black unless it reflects the room (UHIGH alone). */
const MIRROR_BOX = { x: 560, y: 10, width: 280, height: 140 };

const SECONDS = Number(process.env.SOAKWELL_TEST_SECONDS ?? 2400);

/**
 * The product's levels in order, and the quality line each level's profile prints on this display (device
 * pixel ratio 1), from the product's own tables.
 */
function qualityTables() {
  const { LEVEL_ORDER, LEVEL_PROFILE, qualityProfiles, qualityLine } = QUALITY;
  const profiles = qualityProfiles(1);
  return {
    LEVEL_ORDER,
    PROFILE_LINES: Object.fromEntries(LEVEL_ORDER.map((level) => [level, qualityLine(LEVEL_PROFILE[level], profiles[LEVEL_PROFILE[level]])])),
  };
}

const sizeText = ({ width, height }) => `${width}x${height}`;

/** One test on a case of its own, whose last run's output a failure reports; everything ends after it. */
function windowTest(name, body) {
  test(name, { timeout: (SECONDS - 30) * 1000 }, async () => {
    const kase = new WindowCase(SECONDS);
    try {
      await body(kase);
    } catch (error) {
      error.message += kase.report();
      throw error;
    } finally {
      await kase.close();
    }
  });
}

/**
 * Whether a picture of the page shows the room (`done`): pale aqua water (green and blue well above red), framed
 * by the tub's warm white wall. The overlay alone, the loading card, the no-WebGL message and a black
 * canvas are dark there.
 */
async function roomDrawn(file) {
  const water = await meanRgb(file, WATER_BOX);
  const tub = await meanRgb(file, TUB_BOX);
  const [r, g, b] = water;
  const [tr, tg, tb] = tub;
  const done = g > 150 && b > 150 && g - r >= 12 && b - r >= 12 && tr > 150 && tg > 150 && tb > 150 && tr >= tb;
  return { done, water: water.join(','), tub: tub.join(',') };
}

/**
 * Polls pictures of the page until `check(file)` says `{ done }`; on failure the last picture is kept
 * beside the test's output as <name>-failure.png and `failure(last)` says what it showed.
 */
async function pollPictures(kase, shell, name, check, { ended, failure }) {
  const file = join(kase.work, 'page.png');
  const limit = kase.within(ROOM_MS);
  const deadline = Date.now() + limit;
  let last = null;
  while (Date.now() < deadline) {
    if (await shell.pagePicture(file, TITLE)) {
      last = await check(file);
      if (last.done) return last;
    }
    if (!shell.alive()) throw new Error(ended);
    await delay(3000);
  }
  const kept = join(process.cwd(), `${name}-failure.png`);
  if (existsSync(file)) copyFileSync(file, kept);
  throw new Error(`${failure(last, limit / 1000)} (last picture: ${kept})`);
}

/** Polls pictures of the page until the room is drawn. */
async function waitForRoom(kase, shell, name) {
  const start = Date.now();
  const seen = await pollPictures(kase, shell, name, roomDrawn, {
    ended: 'the shell ended before drawing the room',
    failure: (last, s) => `no room within ${s} s: water ${last?.water ?? 'none'}, tub ${last?.tub ?? 'none'}`,
  });
  console.log(`room drawn after about ${Math.round((Date.now() - start) / 1000)} s (water ${seen.water}, tub ${seen.tub})`);
}

/** The product's standard output holds its quality lines and nothing else. */
function expectOnlyQualityLines(shell) {
  assert.ok(shell.out.length > 0, 'no quality line on standard output');
  const other = shell.out.map(({ line }) => line).filter((line) => !line.startsWith(QUALITY_PREFIX));
  assert.deepEqual(other, [], `standard output holds more than lines beginning '${QUALITY_PREFIX}': ${other.slice(0, 3).join(' | ')}`);
}

/** The stand-in page's last report of its own size, as <width>x<height>. */
function pageReport(shell) {
  const reports = shell.err.map(({ line }) => /\[fixture\] inner (\d+x\d+)/.exec(line)?.[1]).filter(Boolean);
  return reports.at(-1);
}

/** The environment the shell's web process started with, as its entries; null without a web process. */
function webEnvironment(shell) {
  const web = [shell.pid, ...descendants(shell.pid)].find((pid) => commandLine(pid)?.includes('WebKitWebProcess'));
  return web === undefined ? null : readFileSync(`/proc/${web}/environ`, 'utf8').split('\0');
}

/**
 * The GLIBC_TUNABLES that the shell's web process started with, or "unset". glibc ends each tunable in
 * place with a NUL as it reads them, so the list comes in pieces.
 */
function webTunables(shell) {
  const environment = webEnvironment(shell);
  if (environment === null) return 'no web process';
  const pieces = [];
  let on = false;
  for (const entry of environment) {
    if (entry.startsWith('GLIBC_TUNABLES=')) {
      pieces.push(entry.slice('GLIBC_TUNABLES='.length));
      on = true;
    } else if (on && /^glibc\.[a-z_.]+=/.test(entry)) {
      pieces.push(entry);
    } else {
      on = false;
    }
  }
  return pieces.join(':') || 'unset';
}

/** The GST_PLUGIN_FEATURE_RANK that the shell's web process started with, or "unset". */
function webFeatureRanks(shell) {
  const environment = webEnvironment(shell);
  if (environment === null) return 'no web process';
  const entry = environment.findLast((e) => e.startsWith('GST_PLUGIN_FEATURE_RANK='));
  return entry?.slice('GST_PLUGIN_FEATURE_RANK='.length) || 'unset';
}

/**
 * Whether this machine has a sound card to play on, a system-wide sound server or an ALSA set-up of its
 * own, which the test cannot take away from the run.
 */
function machineSoundOutput() {
  const card = existsSync('/dev/snd') && readdirSync('/dev/snd').some((name) => /^pcmC.*p$/.test(name));
  return card || ['/run/pulse/native', '/etc/asound.conf', join(homedir(), '.asoundrc')].some((path) => existsSync(path));
}

/** The bench build's rectangles of the QUALITY buttons, { level, x, y, width, height } each, in order. */
async function readButtonMarks(shell) {
  assert.ok(await shell.waitForText('out', '[SOAKWELL] mark quality uhigh ', ROOM_MS), 'the bench build marked no QUALITY button');
  assert.ok(
    shell.out.some(({ line }) => line === '[SOAKWELL] mark first frame'),
    'the button marks came without the first-frame mark',
  );
  const buttons = shell.out.flatMap(({ line }) => {
    const m = /^\[SOAKWELL\] mark quality ([a-z]*) ([0-9]*) ([0-9]*) ([0-9]*) ([0-9]*)$/.exec(line);
    return m === null ? [] : [{ level: m[1], x: Number(m[2]), y: Number(m[3]), width: Number(m[4]), height: Number(m[5]), text: line }];
  });
  for (const level of LEVELS) {
    assert.ok(
      buttons.some((b) => b.level === level && b.width > 0 && b.height > 0),
      `no usable mark of the ${level} button: ${shell.linesStarting(`[SOAKWELL] mark quality ${level}`).join(' | ')}`,
    );
  }
  return buttons;
}

/** The bench build started with its switches `query`, once it has shown its window and marked its QUALITY buttons. */
async function startMarkedBench(kase, name, query) {
  const shell = kase.launch(BENCH, name, { SOAKWELL_BENCH_QUERY: query });
  await shell.shown(TITLE);
  const buttons = await readButtonMarks(shell);
  return { shell, buttons, first: shell.linesStarting(QUALITY_PREFIX)[0] };
}

/** The levels whose QUALITY button is drawn as chosen (gold), judged inside each pill, clear of its rounded ends and border. */
async function chipMarks(file, buttons) {
  const marked = [];
  for (const { level, x, y, width, height } of buttons) {
    const [r, , b] = await meanRgb(file, { x: x + 6, y: y + 3, width: width - 12, height: height - 6 });
    if (r > 140 && r - b > 60) marked.push(level);
  }
  return marked.join(' ') || 'none';
}

/** The chip marks UHIGH and the mirror reflects the room instead of showing its black glass. */
async function expectUhighShown(kase, shell, name, buttons) {
  return pollPictures(kase, shell, name, async (file) => {
    const marked = await chipMarks(file, buttons);
    const mirror = await meanRgb(file, MIRROR_BOX);
    // Polled: the frame-rate watch may lower the profile meanwhile, which rebuilds every shader before
    // the next frame is shown.
    return { marked, mirror: mirror.join(','), done: marked === 'uhigh' && mirror[0] + mirror[1] + mirror[2] > 90 };
  }, {
    ended: 'the shell ended before showing UHIGH',
    failure: (last) => `the QUALITY chip marks '${last?.marked ?? ''}' (expected uhigh), mirror ${last?.mirror ?? 'unseen'}`,
  });
}

/** The first quality line of a run, awaited. */
async function firstQualityLine(shell, missing) {
  const first = await shell.firstQualityLine(ROOM_MS);
  assert.ok(first !== undefined, missing);
  return first;
}

/**
 * Starts the product on the storage left by the previous run and expects UHIGH applied first, marked on
 * the chip and reflected in the mirror.
 */
async function restartOnStoredUhigh(kase, name, buttons) {
  const shell = kase.launch(PRODUCT, 'restart');
  await shell.shown(TITLE);
  // The frame-rate watch may lower the profile afterwards on this slow display, so only the first line counts.
  const first = await firstQualityLine(shell, 'no quality line after the restart');
  assert.equal(first, PROFILE_LINES.uhigh, `first quality line after the restart: '${first}' (expected '${PROFILE_LINES.uhigh}')`);
  await waitForRoom(kase, shell, name);
  const { mirror } = await expectUhighShown(kase, shell, name, buttons);
  console.log(`run 2: ${shell.linesStarting(QUALITY_PREFIX).join('|')}; chip marks uhigh, mirror ${mirror}`);
  return shell;
}

/**
 * One press in the middle of the level's QUALITY button, as the bench build marked it, then waits for
 * the quality line of the level's profile. CSS pixels are window pixels at scale 1. The page takes the
 * press between two frames, which may be minutes apart under software GL.
 */
async function pressLevel(kase, shell, buttons, level) {
  const { x, y, width, height } = buttons.find((b) => b.level === level);
  const expected = PROFILE_LINES[level];
  const before = shell.linesStarting(QUALITY_PREFIX).length;
  const point = { x: x + Math.floor(width / 2), y: y + Math.floor(height / 2) };
  await clickInWindow(kase.display.env, shell.window, point, kase.within(30_000)).catch(() => {
    throw new Error(`xdotool could not press ${level.toUpperCase()}`);
  });
  const limit = kase.within(ROOM_MS);
  const deadline = Date.now() + limit;
  while (!shell.linesStarting(QUALITY_PREFIX).slice(before).includes(expected)) {
    assert.ok(
      Date.now() < deadline,
      `pressing ${level.toUpperCase()} at ${point.x},${point.y} applied no '${expected}' within ${limit / 1000} s`,
    );
    assert.ok(shell.alive(), `the shell ended after the press on ${level.toUpperCase()}`);
    await delay(100);
  }
}

windowTest('window: title, inner size, icon, the room, minimum and portrait sizes, a close request, quality lines alone', async (kase) => {
  await kase.useX();
  const { env } = kase.display;
  const shell = kase.launch(PRODUCT, 'product');
  const id = await shell.shown(TITLE);
  let size = await innerSize(env, id);
  assert.equal(size, sizeText(PAGE_SIZE), `inner size ${size} (expected ${sizeText(PAGE_SIZE)})`);
  // Run from the build folder, nothing is installed: the icon can only come from the executable.
  assert.ok(await hasIcon(env, id), 'the window has no icon');
  await waitForRoom(kase, shell, 'window');

  const resized = async (width, height) => {
    await resizeWindow(env, id, width, height);
    await delay(1000);
    return innerSize(env, id);
  };
  size = await resized(200, 300);
  assert.equal(size, sizeText(MIN_SIZE), `shrinking to 200x300 gave ${size} (expected to stop at ${sizeText(MIN_SIZE)})`);
  size = await resized(420, 900);
  assert.equal(size, '420x900', `resizing to portrait 420x900 gave ${size}`);

  await shell.close();
  expectOnlyQualityLines(shell);
});

windowTest('wayland_window: title, page size and minimum size from the protocol, the room, SIGTERM, quality lines alone', async (kase) => {
  await kase.useWayland();
  // The stand-in page reports its own size; it runs in the same shell as the product.
  const fixture = kase.launch(FIXTURE, 'fixture');
  await fixture.shown(TITLE);
  assert.ok(await fixture.waitForText('err', '[fixture] still at', 180_000), 'the stand-in page did not finish');
  const page = sizeText(PAGE_SIZE);
  assert.equal(pageReport(fixture), page, `the page reports its size as '${pageReport(fixture)}' (expected ${page})`);
  // Under Wayland GTK draws the title bar itself, inside the window's geometry; what the geometry holds
  // beyond the page is the decoration, and the minimum size must leave the page its own minimum.
  const [, , gw, gh] = fixture.requests.last('set_window_geometry');
  const min = fixture.requests.last('set_min_size');
  const max = fixture.requests.last('set_max_size');
  assert.deepEqual(
    min,
    [MIN_SIZE.width + gw - PAGE_SIZE.width, MIN_SIZE.height + gh - PAGE_SIZE.height],
    `minimum size '${min}' for a window of ${gw}x${gh} around a ${page} page (expected the page's minimum ${sizeText(MIN_SIZE)} plus the decoration)`,
  );
  assert.deepEqual(max, [0, 0], `maximum size '${max}' (expected none, 0 0)`);
  console.log(`page ${page} in a window geometry of ${gw}x${gh}, minimum size ${min.join('x')}`);
  await fixture.endBySigterm();

  const shell = kase.launch(PRODUCT, 'product');
  await shell.shown(TITLE);
  await waitForRoom(kase, shell, 'wayland_window');
  await shell.endBySigterm();
  expectOnlyQualityLines(shell);
});

windowTest('page: what the web view allows the page, where its console lines go, the web process tuning, no inspector socket', async (kase) => {
  await kase.useX();
  // The shell tunes the web process's allocator unless the user tuned it: run 2 brings its own.
  const tunables = {
    1: 'glibc.malloc.mmap_threshold=131072:glibc.malloc.trim_threshold=16777216',
    2: 'glibc.malloc.arena_max=2',
  };
  // Run 1 is started with WebKit's inspector variables set, as a user's environment may carry them: the
  // shell must open no socket on them (only the driver, starting the drivable build, gets one).
  const inspector = await freePort();
  const http = await freePort();
  // Run 1 has no sound server to reach, as on a machine without one: the shell leaves GStreamer's ALSA
  // sinks out (where the machine has no card either), and ALSA prints nothing at the page's first sound.
  // Run 2 names a server: the sinks are the user's to choose.
  const runtime = join(kase.work, 'runtime');
  mkdirSync(runtime, { recursive: true });
  const ranks = { 1: machineSoundOutput() ? 'unset' : 'alsasink:NONE,openalsink:NONE', 2: 'unset' };
  for (const n of [1, 2]) {
    const vars =
      n === 1
        ? {
            WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}`,
            WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${http}`,
            PULSE_SERVER: '',
            XDG_RUNTIME_DIR: runtime,
          }
        : { GLIBC_TUNABLES: tunables[2], PULSE_SERVER: `unix:${join(kase.work, 'no-server')}` };
    const shell = kase.launch(FIXTURE, `page${n}`, vars);
    await shell.shown(TITLE);
    assert.ok(await shell.waitForText('any', '[fixture] still at', 180_000), 'the stand-in page did not finish');
    if (n === 1) {
      const { stdout: listening } = await run('ss', ['-ltnpH', `( sport = :${inspector} or sport = :${http} )`]);
      assert.equal(listening, '', `started with WEBKIT_INSPECTOR_SERVER set, the shell listens: ${listening}`);
    }
    const web = webTunables(shell);
    assert.equal(web, tunables[n], `run ${n}: the web process started with GLIBC_TUNABLES '${web}' (expected '${tunables[n]}')`);
    const featureRanks = webFeatureRanks(shell);
    assert.equal(
      featureRanks,
      ranks[n],
      `run ${n}: the web process started with GST_PLUGIN_FEATURE_RANK '${featureRanks}' (expected '${ranks[n]}')`,
    );
    // The page's own lines are no output of the program: they belong on standard error.
    assert.ok(!shell.has('out', '[fixture]'), "the page's own console lines reached standard output");
    const expectErr = (text) => assert.ok(shell.has('err', text), `missing on standard error: ${text}`);
    expectErr('[fixture] module script ran');
    expectErr('[fixture] policy refused script-src');
    assert.ok(!shell.has('any', '[fixture] inline script ran'), 'the inline script ran despite the policy');
    expectErr('[fixture] fetch audio/jacuzzi-ambience.mp3 200 audio/mpeg 2385');
    expectErr('[fixture] fetch no/such/file.js 200 text/html; charset=utf-8');
    expectErr('[fixture] webgl2 yes');
    assert.ok(
      shell.err.some(({ line }) => /\[fixture\] audio decoded [0-9]+ Hz, context running/.test(line)),
      'the ambience did not decode, or audio did not start without a gesture',
    );
    const alsa = shell.err.filter(({ line }) => line.startsWith('ALSA lib')).map(({ line }) => line);
    if (ranks[n] !== 'unset') {
      assert.deepEqual(alsa.slice(0, 2), [], `run ${n}: ALSA's lines on standard error with nowhere to play`);
    }
    expectErr('[fixture] still at soakwell://app/index.html');
    const page = sizeText(PAGE_SIZE);
    assert.equal(pageReport(shell), page, `the page reports its size as '${pageReport(shell)}' (expected ${page})`);
    // Storage lives in the identifier's folder and survives the restart.
    expectErr(`[fixture] launches ${n}`);
    assert.ok(existsSync(join(kase.work, 'data', STORAGE_FOLDER)), 'no storage folder named by the application identifier');
    await shell.close();
    // The page's quality line alone reaches standard output, as the line's whole text; its mark is dropped.
    const out = shell.out.map(({ line }) => line);
    assert.deepEqual(
      out,
      ['[SOAKWELL] quality level 9 (fixture)'],
      `standard output is not the page's quality line alone: ${out.slice(0, 5).join(' | ')}`,
    );
    assert.ok(!shell.has('err', '[SOAKWELL] mark fixture'), "the page's mark reached standard error");
  }
});

windowTest('quality_restart: UHIGH pressed on the chip is stored; the restart applies it first, marks it and shows the mirror', async (kase) => {
  requireBench();
  await kase.useX();
  // Run 1: the bench build on fresh storage, which marks where each QUALITY button is once the room is
  // drawn. It holds the profile to the level's own, so that the frame-rate watch does not rebuild every
  // shader while the press is awaited.
  const { shell: choose, buttons, first } = await startMarkedBench(kase, 'choose', 'hold');
  assert.equal(first, PROFILE_LINES.medium, `first quality line on fresh storage: '${first}' (expected '${PROFILE_LINES.medium}')`);
  await pressLevel(kase, choose, buttons, 'uhigh');
  // The level is stored before its profile is applied, so the line says the choice is stored. How the
  // chip and the mirror show it is checked after the restart, where it proves what was stored.
  console.log(`run 1: ${choose.linesStarting(QUALITY_PREFIX).join('|')}`);
  await choose.close();

  // Run 2: the product on the same storage (the bench build shares the product's identifier).
  const shell = await restartOnStoredUhigh(kase, 'quality_restart', buttons);
  await shell.close();
  expectOnlyQualityLines(shell);
});

// Each run presses a level whose profile differs from the one it started at and is ended at once, as
// soon as that profile's line is out: by the window manager's close request, or by SIGTERM or SIGHUP to
// the whole process group. WebKit writes the page's storage lazily, so this is a race, run twice each
// way; every next start must begin at the level pressed.
windowTest('level_kept: a level pressed and the run ended at once (close, SIGTERM, SIGHUP), twice each, is where the next start begins', async (kase) => {
  requireBench();
  await kase.useX();
  const steps = [
    ['low', 'SIGHUP'],
    ['high', 'SIGTERM'],
    ['medium', 'close'],
    ['low', 'SIGTERM'],
    ['high', 'close'],
    ['medium', 'SIGHUP'],
  ];
  let expected = PROFILE_LINES.medium;
  for (const [i, [level, how]] of steps.entries()) {
    const n = i + 1;
    // The watch is held, so that the only profile changes are the level's own.
    const { shell, buttons, first } = await startMarkedBench(kase, `kept${n}`, 'hold');
    assert.equal(first, expected, `run ${n} began with '${first}' (expected '${expected}': the level run ${n - 1} stored)`);
    await pressLevel(kase, shell, buttons, level);
    if (how === 'close') {
      await shell.close(`a close request right after pressing ${level.toUpperCase()}`);
    } else {
      // To the whole process group, as a session ending (TERM) or a terminal closing (HUP) sends it.
      await shell.endGroup(how, `${how} to the process group right after pressing ${level.toUpperCase()}`);
    }
    console.log(`run ${n}: began with '${first}', pressed ${level.toUpperCase()}, ended by ${how}`);
    expected = PROFILE_LINES[level];
  }
  const last = kase.launch(PRODUCT, 'kept-last');
  await last.shown(TITLE);
  const first = await firstQualityLine(last, 'no quality line in the last run');
  assert.equal(first, expected, `the last run began with '${first}' (expected '${expected}': the level run ${steps.length} stored)`);
  await last.close();
});

// With no pointer to press the chip under weston's headless back-end, the bench build's level switch
// writes UHIGH to the storage folder; the product restarted on it must apply it first, mark it on the chip
// and show the mirror's reflection. What a press stores, and that it survives the end of the run, is
// level_kept's (X11).
windowTest('wayland_stored_level: UHIGH written to storage under Wayland is what the product restarts at', async (kase) => {
  requireBench();
  await kase.useWayland();
  // The marks also say where the chip's buttons are, which the restart's check of the chip reads.
  const { shell: store, buttons, first } = await startMarkedBench(kase, 'store', 'level=uhigh&hold');
  assert.equal(first, PROFILE_LINES.uhigh, `first quality line with UHIGH written: '${first}' (expected '${PROFILE_LINES.uhigh}')`);
  await store.endBySigterm();

  const shell = await restartOnStoredUhigh(kase, 'wayland_stored_level', buttons);
  await shell.endBySigterm();
  expectOnlyQualityLines(shell);
});

test('no_display: without a display the shell reports the failure and exits non-zero', async () => {
  const work = scratchFolder('no-display');
  try {
    const env = { ...process.env, XDG_RUNTIME_DIR: work, XDG_DATA_HOME: join(work, 'data'), XDG_CACHE_HOME: join(work, 'cache') };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const { code, signal, err } = await new Promise((resolve) => {
      const child = spawn(PRODUCT, [], { env, stdio: ['ignore', 'ignore', 'pipe'], timeout: 60_000 });
      let text = '';
      child.stderr.on('data', (chunk) => (text += chunk));
      child.once('close', (c, s) => resolve({ code: c, signal: s, err: text }));
    });
    assert.ok(code !== 0 && signal === null, `exit status ${code ?? `by ${signal}`} without a display (expected a failure status)`);
    assert.match(err, /^error while running SOAKWELL/m, `standard error was: ${err}`);
    console.log(`no_display (status ${code}: ${err.split('\n')[0]})`);
  } finally {
    removeFolder(work);
  }
});

function requireBench() {
  try {
    accessSync(BENCH, constants.X_OK);
  } catch {
    assert.fail(`the bench build soakwell-bench is missing ('${BENCH}'): build it with cmake --build build/shell`);
  }
}
