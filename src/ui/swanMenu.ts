import { focusOwner, focusSoon, returnFocus } from './focus';

/** Keeps the menu inside the window on the right and at the bottom, where a press near the edge would push it out. */
const MENU_RIGHT_ROOM = 170;
const MENU_BOTTOM_ROOM = 60;
const MENU_OFFSET_X = 8;
const MENU_OFFSET_Y = -10;

/**
 * Where the swan menu goes for a press at (x, y) in a window of the given size. The menu opens to
 * the right of the press, so only the right and bottom edges are kept in view.
 */
export function swanMenuPlace(x: number, y: number, width: number, height: number): { left: number; top: number } {
  return {
    left: Math.min(x + MENU_OFFSET_X, width - MENU_RIGHT_ROOM),
    top: Math.min(y + MENU_OFFSET_Y, height - MENU_BOTTOM_ROOM),
  };
}

/** What had the focus when the menu opened. */
let opener: HTMLElement | null = null;

function menu(): HTMLElement | null {
  return typeof document === 'undefined' ? null : document.getElementById('swanMenu');
}

/**
 * Shows the "Make a swan" menu next to a press at window position (x, y). Works from the page
 * alone, so the pointer router can use it before the HUD is wired.
 */
export function showSwanMenu(x: number, y: number): void {
  const el = menu();
  if (!el) return;
  const { left, top } = swanMenuPlace(x, y, window.innerWidth, window.innerHeight);
  el.style.left = `${left}px`;
  el.style.top = `${top}px`;
  // Opened from the 3D view by a press, nothing had the focus: the view gets it back.
  if (el.classList.contains('hidden')) opener = focusOwner(document) ?? document.querySelector<HTMLElement>('#stage canvas');
  el.classList.remove('hidden');
  // The focus goes to "Make a swan", so that Enter folds the towel and Escape closes the menu.
  const button = el.querySelector<HTMLElement>('button');
  if (button) focusSoon(button);
}

/** Hides the menu; the focus goes back to what had it when the menu opened. */
export function hideSwanMenu(): void {
  const el = menu();
  if (!el || el.classList.contains('hidden')) return;
  el.classList.add('hidden');
  returnFocus(el, opener);
  opener = null;
}

export function isSwanMenuShown(): boolean {
  const el = menu();
  return !!el && !el.classList.contains('hidden');
}

/** The menu in the shape the pointer router takes it. */
export const swanMenu = { show: showSwanMenu, hide: hideSwanMenu };
