// Runs of the shell for the real-window tests in this folder: one Xvfb display for the file, a run's
// environment, and a run started, awaited to its first quality profile and stopped.
import assert from 'node:assert/strict';
import { after } from 'node:test';
import { startX } from '../support/display.mjs';
import { exited, signal, start } from '../support/process.mjs';
import { collectLines, delay, untilLine } from '../support/wait.mjs';

export const PROGRAM = process.env.SOAKWELL_PROGRAM;
const QUALITY_PREFIX = '[SOAKWELL] quality level ';
/** Software GL: the room takes from seconds to minutes to build on a busy machine. */
const ROOM_MS = 600_000;

let display = null;
async function x11() {
  display ??= startX();
  return display;
}
after(async () => {
  if (display !== null) await (await display).close();
});

/** The environment of a run: the display's, with HOME and the base folders as given (null unsets). */
export async function runEnv(vars) {
  const env = { ...(await x11()).env };
  for (const name of ['XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_RUNTIME_DIR', 'SOAKWELL_BENCH_QUERY']) delete env[name];
  for (const [name, value] of Object.entries(vars)) {
    if (value === null) delete env[name];
    else env[name] = value;
  }
  return env;
}

/**
 * Starts `program` (the product unless given) and resolves once the page has applied its first quality
 * profile, with the run: its process, output lines, standard error, the profile it started at, and
 * stop(), which asks it to stop (SIGTERM, a close request) and resolves with its exit.
 */
export async function launch(env, { program = PROGRAM, cwd, wrapper = [] } = {}) {
  const command = wrapper.length > 0 ? wrapper[0] : program;
  const args = wrapper.length > 0 ? [...wrapper.slice(1), program] : [];
  const child = start(command, args, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  const out = collectLines(child.stdout);
  const err = collectLines(child.stderr);
  const ended = exited(child, ROOM_MS + 60_000);
  const alive = () => child.exitCode === null && child.signalCode === null;
  const run = {
    child,
    out,
    stderr: () => err.map(({ line }) => line).join('\n'),
    async stop() {
      signal(child.pid, 'SIGTERM');
      return ended;
    },
  };
  try {
    const { line } = await untilLine(out, QUALITY_PREFIX, ROOM_MS, { alive });
    run.profile = Number(line.slice(QUALITY_PREFIX.length).split(' ')[0]);
  } catch (error) {
    const status = await Promise.race([ended, delay(100).then(() => null)]);
    if (status === null) await run.stop();
    throw new Error(`${error.message}; exit ${JSON.stringify(status)}; standard error:\n${run.stderr()}`);
  }
  return run;
}

/** Runs to its first quality profile and stops; resolves with the run and its exit. */
export async function runOnce(env, options) {
  const run = await launch(env, options);
  const status = await run.stop();
  assert.deepEqual(status, { code: 0, signal: null }, `the run did not end cleanly:\n${run.stderr()}`);
  return run;
}

