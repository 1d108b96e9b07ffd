import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

const PAGE = readFileSync(resolve(import.meta.dirname, '../../resources/index.html'), 'utf8');

/** Puts the real page's body into the test document, at the given window size. */
export function loadPage(width = 1280, height = 800): void {
  (window as unknown as { happyDOM: { setViewport(v: { width: number; height: number }): void } }).happyDOM.setViewport({
    width,
    height,
  });
  const body = PAGE.slice(PAGE.indexOf('<body>') + 6, PAGE.indexOf('</body>'));
  // The module script is the app itself; the overlay is tested without it.
  document.body.innerHTML = body.replace(/<script[\s\S]*?<\/script>/g, '');
}

export function byId(id: string): HTMLElement {
  return document.getElementById(id)!;
}

export function isHidden(id: string): boolean {
  return byId(id).classList.contains('hidden');
}

export function pointer(type: string, target: Element, clientY = 0): void {
  target.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 1, clientY }));
}
