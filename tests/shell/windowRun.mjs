// The real-window tests' runs of the shell: a display (X11 on Xvfb with openbox, or Wayland on weston's
// headless back-end), of a test's own or shared by a whole file, and each start of the shell on it in a
// session of its own, its output kept, its first quality line awaited, and what its end must leave behind.
import assert from 'node:assert/strict';
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after } from 'node:test';
import { fileURLToPath } from 'node:url';
import { startWayland, startX } from '../support/display.mjs';
import { loadProduct, qualityPrefix } from '../support/product.mjs';
import { removeFolder, scratchFolder } from '../support/scratch.mjs';
import { appId } from '../support/shellWindow.mjs';
import { collectLines, delay, until } from '../support/wait.mjs';
import { exited, sessionProcesses, signal, start } from '../support/process.mjs';
import { requireTools } from '../support/tools.mjs';
import { X11_TOOLS, closeWindow, findWindow, windowPicture } from '../support/x11.mjs';
import { PROTOCOL_LINE, WAYLAND_TOOLS, pagePicture, requestLog, windowPosition } from '../support/wayland.mjs';

const built = (path) => fileURLToPath(new URL(`../../build/shell/${path}`, import.meta.url));
/** The builds under test; ctest names those of its own build folder. */
export const PRODUCT = process.env.SOAKWELL_PRODUCT ?? built('soakwell');
export const FIXTURE = process.env.SOAKWELL_FIXTURE ?? built('tests/shell/soakwell-fixture');
export const BENCH = process.env.SOAKWELL_BENCH ?? built('soakwell-bench');

/** WebKit's network process, which writes the page's storage, as the kernel names it. */
const NETWORK_PROCESS = 'WebKitNetworkPr';
/** The application identifier, which names the storage folder. */
export const STORAGE_FOLDER = appId();
/** The product's quality module (src/render/quality.ts): its levels, profiles and quality lines. */
export const [QUALITY] = await loadProduct('src/render/quality.ts');
/** What each of the product's quality lines on standard output begins with. */
export const QUALITY_PREFIX = qualityPrefix(QUALITY);
/** Software GL: the room takes from seconds to minutes to build on a busy machine. */
const FIRST_PROFILE_MS = 600_000;

/**
 * A display and the runs of the shell on it. WebKit's processes block SIGTERM: whatever a run left
 * behind is ended outright at close(), or when the test runner itself is ending.
 */
class Runs {
  constructor() {
    this.display = null;
    this.backend = null;
    this.work = null;
    this.runs = [];
    this.killRuns = () => {
      for (const run of this.runs) signal(-run.pid, 'SIGKILL');
    };
    process.once('exit', this.killRuns);
  }

  /** `ms`, or less where a deadline is nearer. */
  within(ms) {
    return ms;
  }

  /** Starts `executable` (after `wrapper`, a command line that ends by running it) with `env`, in `cwd`. */
  start(executable, { env, name = 'shell', wrapper = [], cwd } = {}) {
    const run = new ShellRun(this, executable, { env, name, wrapper, cwd });
    this.runs.push(run);
    return run;
  }

  async close() {
    this.killRuns();
    process.removeListener('exit', this.killRuns);
    await this.display?.close();
  }
}

/**
 * One X display for the calling test file, started at its first use and ended after the file's last
 * test, and its runs, each awaited to the page's first quality profile.
 */
