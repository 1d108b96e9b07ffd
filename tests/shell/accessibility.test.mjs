// The page as a screen reader meets it, in the real window under X11: a session bus of the test's own
// with Debian's AT-SPI bus and the accessibility switch on. WebKitGTK builds the page's tree in its web
// process, under a bus name of its own on the accessibility bus; GTK 4 before 4.14 (Debian 12 has 4.8)
// cannot link it into the window's tree, so the test walks it where WebKit puts it: the buttons named,
// the 3D view named by its keys, the console's five sliders with their values, the card as a dialog
// with its result, reached by keys through the X server as a user's arrive.
//
//   node --test tests/shell/accessibility.test.mjs   (SOAKWELL_PROGRAM names the product; by default build/shell's)
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { after, before, describe, it } from 'node:test';
import { startX } from '../support/display.mjs';
import { endAll, running, sessionProcesses, start } from '../support/process.mjs';
import { removeFolder, scratchFolder } from '../support/scratch.mjs';
import { requireTools } from '../support/tools.mjs';
import { collectLines, until } from '../support/wait.mjs';

const run = promisify(execFile);
const PRODUCT = process.env.SOAKWELL_PROGRAM ?? fileURLToPath(new URL('../../build/shell/soakwell', import.meta.url));
const TITLE = 'SOAKWELL — Soak Oversight Trainer';
const BUS_LAUNCHER = '/usr/libexec/at-spi-bus-launcher';
const TREE = fileURLToPath(new URL('./atspi_tree.py', import.meta.url));
/** Software GL may take minutes to start the page on a busy machine. */
const START_MS = 600_000;

