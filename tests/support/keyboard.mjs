// A user's keyboard for the journeys, beside the mouse: on WebKitGTK the keys go through the X server
// with xdotool into the focused window, as a keyboard's arrive; on Chromium they are the browser's own
// key events. Keys are named as the page's KeyboardEvent.key names them ("Tab", "Enter", "ArrowUp",
// "PageDown", "n", "+"), with modifiers joined by "+" ("Shift+Tab"); each press returns once the page
// has seen its key go up.
import { until } from './wait.mjs';

/** The page's key names that X names otherwise. */
const X_KEYSYMS = {
  Enter: 'Return',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  PageUp: 'Prior',
  PageDown: 'Next',
  ' ': 'space',
  Space: 'space',
  '+': 'plus',
  '-': 'minus',
  '=': 'equal',
  Shift: 'shift',
  Control: 'ctrl',
  Alt: 'alt',
};

/** "Shift+Tab" as xdotool names it: "shift+Tab". */
export function xKeyName(key) {
  // A lone "+" is the key itself, not a separator.
  const parts = key === '+' ? ['+'] : key.split(/\+(?=.)/);
  return parts.map((part) => X_KEYSYMS[part] ?? part).join('+');
}

/** Counts the keys the page has seen go up, on the window before anything else sees them. */
function watchKeys() {
  if (window.journeyKeys) return;
  const seen = { keydown: 0, keyup: 0, last: null };
  window.journeyKeys = seen;
  for (const type of ['keydown', 'keyup']) {
    window.addEventListener(
      type,
      (e) => {
        seen[type] += 1;
        seen.last = { type, key: e.key };
      },
      { capture: true, passive: true },
    );
  }
}

/** Keys through the X server into the window `windowId()`, which is given the input focus first. */
export function xKeys(xdo, windowId) {
  let focused = false;
  return async (key) => {
    if (!focused) {
      await xdo('windowactivate', '--sync', await windowId());
      focused = true;
    }
    await xdo('key', xKeyName(key));
  };
}

/** The browser's own keys. */
export function pageKeys(page) {
  return (key) => page.keyboard.press(key);
}

/**
 * The keyboard of a journey over an engine's `send` (one of the above): `press(key, times)` returns once
 * the page has seen every key of it go up.
 */
export function keyboard(shell, send) {
  let watching = false;
  const ups = async () => {
    if (!watching) {
      await shell.evaluate(watchKeys);
      watching = true;
    }
    return shell.evaluate(() => window.journeyKeys.keyup);
  };
  return {
    async press(key, times = 1) {
      for (let i = 0; i < times; i++) {
        const before = await ups();
        await send(key);
        await until(async () => (await ups()) > before, `the page to see ${key} go up`, 60_000);
      }
    },
  };
}