export function fileRuns() {
  const runs = new Runs();
  let display = null;
  const x11 = () => {
    display ??= startX().then((started) => {
      runs.display = started;
      runs.backend = 'x11';
      return started;
    });
    return display;
  };
  after(async () => {
    if (display !== null) await display;
    await runs.close();
  });
  return {
    /** The environment of a run: the display's, with HOME and the base folders as given (null unsets). */
    async env(vars) {
      const env = { ...(await x11()).env };
      for (const name of ['XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_RUNTIME_DIR', 'SOAKWELL_BENCH_QUERY']) delete env[name];
      for (const [name, value] of Object.entries(vars)) {
        if (value === null) delete env[name];
        else env[name] = value;
      }
      return env;
    },

    /** Starts `program` (the product unless given) with `env`; the run, its exit awaited with `ended(ms)`. */
    start(env, { program = PRODUCT, cwd, wrapper } = {}) {
      return runs.start(program, { env, cwd, wrapper });
    },

    /**
     * Starts `program` (the product unless given) and resolves once the page has applied its first
     * quality profile, with the run and `profile`, the number of the profile it started at. stop() asks
     * it to stop (SIGTERM, a close request) and resolves with its exit.
     */
    async launch(env, options) {
      const run = this.start(env, options);
      const line = await run.firstQualityLine(FIRST_PROFILE_MS);
      if (line === undefined) {
        const why = run.alive() ? `timed out waiting for a line "${QUALITY_PREFIX}"` : `the process ended before a line "${QUALITY_PREFIX}"`;
        const status = await Promise.race([run.exit, delay(100).then(() => null)]);
        if (status === null) await run.stop();
        throw new Error(`${why}; exit ${JSON.stringify(status && exitStatus(status))}; standard error:\n${run.stderr()}`);
      }
      run.profile = Number(line.slice(QUALITY_PREFIX.length).split(' ')[0]);
      return run;
    },

    /** Runs to its first quality profile and stops; resolves with the run once it has ended cleanly. */
    async once(env, options) {
      const run = await this.launch(env, options);
      const status = await run.stop();
      assert.deepEqual(status, { code: 0, signal: null }, `the run did not end cleanly:\n${run.stderr()}`);
      return run;
    },
  };
}

/**
 * One test's display, folder and runs. `seconds` is the test's time limit (ctest's timeout): every wait
 * ends a minute before it, so that a slow failure still reports its message and keeps its picture.
 */
export class WindowCase extends Runs {
  constructor(seconds) {
    super();
    this.deadline = Date.now() + (seconds - 60) * 1000;
    this.work = scratchFolder('window');
  }

  /** `ms`, cut to the whole seconds left before the test's deadline (at least one). */
  within(ms) {
    const left = Math.floor((this.deadline - Date.now()) / 1000) * 1000;
    return left < ms ? Math.max(left, 1000) : ms;
  }

  async useX() {
    requireTools({ ...X11_TOOLS, convert: 'imagemagick' });
    this.display = await startX();
    this.backend = 'x11';
  }

  async useWayland() {
    requireTools(WAYLAND_TOOLS);
    this.display = await startWayland();
    this.backend = 'wayland';
  }

  /** Starts `executable` with the case's storage folders and `vars`; the case's last run is its `run`. */
  launch(executable, name, vars = {}) {
    // Software GL for the test display only; the product leaves GL selection to the system.
    const env = {
      ...this.display.env,
      XDG_DATA_HOME: join(this.work, 'data'),
      XDG_CACHE_HOME: join(this.work, 'cache'),
      LIBGL_ALWAYS_SOFTWARE: '1',
      // Under Wayland the client's side of the protocol, on its standard error: the title, sizes and
      // geometry it asks for.
      ...(this.backend === 'wayland' ? { GDK_BACKEND: 'wayland', WAYLAND_DEBUG: 'client' } : { GDK_BACKEND: 'x11' }),
      ...vars,
    };
    return this.start(executable, { env, name });
  }

  /** The last run's output, for a failure's message. */
  report() {
    const run = this.runs.at(-1);
    if (run === undefined) return '';
    const tail = (lines) => lines.slice(-30).map(({ line }) => line).join('\n');
    return `\n--- ${run.name}: shell stdout\n${tail(run.out)}\n--- ${run.name}: shell stderr\n${tail(run.err)}`;
  }

  async close() {
    await super.close();
    removeFolder(this.work);
  }
}

/**
 * One start of the shell, in a session and process group of its own as a desktop session or a terminal
 * starts a program: a signal can then reach the shell and every process it started, and nothing else.
 */
