// A client's window under weston, read from the compositor's debug protocol (its scene graph and its
// screenshots) and from the client's own side of the protocol (WAYLAND_DEBUG=client on its standard error).
import { execFile } from 'node:child_process';
import { mkdirSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

/** The tools these need, by Debian package, for requireTools. */
export const WAYLAND_TOOLS = {
  'weston-debug': 'weston',
  'weston-screenshooter': 'weston',
  convert: 'imagemagick',
};

/** A line libwayland writes for WAYLAND_DEBUG: "[<milliseconds>] " and the message. */
export const PROTOCOL_LINE = /^\[ *[0-9.]+\] /;
const REQUEST = /^\[ *[0-9.]+\]  -> [a-z0-9_]+@[0-9]+\.([a-z0-9_]+)\((.*)\)$/;

/**
 * The client's requests from its WAYLAND_DEBUG lines, the last of each name kept: `take(line)` reads
 * one line, `last(name)` gives that request's numbers (null before any).
 */
export function requestLog() {
  const last = new Map();
  return {
    take(line) {
      const found = REQUEST.exec(line);
      if (found !== null) last.set(found[1], found[2]);
    },
    last(name) {
      const args = last.get(name);
      return args === undefined ? null : args.split(',').map((value) => Number(value.trim()));
    },
  };
}

/** The compositor's scene graph as text. */
export async function sceneGraph(env) {
  return run('weston-debug', ['scene-graph'], { env }).then(
    ({ stdout }) => stdout,
    ({ stdout }) => stdout ?? '',
  );
}

/**
 * The top-left corner { x, y } on the output of the top-level window titled exactly `title` of process
 * `pid`, from the scene graph; null while the compositor shows none.
 */
export async function windowPosition(env, pid, title) {
  let ours = false;
  for (const line of (await sceneGraph(env)).split('\n')) {
    if (/^\t*View /.test(line)) ours = line.includes(`PID ${pid},`) && line.includes(`top-level window '${title}' of `);
    const position = ours && /position: \(\s*(-?[0-9.]+)\s*,\s*(-?[0-9.]+)/.exec(line);
    if (position) return { x: Number(position[1]), y: Number(position[2]) };
  }
  return null;
}

/**
 * A PNG of the page alone, one pixel per CSS pixel, cut from a screenshot of the output: the window at
 * `position`, its geometry `geometry` ([x, y, width, height] of set_window_geometry, the surface without
 * its shadow) holding GTK's title bar above the page. The bar is light and the page dark from its first
 * picture on, so the page begins at the first dark row of a column clear of the bar's rounded corner.
 * False when no picture could be cut.
 */
export async function pagePicture(env, folder, position, geometry, file) {
  mkdirSync(folder, { recursive: true });
  for (const old of readdirSync(folder)) rmSync(join(folder, old));
  await run('weston-screenshooter', [], { env, cwd: folder }).catch(() => {});
  const shot = readdirSync(folder).find((name) => name.endsWith('.png'));
  if (shot === undefined || position === null || geometry === null) return false;
  const [gx, gy, gw, gh] = geometry;
  const left = position.x + gx;
  const top = position.y + gy;
  const screen = join(folder, shot);
  const { stdout } = await run('convert', [screen, '-crop', `1x${gh}+${left + 16}+${top}`, '+repage', '-colorspace', 'gray', 'txt:-']);
  // "<column>,<row>: (<gray>…": the first row darker than a quarter.
  const dark = stdout
    .split('\n')
    .slice(1)
    .map((line) => line.split(/[,:(]/))
    .find((fields) => Number.parseFloat(fields[3]) < 64);
  if (dark === undefined) return false;
  const bar = Number(dark[1]);
  await run('convert', [screen, '-crop', `${gw}x${gh - bar}+${left}+${top + bar}`, '+repage', file]);
  return true;
}
