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
  el.classList.remove('hidden');
}

export function hideSwanMenu(): void {
  menu()?.classList.add('hidden');
}

export function isSwanMenuShown(): boolean {
  const el = menu();
  return !!el && !el.classList.contains('hidden');
}

/** The menu in the shape the pointer router takes it. */
export const swanMenu = { show: showSwanMenu, hide: hideSwanMenu };
