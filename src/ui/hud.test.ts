// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { setRandom } from '../app/random';
import { useRandom } from '../../tests/unit/standIns';
import { createSimState, type SimState } from '../app/state';
import { Hud, reportStartFailure, showNoGl, toggleMute, type HudCallbacks } from './hud';
import { hideSwanMenu, isSwanMenuShown, showSwanMenu } from './swanMenu';
import { byId, isHidden, loadPage, pointer } from './testPage';

let state: SimState;
let calls: string[];
let muted: boolean;
let hud: Hud;

function build(stored?: string, width = 1280, height = 800): void {
  loadPage(width, height);
  localStorage.clear();
  if (stored !== undefined) localStorage.setItem('soakwell.quality', stored);
  createHud();
}

/** A fresh Hud over the page as it is, recording what it hands on. */
function createHud(): void {
  state = createSimState();
  calls = [];
  muted = false;
  const callbacks: HudCallbacks = {
    onVictory: () => calls.push('victory'),
    onToggleMute: () => (muted = !muted),
    onSetQuality: (level) => calls.push(`quality ${level}`),
    onMakeSwan: () => calls.push('swan'),
  };
  // Launched at 10 s; the clock now reads 135.4 s.
  hud = new Hud(state, 10, { click: () => calls.push('click') }, callbacks, document, () => 135.4);
}

function marked(): string[] {
  return [...document.querySelectorAll<HTMLElement>('#qualityChip .on')].map((b) => b.dataset.q!);
}

beforeEach(() => build());
useRandom();

describe('quality chip', () => {
  it.each([
    [undefined, ['medium']],
    ['low', ['low']],
    ['uhigh', ['uhigh']],
    ['', []],
    ['ultra', []],
  ])('stored %o marks %o', (stored, expected) => {
    build(stored);
    expect(marked()).toEqual(expected);
  });

  it('marks MEDIUM when the page is refused storage altogether', () => {
    build('low');
    const refused = vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new DOMException('storage refused', 'SecurityError');
    });
    try {
      createHud();
      expect(marked()).toEqual(['medium']);
    } finally {
      refused.mockRestore();
    }
  });

  it('marks the pressed level before handing it on', () => {
    document.querySelector<HTMLElement>('[data-q="high"]')!.click();
    expect(marked()).toEqual(['high']);
    expect(calls).toEqual(['quality high']);
  });
});

describe('help text', () => {
  it('toggles with the info button and survives the info button press itself', () => {
    const info = byId('infoBtn');
    pointer('pointerdown', info);
    info.click();
    expect(isHidden('hint')).toBe(false);
    pointer('pointerdown', info);
    info.click();
    expect(isHidden('hint')).toBe(true);
  });

  it('closes at a press anywhere else, but not at a press on a console control', () => {
    byId('infoBtn').click();
    hud.openConsole();
    pointer('pointerdown', document.querySelector('.mc-knob')!, 300);
    expect(isHidden('hint')).toBe(false);
    pointer('pointerdown', byId('stage'));
    expect(isHidden('hint')).toBe(true);
  });

  it('has the six control words in bold', () => {
    const bold = [...byId('hint').querySelectorAll('b')].map((b) => b.textContent);
    expect(bold).toEqual(['JETS', 'DRAIN', 'BUBBLES', 'HEAT', 'LIGHTS', 'VICTORY']);
  });
});

describe('mute button', () => {
  it('flips the icons with the returned state and is back to sound-on after two presses', () => {
    const icons = () => [isHidden('iconSoundOn'), isHidden('iconSoundOff')];
    expect(icons()).toEqual([false, true]);
    byId('muteBtn').click();
    expect(icons()).toEqual([true, false]);
    byId('muteBtn').click();
    expect(icons()).toEqual([false, true]);
  });

  it('resumes the sound before flipping its mute', () => {
    const log: string[] = [];
    const sound = {
      muted: false,
      resume: () => log.push('resume'),
      setMuted(m: boolean) {
        log.push(`muted ${m}`);
        this.muted = m;
      },
    };
    expect(toggleMute(sound)).toBe(true);
    expect(toggleMute(sound)).toBe(false);
    expect(log).toEqual(['resume', 'muted true', 'resume', 'muted false']);
  });
});

describe('victory card', () => {
  it('runs the action, fills the verdict and statistics, shows the card; Keep soaking hides it', () => {
    setRandom(() => 0);
    state.knobsTurned = 12;
    state.bubblesPopped = 340;
    byId('victoryBtn').click();
    expect(calls).toEqual(['victory']);
    expect(byId('overlayLine').textContent).toBe('The bubbles are managed. HR has been notified.');
    expect(byId('overlayStats').textContent).toBe(
      'Controls steered: 12 \u00b7 Bubbles managed: 340 \u00b7 Soak time: 2:05 \u00b7 AI tokens burned: 317,325',
    );
    expect(isHidden('overlay')).toBe(false);
    byId('overlayBtn').click();
    expect(isHidden('overlay')).toBe(true);
  });
});