describe('the page for assistive technology', () => {
  let x = null;
  let work = null;
  let session = null;
  let bus = null;
  let app = null;
  /** The shell's standard error, for the failure of a run that ends on its own. */
  let appErrors = [];
  const started = [];

  before(async () => {
    requireTools({ xdotool: 'xdotool', gdbus: 'libglib2.0-bin', 'dbus-daemon': 'dbus-daemon' });
    x = await startX({ width: 1600, height: 1200 });
    work = scratchFolder('a11y');
    // A session bus of the test's own, as a desktop session has one.
    session = start('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
    started.push(session);
    const printed = collectLines(session.stdout);
    const address = (await until(() => printed[0], 'the session bus')).line;
    const env = { ...x.env, DBUS_SESSION_BUS_ADDRESS: address, GDK_BACKEND: 'x11', XDG_DATA_HOME: join(work, 'd'), XDG_CACHE_HOME: join(work, 'c') };
    delete env.GTK_A11Y;
    delete env.NO_AT_BRIDGE;
    started.push(start(BUS_LAUNCHER, ['--launch-immediately'], { env, stdio: 'ignore' }));
    const session_ = (...args) => run('gdbus', ['call', '--address', address, '--dest', 'org.a11y.Bus', '--object-path', '/org/a11y/bus', ...args]);
    // The switch a screen reader turns on.
    await until(
      () => session_('--method', 'org.freedesktop.DBus.Properties.Set', 'org.a11y.Status', 'IsEnabled', '<true>').then(() => true, () => false),
      'the accessibility bus',
    );
    bus = (await session_('--method', 'org.a11y.Bus.GetAddress')).stdout.trim().match(/'([^']+)'/)[1];
    app = start(PRODUCT, [], { session: true, env, stdio: ['ignore', 'ignore', 'pipe'] });
    appErrors = collectLines(app.stderr);
    started.push(app);
  });

  after(async () => {
    for (const child of started.reverse()) {
      const left = sessionProcesses(child.pid).map((p) => p.pid);
      await endAll([child.pid, ...left].filter(running));
    }
    await x?.close();
    if (work) removeFolder(work);
  });

  /**
   * The page's tree as it is now (atspi_tree.py's records), or null while it is not there or changes
   * under the walk. Throws once the shell has ended: its page will never come.
   */
  async function tree() {
    if (app.exitCode !== null || app.signalCode !== null) {
      const said = appErrors.map(({ line }) => line).slice(-5).join('\n');
      throw new Error(`the shell ended (${app.exitCode ?? app.signalCode}) while its page was awaited:\n${said}`);
    }
    try {
      const { stdout } = await run('/usr/bin/python3', [TREE, bus], { maxBuffer: 16 << 20 });
      return JSON.parse(stdout);
    } catch {
      return null;
    }
  }

  const xdo = (...args) => run('xdotool', args.map(String), { env: x.env });
  async function key(name) {
    const id = (await xdo('search', '--onlyvisible', '--name', `^${TITLE}$`)).stdout.trim().split('\n')[0];
    await xdo('windowactivate', '--sync', id);
    await xdo('key', name);
  }

  /** The element with the keyboard's focus: the deepest focused node (the document is focused too). */
  const focusedNode = (nodes) => nodes?.filter((n) => n.focused && n.role !== 'document web').pop();

  /** Presses Tab until the element whose name starts with `name` has the focus, as the tree tells it. */
  async function tabTo(name) {
    for (let i = 0; i < 16; i++) {
      await key('Tab');
      const focused = await until(async () => focusedNode(await tree()), 'something focused', 30_000);
      if (focused.name.startsWith(name)) return;
    }
    assert.fail(`Tab never reached ${name}`);
  }

  it('names the buttons and the 3D view by its keys, and shows the five sliders with their values and the card as a dialog', async () => {
    // The overlay opens once the room is built, and the view shows from the first frame: then the page's
    // tree holds both.
    const named = (tree, role) => tree.filter((n) => n.role === role).map((n) => n.name);
    const page = await until(
      async () => {
        const t = await tree();
        return t !== null && named(t, 'push button').includes('VICTORY') && t.some((n) => n.name.startsWith('Spa room.')) && t;
      },
      'the overlay in the tree',
      START_MS,
    );
    const buttons = named(page, "toggle button").concat(named(page, "push button"));
    for (const name of ['LOW', 'MEDIUM', 'HIGH', 'UHIGH', 'VICTORY', 'Show help', 'Toggle sound']) {
      assert.ok(buttons.includes(name), `the button "${name}" in ${JSON.stringify(buttons)}`);
    }
    const view = page.find((n) => n.name.startsWith('Spa room.'));
    assert.ok(view && view.name.includes('Arrow keys orbit'), `the view named by its keys: ${JSON.stringify(view)}`);

    // The console, opened from the view by keys.
    await tabTo('Spa room.');
    await key('c');
    const sliders = await until(
      async () => {
        const s = (await tree())?.filter((n) => n.role === 'slider') ?? [];
        return s.length === 5 && s;
      },
      'the five sliders',
      60_000,
    );
    assert.deepEqual(
      sliders.map(({ name, value, text }) => ({ name, value, text })),
      [
        { name: 'BUBBLES', value: 60, text: 'BUBBLES 60' },
        { name: 'HEAT', value: 55, text: 'HEAT 55' },
        { name: 'LIGHTS', value: 12, text: 'LIGHTS 12' },
        { name: 'JETS', value: 40, text: 'JETS 40' },
        { name: 'DRAIN', value: 100, text: 'DRAIN 100' },
      ],
    );
    // A key on the first slider, and the value follows.
    await until(async () => focusedNode(await tree())?.name === 'BUBBLES', 'the focus on BUBBLES', 60_000);
    await key('Up');
    await until(async () => (await tree())?.find((n) => n.role === 'slider' && n.name === 'BUBBLES')?.value === 65, 'BUBBLES at 65', 60_000);

    // The card, opened by keys, is a dialog named VICTORY whose description is the result.
    await key('Escape');
    await tabTo('VICTORY');
    await key('Return');
    const dialog = await until(
      async () => (await tree())?.find((n) => n.role === 'dialog' && n.name === 'VICTORY'),
      'the result card as a dialog',
      60_000,
    );
    assert.match(dialog.description, /Controls steered: 1 · Bubbles managed: \d+ · Soak time: \d+:\d\d · AI tokens burned: [\d,]+/);
  });
});
