// Displays of their own for the real window: an X server (Xvfb) with openbox as the window manager, as
// on a desktop, or weston's headless Wayland compositor. Each resolves once its display answers, with
// `env` (the caller's environment pointed at that display alone) and close(), which ends its
// processes and waits until they are gone.
import { execFile } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { endAll, running, start } from './process.mjs';
import { removeFolder, scratchFolder } from './scratch.mjs';
import { requireTools } from './tools.mjs';
import { until } from './wait.mjs';

const run = promisify(execFile);
/** Start-up waits are generous: the machine may be busy with other tests. */
const START_MS = 60_000;

/** The last of a child's standard error, for a failure's message. */
function keepTail(child) {
  const kept = { text: '' };
  child.stderr?.on('data', (chunk) => {
    kept.text = (kept.text + chunk).slice(-4000);
  });
  return kept;
}

/** Waits until `tool` (run with `args` in `env`) succeeds, failing at once with `child`'s last words if it ends. */
function untilAnswering(child, name, errors, [tool, ...args], env) {
  return until(
    () => {
      if (child.exitCode !== null) throw new Error(`${name} ended: ${errors.text}`);
      return run(tool, args, { env }).then(() => true, () => false);
    },
    `${name} to start`,
    START_MS,
  );
}

/**
 * An Xvfb screen of `width` × `height` (larger than the window it is for, so that nothing squeezes
 * it; a window at a scale factor needs that much more), its number chosen by the server through
 * -displayfd. With `windowManager` openbox enforces size hints and answers close requests; without it
 * (and with `blackRoot`) a window sits undecorated at 0,0 on black, as the benches grab it.
 */
export async function startX({ width = 1600, height = 1200, windowManager = true, blackRoot = false } = {}) {
  requireTools(windowManager ? { Xvfb: 'xvfb', openbox: 'openbox', wmctrl: 'wmctrl' } : { Xvfb: 'xvfb' });
  const args = ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'];
  if (blackRoot) args.push('-br');
  const xvfb = start('Xvfb', args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  const xvfbErr = keepTail(xvfb);
  const pids = [xvfb.pid];
  const close = async () => {
    await endAll(pids.filter(running));
  };
  try {
    let number = '';
    xvfb.stdio[3].on('data', (chunk) => {
      number += chunk;
    });
    const display = `:${await until(
      () => {
        if (xvfb.exitCode !== null) throw new Error(`Xvfb ended: ${xvfbErr.text}`);
        return number.includes('\n') && number.trim();
      },
      'Xvfb to start',
      START_MS,
    )}`;
    const env = { ...process.env, DISPLAY: display };
    delete env.WAYLAND_DISPLAY;
    if (windowManager) {
      const openbox = start('openbox', ['--sm-disable'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
      const openboxErr = keepTail(openbox);
      pids.push(openbox.pid);
      await untilAnswering(openbox, 'openbox', openboxErr, ['wmctrl', '-m'], env);
    }
    return { display, env, pids, close };
  } catch (error) {
    await close();
    throw error;
  }
}

/**
 * Weston's headless back-end at `width` × `height`, its output at `scale`, with the pixman renderer
 * (it draws nothing without one) and the debug protocol on (screenshots and the scene graph need it).
 * Its socket `socket` lives in a private XDG_RUNTIME_DIR; it has no seat, so nothing can give input.
 */
export async function startWayland({ width = 1600, height = 1200, scale = 1, socket = 'soakwell-test' } = {}) {
  requireTools({ weston: 'weston', 'weston-debug': 'weston' });
  const work = scratchFolder('wayland');
  const runtime = join(work, 'runtime');
  mkdirSync(runtime, { mode: 0o700 });
  const log = join(work, 'weston.log');
  const args = ['--backend=headless-backend.so', '--use-pixman', `--width=${width}`, `--height=${height}`];
  if (scale !== 1) args.push(`--scale=${scale}`);
  args.push('--idle-time=0', '--no-config', '--debug', `--socket=${socket}`, `--log=${log}`);
  const env = { ...process.env, XDG_RUNTIME_DIR: runtime, WAYLAND_DISPLAY: socket };
  delete env.DISPLAY;
  const weston = start('weston', args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  const westonErr = keepTail(weston);
  const close = async () => {
    await endAll([weston.pid].filter(running));
    removeFolder(work);
  };
  try {
    await untilAnswering(weston, 'weston', westonErr, ['weston-debug', '--list'], env);
    return { socket, runtime, log, env, pids: [weston.pid], close };
  } catch (error) {
    await close();
    throw error;
  }
}