describe('CONTROL and the console', () => {
  it('CONTROL opens the console; its close button brings VICTORY and CONTROL back', () => {
    build(undefined, 600, 900);
    byId('controlBtn').click();
    expect([isHidden('mobileConsole'), isHidden('victoryBtn'), isHidden('controlBtn')]).toEqual([false, true, true]);
    expect(hud.closeConsole()).toBe(true);
    expect([isHidden('mobileConsole'), isHidden('victoryBtn'), isHidden('controlBtn')]).toEqual([true, false, false]);
  });

  it('plays the click of the sound it was given', () => {
    build(undefined, 600, 900);
    state.heat = 0.49;
    const knob = document.querySelector('[data-knob="heat"]')!;
    pointer('pointerdown', knob, 500);
    pointer('pointermove', knob, 496);
    expect(calls).toEqual(['click']);
  });
});

describe('swan menu', () => {
  it.each([
    [100, 200, { left: 108, top: 190 }],
    [1270, 795, { left: 1280 - 170, top: 800 - 60 }],
  ])('a press at (%d, %d) puts it at %o', (x, y, at) => {
    showSwanMenu(x, y);
    const el = byId('swanMenu');
    expect(isSwanMenuShown()).toBe(true);
    expect([el.style.left, el.style.top]).toEqual([`${at.left}px`, `${at.top}px`]);
    hideSwanMenu();
    expect(isSwanMenuShown()).toBe(false);
  });

  it('"Make a swan" hands on and closes the menu', () => {
    showSwanMenu(10, 10);
    byId('swanMake').click();
    expect(calls).toEqual(['swan']);
    expect(isSwanMenuShown()).toBe(false);
  });
});

describe('no WebGL', () => {
  it('shows the message and makes the rest of the page inert', () => {
    loadPage();
    showNoGl();
    expect(isHidden('nogl')).toBe(false);
    expect(isHidden('startFailed')).toBe(true);
    expect(byId('app').inert).toBe(true);
  });
});

describe('a start-up that failed', () => {
  it('says so in its own words, not as a missing WebGL, makes the page inert and logs the cause', () => {
    loadPage();
    const lines: string[] = [];
    const cause = new Error("point-light loop: three.js's shader chunk changed");
    reportStartFailure(cause, document, (line) => lines.push(line));
    expect(isHidden('startFailed')).toBe(false);
    expect(byId('startFailed').textContent).toBe('The spa could not be set up. Try restarting SOAKWELL.');
    expect(isHidden('nogl')).toBe(true);
    expect(byId('app').inert).toBe(true);
    expect(lines).toHaveLength(1);
    expect(lines[0]).toMatch(/^\[SOAKWELL\] start-up failed: Error: point-light loop: three\.js's shader chunk changed/);
    // The stack says where: the maintainer reads it on standard error.
    expect(lines[0]).toContain('hud.test.ts');
  });

  it.each([
    ['a thrown text', 'no scene', '[SOAKWELL] start-up failed: no scene'],
    ['an error without a stack', Object.assign(new TypeError('x is undefined'), { stack: undefined }), '[SOAKWELL] start-up failed: TypeError: x is undefined'],
  ])('names %s as it is', (_, cause, line) => {
    loadPage();
    const lines: string[] = [];
    reportStartFailure(cause, document, (l) => lines.push(l));
    expect(lines).toEqual([line]);
  });
});

describe('state told to assistive technology', () => {
  const attr = (id: string, name: string): string | null => byId(id).getAttribute(name);

  it('says which QUALITY button is pressed, following the chip', () => {
    const pressed = (): string[] => [...document.querySelectorAll<HTMLElement>('#qualityChip [data-q]')].map((b) => b.getAttribute('aria-pressed')!);
    expect(pressed()).toEqual(['false', 'true', 'false', 'false']);
    document.querySelector<HTMLElement>('[data-q="low"]')!.click();
    expect(pressed()).toEqual(['true', 'false', 'false', 'false']);
  });

  it('says whether the sound is muted and whether the help is shown', () => {
    expect(attr('muteBtn', 'aria-pressed')).toBe('false');
    byId('muteBtn').click();
    expect(attr('muteBtn', 'aria-pressed')).toBe('true');
    byId('muteBtn').click();
    expect(attr('muteBtn', 'aria-pressed')).toBe('false');
    expect(attr('infoBtn', 'aria-expanded')).toBe('false');
    byId('infoBtn').click();
    expect(attr('infoBtn', 'aria-expanded')).toBe('true');
    pointer('pointerdown', byId('victoryBtn'));
    expect(attr('infoBtn', 'aria-expanded')).toBe('false');
  });
});
