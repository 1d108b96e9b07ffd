// The real-window tests' runs of the shell: a display of the test's own (X11 on Xvfb with openbox, or
// Wayland on weston's headless back-end), and each start of the shell on it in a session of its own with
// its storage under the test's folder, its output kept, and what its end must leave behind.
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startWayland, startX } from '../support/display.mjs';
import { removeFolder, scratchFolder } from '../support/scratch.mjs';
import { collectLines, delay, until } from '../support/wait.mjs';
import { sessionProcesses, signal, start } from '../support/process.mjs';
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
export const STORAGE_FOLDER = 'com.quillbrookworks.soakwell';

/**
 * One test's display, folder and runs. `seconds` is the test's time limit (ctest's timeout): every wait
 * ends a minute before it, so that a slow failure still reports its message and keeps its picture.
 */
export class WindowCase {
  constructor(seconds) {
    this.deadline = Date.now() + (seconds - 60) * 1000;
    this.work = scratchFolder('window');
    this.display = null;
    this.backend = null;
    this.runs = [];
    // WebKit's processes block SIGTERM: whatever a run left behind is ended outright, even when the
    // test runner itself is ending.
    this.killRuns = () => {
      for (const run of this.runs) signal(-run.pid, 'SIGKILL');
    };
    process.once('exit', this.killRuns);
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
    const run = new ShellRun(this, executable, name, vars);
    this.runs.push(run);
    return run;
  }

  /** The last run's output, for a failure's message. */
  report() {
    const run = this.runs.at(-1);
    if (run === undefined) return '';
    const tail = (lines) => lines.slice(-30).map(({ line }) => line).join('\n');
    return `\n--- ${run.name}: shell stdout\n${tail(run.out)}\n--- ${run.name}: shell stderr\n${tail(run.err)}`;
  }

  async close() {
    this.killRuns();
    process.removeListener('exit', this.killRuns);
    await this.display?.close();
    removeFolder(this.work);
  }
}

/** Splits a stream into lines for `take`. */
function eachLine(stream, take) {
  let pending = '';
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => {
    const parts = (pending + chunk).split('\n');
    pending = parts.pop();
    for (const line of parts) take(line);
  });
  stream.on('end', () => {
    if (pending !== '') take(pending);
  });
}

/**
 * One start of the shell, in a session and process group of its own as a desktop session or a terminal
 * starts a program: a signal can then reach the shell and every process it started, and nothing else.
 * Software GL for the test display only; the product leaves GL selection to the system.
 */
class ShellRun {
  constructor(kase, executable, name, vars) {
    this.kase = kase;
    this.name = name;
    const env = {
      ...kase.display.env,
      XDG_DATA_HOME: join(kase.work, 'data'),
      XDG_CACHE_HOME: join(kase.work, 'cache'),
      LIBGL_ALWAYS_SOFTWARE: '1',
      // Under Wayland the client's side of the protocol, on its standard error: the title, sizes and
      // geometry it asks for.
      ...(kase.backend === 'wayland' ? { GDK_BACKEND: 'wayland', WAYLAND_DEBUG: 'client' } : { GDK_BACKEND: 'x11' }),
      ...vars,
    };
    this.child = start(executable, [], { session: true, env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.pid = this.child.pid;
    this.window = null;
    this.out = collectLines(this.child.stdout);
    // The protocol's lines are many; only the last request of each name is kept.
    this.err = [];
    this.requests = requestLog();
    eachLine(this.child.stderr, (line) => {
      if (PROTOCOL_LINE.test(line)) this.requests.take(line);
      else this.err.push({ at: Date.now(), line });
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
    const deadline = Date.now() + this.kase.within(ms);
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

  /** Waits for the shell's window, titled exactly `title`: its X11 id, or its place on weston's output. */
  async shown(title) {
    const ms = this.kase.within(180_000);
    const alive = () => this.alive();
    if (this.kase.backend === 'x11') {
      this.window = await findWindow(this.kase.display.env, title, { ms, alive }).catch(() => {
        throw new Error(alive() ? `no visible window titled '${title}' within ${ms / 1000} s` : 'the shell ended before showing its window');
      });
      return this.window;
    }
    const position = () => windowPosition(this.kase.display.env, this.pid, title);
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
    const { env } = this.kase.display;
    if (this.kase.backend === 'x11') return windowPicture(env, this.window, file);
    const position = await windowPosition(env, this.pid, title);
    return pagePicture(env, join(this.kase.work, 'shots'), position, this.requests.last('set_window_geometry'), file);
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
    await closeWindow(this.kase.display.env, this.window);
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
    let limit = this.kase.within(60_000);
    const ended = await Promise.race([this.exit, bound(limit).then(() => null)]);
    if (ended === null) throw new Error(`the shell is still running ${limit / 1000} s after ${after}`);
    if (ended.left.some(({ name }) => name === NETWORK_PROCESS)) {
      throw new Error(
        `WebKit's network process was still running when the shell ended after ${after}, so the page's storage may not be written yet: ${describe(ended.left)}`,
      );
    }
    limit = this.kase.within(60_000);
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
    const written = filesWrittenAfter(join(this.kase.work, 'data'), ended.at);
    if (written.length > 0) throw new Error(`written to the storage folder after the shell ended (${after}): ${written.join(' ')}`);
    // Every writer of the pipes is gone, so the last of the output is on its way.
    await Promise.race([this.outputEnded, bound(this.kase.within(10_000))]);
    if (ended.code !== 0) {
      throw new Error(`exit status ${ended.code ?? `by ${ended.signal}`} after ${after} (expected 0)`);
    }
  }
}

/** A delay that keeps no test runner waiting once the race it bounds is decided. */
const bound = (ms) => new Promise((resolve) => setTimeout(resolve, ms).unref());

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