class ShellRun {
  constructor(place, executable, { env, name, wrapper, cwd }) {
    this.place = place;
    this.name = name;
    const [command, ...args] = [...wrapper, executable];
    this.child = start(command, args, { session: true, env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    this.pid = this.child.pid;
    this.window = null;
    this.out = collectLines(this.child.stdout);
    // The protocol's lines are many; only the last request of each name is kept.
    this.requests = requestLog();
    this.err = collectLines(this.child.stderr, {
      divert: (line) => PROTOCOL_LINE.test(line) && (this.requests.take(line), true),
    });
    // WebKit's helpers inherit the pipes: both end once the whole run has.
    const ended = (stream) => new Promise((resolve) => stream.once('close', resolve));
    this.outputEnded = Promise.all([ended(this.child.stdout), ended(this.child.stderr)]);
    // What still runs in the session is looked at the moment the shell has ended.
    this.exit = new Promise((resolve) => {
      this.child.once('exit', (code, sig) => resolve({ code, signal: sig, at: Date.now(), left: this.processes() }));
    });
  }

  alive() {
    return this.child.exitCode === null && this.child.signalCode === null;
  }

  /** The processes of the run that have not ended, as { pid, name }: WebKit's stay in the shell's session. */
  processes() {
    return sessionProcesses(this.pid);
  }

  /** Whether a line of standard output ('out'), standard error ('err') or either ('any') contains `text`. */
  has(where, text) {
    const streams = where === 'any' ? [this.out, this.err] : [this[where]];
    return streams.some((lines) => lines.some(({ line }) => line.includes(text)));
  }

  /** Waits for `text` on `where` (as `has`); false after `ms`, or once the shell has ended without it. */
  async waitForText(where, text, ms) {
    const deadline = Date.now() + this.place.within(ms);
    for (;;) {
      if (this.has(where, text)) return true;
      if (!this.alive() || Date.now() > deadline) {
        await delay(200);
        return this.has(where, text);
      }
      await delay(200);
    }
  }

  /** The lines of standard output beginning with `prefix`, in order. */
  linesStarting(prefix) {
    return this.out.map(({ line }) => line).filter((line) => line.startsWith(prefix));
  }

  /** The run's first quality line, once it is out; undefined after `ms`, or once the shell has ended without one. */
  async firstQualityLine(ms) {
    await this.waitForText('out', QUALITY_PREFIX, ms);
    return this.linesStarting(QUALITY_PREFIX)[0];
  }

  /** Standard error as one text, for a failure's message. */
  stderr() {
    return this.err.map(({ line }) => line).join('\n');
  }

  /** The run's exit, { code, signal }, once the shell has ended; fails after `ms`. */
  ended(ms) {
    return exited(this.child, ms);
  }

  /** Asks the shell to stop, as a session does (SIGTERM, a close request); resolves with its exit. */
  async stop() {
    signal(this.pid, 'SIGTERM');
    return this.ended(FIRST_PROFILE_MS + 60_000);
  }

  /** Waits for the shell's window, titled exactly `title`: its X11 id, or its place on weston's output. */
  async shown(title) {
    const ms = this.place.within(180_000);
    const alive = () => this.alive();
    if (this.place.backend === 'x11') {
      this.window = await findWindow(this.place.display.env, title, { ms, alive }).catch(() => {
        throw new Error(alive() ? `no visible window titled '${title}' within ${ms / 1000} s` : 'the shell ended before showing its window');
      });
      return this.window;
    }
    const position = () => windowPosition(this.place.display.env, this.pid, title);
    try {
      return await until(
        async () => {
          const found = await position();
          if (found === null && !alive()) throw new Error('the shell ended before showing its window');
          return found;
        },
        'the window',
        ms,
        { interval: 200 },
      );
    } catch (error) {
      if (!alive()) throw error;
      throw new Error(`weston shows no window titled '${title}' of the shell within ${ms / 1000} s`);
    }
  }

  /** A picture of the page alone, one pixel per CSS pixel, into `file`; false when none could be taken. */
  async pagePicture(file, title) {
    // The X11 window is the page: openbox draws the decoration outside it.
    if (!this.alive()) return false;
    const { env } = this.place.display;
    if (this.place.backend === 'x11') return windowPicture(env, this.window, file);
    const position = await windowPosition(env, this.pid, title);
    return pagePicture(env, join(this.place.work, 'shots'), position, this.requests.last('set_window_geometry'), file);
  }

  /**
   * WebKit's network process runs in the run's session, so that its absence from the session once the
   * shell has ended means that it ended. Asked before a run is ended.
   */
  expectNetworkProcess() {
    const left = this.processes();
    if (!left.some(({ name }) => name === NETWORK_PROCESS)) {
      throw new Error(`no ${NETWORK_PROCESS} among the run's processes: ${describe(left)}`);
    }
  }

  /** A normal close request, as the window's close button sends; expects exit status 0. */
  async close(after = 'closing the window') {
    this.expectNetworkProcess();
    await closeWindow(this.place.display.env, this.window);
    await this.expectCleanExit(after);
  }

  /**
   * Weston's headless back-end offers no way to ask for a close (no seat, so no close button or key can
   * be pressed, and nothing else sends xdg_toplevel.close), so the run is ended as a session ends it,
   * with SIGTERM, which the shell takes as a close request: exit status 0 expected.
   */
  async endBySigterm() {
    this.expectNetworkProcess();
    signal(this.pid, 'SIGTERM');
    await this.expectCleanExit('SIGTERM, a close request');
  }

  /** SIGTERM or SIGHUP to the whole process group, as a session ending or a terminal closing sends it. */
  async endGroup(name, after) {
    this.expectNetworkProcess();
    signal(-this.pid, name);
    await this.expectCleanExit(after);
  }

  /**
   * The shell ends within 60 s, with exit status 0, and leaves nothing behind. WebKit's processes block
   * SIGTERM, so one left running would go on as an orphan, writing the page's storage while the next run
   * starts on it: the network process, which writes it, must have ended when the shell ends (the shell
   * waits for it), nothing may write the storage folder after that, and the rest of the run (the web
   * process and its sandbox) ends soon after.
   */
  async expectCleanExit(after) {
    let limit = this.place.within(60_000);
    const ended = await Promise.race([this.exit, bound(limit).then(() => null)]);
    if (ended === null) throw new Error(`the shell is still running ${limit / 1000} s after ${after}`);
    if (ended.left.some(({ name }) => name === NETWORK_PROCESS)) {
      throw new Error(
        `WebKit's network process was still running when the shell ended after ${after}, so the page's storage may not be written yet: ${describe(ended.left)}`,
      );
    }
    limit = this.place.within(60_000);
    const deadline = Date.now() + limit;
    let left = this.processes();
    while (left.length > 0 && Date.now() < deadline) {
      await delay(200);
      left = this.processes();
    }
    if (left.length > 0) {
      throw new Error(`${limit / 1000} s after the shell ended (${after}), its run still has processes: ${describe(left)}`);
    }
    // An orphan that wrote and ended in the moment before the look above left its mark here.
    const written = filesWrittenAfter(join(this.place.work, 'data'), ended.at);
    if (written.length > 0) throw new Error(`written to the storage folder after the shell ended (${after}): ${written.join(' ')}`);
    // Every writer of the pipes is gone, so the last of the output is on its way.
    await Promise.race([this.outputEnded, bound(this.place.within(10_000))]);
    if (ended.code !== 0) {
      throw new Error(`exit status ${ended.code ?? `by ${ended.signal}`} after ${after} (expected 0)`);
    }
  }
}

/** A delay that keeps no test runner waiting once the race it bounds is decided. */
const bound = (ms) => new Promise((resolve) => setTimeout(resolve, ms).unref());

const exitStatus = ({ code, signal: sig }) => ({ code, signal: sig });

const describe = (processes) => processes.map(({ pid, name }) => `${pid} ${name}`).join(' ');

/** The files under `folder` (relative paths) last modified after `time` (ms since the epoch). */
function filesWrittenAfter(folder, time, prefix = '') {
  let entries = [];
  try {
    entries = readdirSync(join(folder, prefix), { withFileTypes: true });
  } catch {
    return [];
  }
  return entries.flatMap((entry) => {
    const path = join(prefix, entry.name);
    if (entry.isDirectory()) return filesWrittenAfter(folder, time, path);
    if (!entry.isFile()) return [];
    try {
      return statSync(join(folder, path)).mtimeMs > time ? [path] : [];
    } catch {
      return [];
    }
  });
}
