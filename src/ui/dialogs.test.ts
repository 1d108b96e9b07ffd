// @vitest-environment happy-dom
// The overlay's dialogs from the keyboard. One Hud for the file: its handlers sit on the document, which
// every test of a file shares, so a Hud per test would leave the earlier ones' handlers answering too.
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { createSimState } from '../app/state';
import { Hud } from './hud';
import { hideSwanMenu, isSwanMenuShown, showSwanMenu } from './swanMenu';
import { byId, isHidden, loadPage } from './testPage';

let hud: Hud;

beforeAll(() => {
  loadPage(1280, 800);
  hud = new Hud(createSimState(), 0, { click: () => {} }, { onVictory: () => {}, onToggleMute: () => false, onSetQuality: () => {} });
});

// Each test starts with everything closed and nothing focused.
afterEach(() => {
  byId('overlayBtn').click();
  hideSwanMenu();
  if (!isHidden('hint')) byId('infoBtn').click();
  hud.closeConsole();
  (document.activeElement as HTMLElement | null)?.blur();
});

describe('dialogs from the keyboard', () => {
  const escape = (target: Element = document.activeElement ?? document.body): KeyboardEvent => {
    const e = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    target.dispatchEvent(e);
    return e;
  };
  const tick = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 5));

  it('opens the result card with the rest inert and the focus in it, and Escape gives it back to VICTORY', async () => {
    byId('victoryBtn').focus();
    byId('victoryBtn').click();
    await tick();
    expect(document.activeElement).toBe(byId('overlayBtn'));
    expect([byId('app').inert, byId('mobileConsole').inert]).toEqual([true, true]);
    const tab = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true });
    byId('overlayBtn').dispatchEvent(tab);
    expect(tab.defaultPrevented).toBe(true);
    expect(escape().defaultPrevented).toBe(true);
    expect(isHidden('overlay')).toBe(true);
    expect([byId('app').inert, byId('mobileConsole').inert]).toEqual([false, false]);
    expect(document.activeElement).toBe(byId('victoryBtn'));
  });

  it('closes the topmost of what is open with each Escape: the card, the swan menu, the help, the console', () => {
    hud.openConsole();
    byId('infoBtn').click();
    showSwanMenu(100, 100);
    byId('victoryBtn').click();
    const open = (): boolean[] => [!isHidden('overlay'), isSwanMenuShown(), !isHidden('hint'), !isHidden('mobileConsole')];
    expect(open()).toEqual([true, true, true, true]);
    for (const after of [
      [false, true, true, true],
      [false, false, true, true],
      [false, false, false, true],
      [false, false, false, false],
    ]) {
      expect(escape(document.body).defaultPrevented).toBe(true);
      expect(open()).toEqual(after);
    }
    // With nothing open, Escape is left to the page.
    expect(escape(document.body).defaultPrevented).toBe(false);
  });

  it('gives the help text the focus when it opens and the info button the focus when it closes', async () => {
    byId('infoBtn').focus();
    byId('infoBtn').click();
    await tick();
    expect(document.activeElement).toBe(byId('hint'));
    escape();
    expect(document.activeElement).toBe(byId('infoBtn'));
  });

  it('gives "Make a swan" the focus when the menu opens, and the opener the focus when it closes', async () => {
    byId('muteBtn').focus();
    showSwanMenu(100, 100);
    await tick();
    expect(document.activeElement).toBe(byId('swanMake'));
    hideSwanMenu();
    expect(document.activeElement).toBe(byId('muteBtn'));
  });
});
