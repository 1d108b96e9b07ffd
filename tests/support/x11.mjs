// A window on an X display, read and handled as the window system's own tools do: found by its title,
// measured, pictured, resized, closed and pressed, each through the display's `env`.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { until } from './wait.mjs';

const run = promisify(execFile);

/** The tools these need, by Debian package, for requireTools. */
export const X11_TOOLS = {
  xdotool: 'xdotool',
  xwininfo: 'x11-utils',
  xprop: 'x11-utils',
  wmctrl: 'wmctrl',
  import: 'imagemagick',
};

/**
 * The id of the visible window titled exactly `title`; fails after `ms`, or at once once `alive()` says
 * the program that should show it has ended.
 */
export function findWindow(env, title, { ms, alive = () => true }) {
  const anchored = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
  return until(
    async () => {
      const id = await run('xdotool', ['search', '--onlyvisible', '--name', anchored], { env }).then(
        ({ stdout }) => stdout.trim().split('\n')[0],
        () => '',
      );
      if (id !== '') return id;
      if (!alive()) throw new Error('the program ended before showing its window');
      return undefined;
    },
    `a visible window titled '${title}'`,
    ms,
    { interval: 100 },
  );
}

/** The window's inner size (without the window manager's decoration) as "<width>x<height>". */
export async function innerSize(env, id) {
  const { stdout } = await run('xwininfo', ['-id', id], { env });
  const field = (name) => stdout.match(new RegExp(`${name}:\\s*(\\d+)`))?.[1];
  return `${field('Width')}x${field('Height')}`;
}

/** Whether the window carries an icon of its own (_NET_WM_ICON). */
export async function hasIcon(env, id) {
  const { stdout } = await run('xprop', ['-id', id, '_NET_WM_ICON'], { env }).catch(() => ({ stdout: '' }));
  return stdout.includes('Icon (');
}

/** Asks for the window's size, as a user dragging its corner does; the window manager may refuse. */
export async function resizeWindow(env, id, width, height) {
  await run('xdotool', ['windowsize', id, String(width), String(height)], { env });
}

/** A normal close request, as the window's close button sends it. */
export async function closeWindow(env, id) {
  await run('wmctrl', ['-i', '-c', id], { env });
}

/**
 * A PNG of the window's contents, one pixel per window pixel; false when it cannot be taken. Never
 * asked of a window that is gone: import would then wait for a window to be clicked instead.
 */
export function windowPicture(env, id, file) {
  return run('import', ['-window', id, file], { env, timeout: 30_000 }).then(
    () => true,
    () => false,
  );
}

/** One press of the first button at window pixel { x, y }, the pointer moved there first; fails after `ms`. */
export async function clickInWindow(env, id, { x, y }, ms) {
  await run('xdotool', ['mousemove', '--sync', '--window', id, String(x), String(y), 'click', '1'], { env, timeout: ms });
}
