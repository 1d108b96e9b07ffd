/** Focus handling shared by the overlay's dialogs: the card, the swan menu, the console and the help text. */

/** Whether an element is in the page and laid out (not inside anything given `hidden`). */
export function isShown(el: Element | null): el is HTMLElement {
  return !!el && el.isConnected && (el as HTMLElement).getClientRects().length > 0;
}

/**
 * Focuses an element once the current input event is done: a press on the 3D view that opens a dialog
 * would otherwise have its own default action (focusing the view) take the focus straight back.
 */
export function focusSoon(el: HTMLElement): void {
  setTimeout(() => {
    if (isShown(el)) el.focus({ preventScroll: true });
  }, 0);
}

/**
 * What had the focus when a dialog opened, so that closing it gives the focus back. The document's
 * body counts as nothing: then the dialog's own opener button takes it.
 */
export function focusOwner(doc: Document): HTMLElement | null {
  const el = doc.activeElement as HTMLElement | null;
  return el && el !== doc.body && el !== doc.documentElement ? el : null;
}

/**
 * Gives the focus back after a dialog closed, if it is still inside the dialog or on nothing: to
 * `back` when that is still shown, else to `fallback`. Focus the user has moved on elsewhere stays.
 */
export function returnFocus(dialog: Element, back: HTMLElement | null, fallback: HTMLElement | null = null): void {
  const doc = dialog.ownerDocument;
  const now = doc.activeElement;
  if (now && now !== doc.body && !dialog.contains(now)) return;
  const target = isShown(back) && !dialog.contains(back) ? back : isShown(fallback) ? fallback : null;
  target?.focus({ preventScroll: true });
}
