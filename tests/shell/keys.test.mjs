// The real window's own keys, under X11 with openbox as a desktop has it: Ctrl+Q and Ctrl+W close the
// window as its close button does (the run ends with status 0 and the quality level stays stored), and
// F11 turns full screen on and off (the window manager's _NET_WM_STATE says so).
//
//   node --test tests/shell/keys.test.mjs
// SOAKWELL_PROGRAM and SOAKWELL_BENCH_PROGRAM name the executables (ctest passes the built ones); by
// default they are build/shell's.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { after, before, describe, it } from 'node:test';
import { startX } from '../support/display.mjs';
import { endAll, exited, running, sessionProcesses, start } from '../support/process.mjs';
import { removeFolder, scratchFolder } from '../support/scratch.mjs';
import { requireTools } from '../support/tools.mjs';
import { collectLines, until, untilLine } from '../support/wait.mjs';

const run = promisify(execFile);
const built = (name) => fileURLToPath(new URL(`../../build/shell/${name}`, import.meta.url));
const PRODUCT = process.env.SOAKWELL_PROGRAM ?? built('soakwell');
const BENCH = process.env.SOAKWELL_BENCH_PROGRAM ?? built('soakwell-bench');
const TITLE = 'SOAKWELL — Soak Oversight Trainer';
/** The first quality line of a run at UHIGH, and at the default MEDIUM. */
const PROFILE_TOP = '[SOAKWELL] quality level 0 (';
const PROFILE_MEDIUM = '[SOAKWELL] quality level 2 (';
/** Software GL may take minutes to start the page on a busy machine. */
const START_MS = 600_000;
const EXIT_MS = 60_000;

describe("the window's keys", () => {
  let x = null;
  let work = null;
  const runs = [];

  before(async () => {
    requireTools({ xdotool: 'xdotool', xprop: 'x11-utils' });
    x = await startX({ width: 1600, height: 1200 });
    work = scratchFolder('keys');
    mkdirSync(join(work, 'data'), { recursive: true });
  });
  after(async () => {
    for (const child of runs) {
      const left = sessionProcesses(child.pid).map((p) => p.pid);
      await endAll([child.pid, ...left].filter(running));
    }
    await x?.close();
    if (work) removeFolder(work);
  });

  /** Starts an executable in a session of its own on the test's display and storage, its output kept. */
  function launch(executable, env = {}) {
    const child = start(executable, [], {
      session: true,
      env: { ...x.env, XDG_DATA_HOME: join(work, 'data'), XDG_CACHE_HOME: join(work, 'cache'), GDK_BACKEND: 'x11', ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    runs.push(child);
    const lines = collectLines(child.stdout);
    const errors = collectLines(child.stderr);
    const alive = () => child.exitCode === null && child.signalCode === null;
    return { child, lines, errors, alive };
  }

  const xdo = (...args) => run('xdotool', args.map(String), { env: x.env });

  /** The run's window, once mapped, with the input focus given to it as a click on it would. */
  async function windowOf(app) {
    const id = await until(
      () =>
        xdo('search', '--onlyvisible', '--name', `^${TITLE}$`).then(
          ({ stdout }) => stdout.trim().split('\n')[0] || false,
          () => false,
        ),
      'the window',
      START_MS,
    );
    assert.ok(app.alive(), 'the run is still going');
    await xdo('windowactivate', '--sync', id);
    return id;
  }

  /** Whether the window manager has the window full screen. */
  const fullScreen = async (id) => {
    const { stdout } = await run('xprop', ['-id', id, '_NET_WM_STATE'], { env: x.env });
    return stdout.includes('_NET_WM_STATE_FULLSCREEN');
  };

  /** Presses a key on the window and awaits the run's end: status 0, and nothing of it left running. */
  async function closesWith(app, id, key) {
    await xdo('key', key);
    const end = await exited(app.child, EXIT_MS);
    assert.deepEqual(end, { code: 0, signal: null }, `${key} ended the run: ${app.errors.map((l) => l.line).join('\n')}`);
    await until(() => sessionProcesses(app.child.pid).length === 0, 'every process of the run to end', 30_000);
  }

  it('closes the window with Ctrl+Q and with Ctrl+W, status 0, the quality level kept', async () => {
    // Run 1: the bench build stores UHIGH as it starts, as a QUALITY press would (it shares the
    // product's storage), and is closed with Ctrl+Q.
    const first = launch(BENCH, { SOAKWELL_BENCH_QUERY: 'level=uhigh&hold' });
    await untilLine(first.lines, PROFILE_TOP, START_MS, { alive: first.alive });
    await closesWith(first, await windowOf(first), 'ctrl+q');
    // Run 2: the product begins at the stored level, and Ctrl+W closes it.
    const second = launch(PRODUCT);
    const line = await untilLine(second.lines, (l) => l.startsWith('[SOAKWELL] quality level '), START_MS, { alive: second.alive });
    assert.ok(line.line.startsWith(PROFILE_TOP), `began at UHIGH, kept from the run Ctrl+Q closed: ${line.line}`);
    assert.ok(!line.line.startsWith(PROFILE_MEDIUM));
    await closesWith(second, await windowOf(second), 'ctrl+w');
  });

  it('turns full screen on and off with F11', async () => {
    const app = launch(PRODUCT);
    const id = await windowOf(app);
    assert.equal(await fullScreen(id), false, 'not full screen at the start');
    await xdo('key', 'F11');
    await until(() => fullScreen(id), 'the window to be full screen', 30_000);
    await xdo('key', 'F11');
    await until(async () => !(await fullScreen(id)), 'the window to leave full screen', 30_000);
    assert.ok(app.alive(), 'F11 closes nothing');
    await closesWith(app, id, 'ctrl+q');
  });
});
