// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest';
import { createSimState, type ControlField, type SimState } from '../app/state';
import { byId, isHidden, loadPage, pointer } from './testPage';
import { KEY_BURST_MS, sliderKeyValue, TouchConsole } from './touchConsole';

const C = 2 * Math.PI * 29.5;

let state: SimState;
let clicks: number;
let tc: TouchConsole;

function widget(field: ControlField): HTMLElement {
  return document.querySelector<HTMLElement>(`[data-knob="${field}"], [data-stick="${field}"]`)!;
}

/** Presses at y = 500, moves to each given y in turn, releases. */
function drag(field: ControlField, ...ys: number[]): void {
  const el = widget(field);
  pointer('pointerdown', el, 500);
  for (const y of ys) pointer('pointermove', el, y);
  pointer('pointerup', el, ys[ys.length - 1] ?? 500);
}

/** The page's clock as the console reads it, moved on by hand. */
let clock: number;

function setup(width = 600, height = 900): void {
  loadPage(width, height);
  state = createSimState();
  clicks = 0;
  clock = 0;
  tc = new TouchConsole(state, { click: () => clicks++ }, document, () => clock);
}

/** A key pressed on a slider, `ms` after the previous one. */
function key(field: ControlField, name: string, ms = 100, init: KeyboardEventInit = {}): KeyboardEvent {
  clock += ms;
  const e = new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...init });
  widget(field).dispatchEvent(e);
  return e;
}

beforeEach(() => setup());

describe('console drag', () => {
  it.each([
    ['bubbles', 180],
    ['heat', 180],
    ['lights', 180],
    ['jets', 220],
    ['drain', 220],
  ] as const)('%s goes from 0 to 1 over %d px and no further', (field, travel) => {
    state[field] = 0;
    drag(field, 500 - travel / 2);
    expect(state[field]).toBeCloseTo(0.5, 10);
    state[field] = 0;
    drag(field, 500 - travel);
    expect(state[field]).toBe(1);
    state[field] = 0;
    drag(field, 500 - 3 * travel);
    expect(state[field]).toBe(1);
  });

  it('takes the value from the offset to the press only', () => {
    state.heat = 0.5;
    // Overshooting the top and coming back to the press point restores the start value.
    drag('heat', 200, 100, 500);
    expect(state.heat).toBe(0.5);
  });

  it('ignores moves without a press and after the release', () => {
    const el = widget('jets');
    pointer('pointermove', el, 0);
    expect(state.jets).toBe(0.4);
    drag('jets', 478);
    pointer('pointermove', el, 0);
    expect(state.jets).toBeCloseTo(0.5, 10);
  });

  it('clicks once crossing 0.5 and not within [0.50, 0.55)', () => {
    state.bubbles = 0.49;
    drag('bubbles', 500 - 0.02 * 180);
    expect(state.bubbles).toBeCloseTo(0.51, 10);
    expect(clicks).toBe(1);
    state.bubbles = 0.5;
    drag('bubbles', 500 - 0.01 * 180, 500 - 0.045 * 180, 500);
    expect(clicks).toBe(1);
  });

  it('clicks for every twentieth crossed between two moves only once', () => {
    state.drain = 0;
    drag('drain', 500 - 220);
    expect(clicks).toBe(1);
    expect(state.drain).toBe(1);
  });

  it('does not count its changes as control adjustments', () => {
    drag('lights', 300);
    expect(state.knobsTurned).toBe(0);
  });
});

describe('redraw', () => {
  function knobParts(field: ControlField) {
    const el = widget(field);
    return { face: el.querySelector<HTMLElement>('.face')!, fill: el.querySelector<SVGElement>('.fill')! };
  }

  it.each([
    [0, -135, C],
    [0.5, 0, C / 2],
    [1, 135, 0],
  ])('a knob at %d turns its mark to %d° and leaves %d of the arc undrawn', (v, deg, offset) => {
    state.heat = v;
    tc.openConsole();
    const { face, fill } = knobParts('heat');
    expect(face.style.transform).toBe(`rotate(${deg}deg)`);
    expect(fill.style.strokeDasharray.split(/[ ,]+/).map(Number)).toEqual([C, C]);
    expect(Number(fill.style.strokeDashoffset)).toBeCloseTo(offset, 6);
  });

  it.each([
    [1, '100', -110],
    [0.4, '40', -44],
    [0.123, '12', -13.5],
    [0, '0', 0],
  ])('a wheel at %d shows %s with its stripes at %d px', (v, text, shift) => {
    state.jets = v;
    tc.openConsole();
    const el = widget('jets');
    expect(el.querySelector('.wheel-val')!.textContent).toBe(text);
    const [x, y] = el.querySelector<HTMLElement>('.ticks')!.style.backgroundPosition.split(' ');
    expect([x, parseFloat(y)]).toEqual(['0px', shift]);
  });

  it('draws the start state at construction', () => {
    expect(widget('jets').querySelector('.wheel-val')!.textContent).toBe('40');
    expect(widget('drain').querySelector('.wheel-val')!.textContent).toBe('100');
  });

  it('redraws the dragged widget during the drag', () => {
    state.bubbles = 0;
    drag('bubbles', 410);
    expect(knobParts('bubbles').face.style.transform).toBe('rotate(0deg)');
  });
});

describe('open and close', () => {
  it('hides VICTORY and CONTROL while open; the close button brings both back', () => {
    tc.openConsole();
    expect([isHidden('mobileConsole'), isHidden('victoryBtn'), isHidden('controlBtn')]).toEqual([false, true, true]);
    byId('mcClose').click();
    expect([isHidden('mobileConsole'), isHidden('victoryBtn'), isHidden('controlBtn')]).toEqual([true, false, false]);
    expect(tc.closeConsole()).toBe(false);
  });

  it('shows changes made elsewhere only at the next opening', () => {
    tc.openConsole();
    state.jets = 0.9;
    expect(widget('jets').querySelector('.wheel-val')!.textContent).toBe('40');
    tc.closeConsole();
    tc.openConsole();
    expect(widget('jets').querySelector('.wheel-val')!.textContent).toBe('90');
  });

  it('on a wide window opens too, so hidden VICTORY always has the console to come back from', () => {
    setup(1280, 800);
    tc.openConsole();
    expect(isHidden('mobileConsole')).toBe(false);
    expect(isHidden('victoryBtn')).toBe(true);
    expect(tc.closeConsole()).toBe(true);
    expect(isHidden('victoryBtn')).toBe(false);
  });

  it('stays open while a wide window is resized', () => {
    setup(1280, 800);
    tc.openConsole();
    (window as unknown as { happyDOM: { setViewport(v: object): void } }).happyDOM.setViewport({ width: 1100, height: 700 });
    expect(tc.isOpen).toBe(true);
  });

  it('closes when the window widens past the narrow layout', () => {
    tc.openConsole();
    (window as unknown as { happyDOM: { setViewport(v: object): void } }).happyDOM.setViewport({ width: 1000, height: 900 });
    expect(tc.isOpen).toBe(false);
    expect([isHidden('mobileConsole'), isHidden('victoryBtn')]).toEqual([true, false]);
  });
});

describe('console drag ends', () => {
  /**
   * A knob that keeps pointer captures the way the browser does, and reports a capture's loss right
   * after the event during which it was released (by the console, or implicitly at a release).
   */
  function capturingKnob(field: ControlField) {
    const el = widget(field);
    const captured = new Set<number>();
    const lost: number[] = [];
    el.setPointerCapture = (id: number) => void captured.add(id);
    el.hasPointerCapture = (id: number) => captured.has(id);
    el.releasePointerCapture = (id: number) => void (captured.delete(id) && lost.push(id));
    const send = (type: string, id: number, clientY: number) =>
      el.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: id, clientY }));
    /** One step: "<down|move|up|cancel|lost> <pointer id> <window y>". */
    function step(line: string): void {
      const [what, idText, yText = '0'] = line.split(' ');
      const [id, y] = [Number(idText), Number(yText)];
      if (what === 'lost') {
        // The browser takes the capture away: focus gone, or the touch taken by the platform.
        captured.delete(id);
        send('lostpointercapture', id, y);
        return;
      }
      send({ down: 'pointerdown', move: 'pointermove', up: 'pointerup', cancel: 'pointercancel' }[what]!, id, y);
      if ((what === 'up' || what === 'cancel') && captured.delete(id)) lost.push(id);
      for (; lost.length > 0; lost.pop()) send('lostpointercapture', id, y);
    }
    return { step, captured };
  }

  // name, steps from HEAT at 0, the pointer whose move shows whether a drag is still going (or none)
  const rows: [string, string[], number | null][] = [
    ['a release', ['down 1 500', 'move 1 455', 'up 1 455'], null],
    ['a cancel', ['down 1 500', 'move 1 455', 'cancel 1 455'], null],
    ['a capture lost without a release', ['down 1 500', 'move 1 455', 'lost 1 455'], null],
    ['a capture lost, then a late release', ['down 1 500', 'move 1 455', 'lost 1 455', 'up 1 455'], null],
    ['another pointer losing its capture: still dragging', ['down 1 500', 'move 1 455', 'lost 2 455'], 1],
    ['the first finger released after a second took over: still dragging', ['down 1 500', 'move 1 455', 'down 2 455', 'up 1 455'], 2],
  ];
  it.each(rows)('after %s', (_name, steps, dragging) => {
    state.heat = 0;
    const { step, captured } = capturingKnob('heat');
    for (const line of steps) step(line);
    expect(state.heat).toBeCloseTo(0.25, 10);
    // 90 px further up: a drag still going moves the value on, an ended one leaves it.
    for (const id of [1, 2]) step(`move ${id} 365`);
    expect(state.heat).toBeCloseTo(dragging === null ? 0.25 : 0.75, 10);
    if (dragging === null) expect(captured.size).toBe(0);
  });
});

describe('console sliders from the keyboard', () => {
  it.each([
    ['ArrowUp', 0.6, 0.65],
    ['ArrowRight', 0.6, 0.65],
    ['ArrowDown', 0.55, 0.5],
    ['ArrowLeft', 0.12, 0.07],
    ['PageUp', 0.6, 0.85],
    ['PageUp', 0.9, 1],
    ['PageDown', 0.2, 0],
    ['Home', 0.6, 0],
    ['End', 0.6, 1],
    ['ArrowUp', 1, 1],
    ['ArrowDown', 0, 0],
  ])('%s from %d gives %d', (name, from, to) => {
    expect(sliderKeyValue(name, from)).toBe(to);
  });

  it('leaves other keys, and keys with Ctrl or Alt, to the page', () => {
    for (const [name, init] of [
      ['Tab', {}],
      ['Enter', {}],
      ['a', {}],
      ['ArrowUp', { ctrlKey: true }],
      ['ArrowUp', { altKey: true }],
    ] as const) {
      const e = key('heat', name, 100, init);
      expect(e.defaultPrevented, name).toBe(false);
    }
    expect(state.heat).toBe(0.55);
  });

  it('writes through the console setter: a click for each twentieth crossed, a redraw, the value told', () => {
    const el = widget('jets');
    const e = key('jets', 'ArrowUp');
    expect(e.defaultPrevented).toBe(true);
    expect(state.jets).toBe(0.45);
    expect(clicks).toBe(1);
    expect(el.querySelector('.wheel-val')!.textContent).toBe('45');
    expect([el.getAttribute('aria-valuenow'), el.getAttribute('aria-valuetext')]).toEqual(['45', 'JETS 45']);
    // At the end nothing changes and nothing clicks.
    key('jets', 'End');
    key('jets', 'ArrowUp');
    expect([state.jets, clicks]).toEqual([1, 2]);
  });

  it('counts a burst of presses on one slider as one adjustment, as one drag is', () => {
    for (let i = 0; i < 6; i++) key('bubbles', 'ArrowDown', KEY_BURST_MS - 1);
    expect(state.knobsTurned).toBe(1);
    // A pause as long as the burst gap starts another.
    key('bubbles', 'ArrowDown', KEY_BURST_MS);
    expect(state.knobsTurned).toBe(2);
    // Another slider is another adjustment, and going back to the first one too.
    key('heat', 'ArrowUp');
    key('bubbles', 'ArrowUp');
    expect(state.knobsTurned).toBe(4);
    // The focus leaving ends the burst.
    widget('bubbles').dispatchEvent(new FocusEvent('blur'));
    key('bubbles', 'ArrowUp');
    expect(state.knobsTurned).toBe(5);
  });

  it('counts nothing for presses that change nothing', () => {
    state.lights = 0;
    key('lights', 'ArrowDown');
    key('lights', 'Home');
    expect(state.knobsTurned).toBe(0);
    // The first press that does change it counts, within the same burst.
    key('lights', 'ArrowUp');
    expect(state.knobsTurned).toBe(1);
  });

  it("tells the values the rig set while the console is open, and leaves the drawing as it was", () => {
    tc.openConsole();
    state.drain = 0.37;
    tc.followState();
    const el = widget('drain');
    expect([el.getAttribute('aria-valuenow'), el.getAttribute('aria-valuetext')]).toEqual(['37', 'DRAIN 37']);
    expect(el.querySelector('.wheel-val')!.textContent).toBe('100');
  });

  it('is a named slider from 0 to 100 for each control, from the start', () => {
    for (const [field, now] of [
      ['bubbles', '60'],
      ['heat', '55'],
      ['lights', '12'],
      ['jets', '40'],
      ['drain', '100'],
    ] as const) {
      const el = widget(field);
      expect([el.getAttribute('role'), el.getAttribute('aria-label'), el.tabIndex]).toEqual(['slider', field.toUpperCase(), 0]);
      expect([el.getAttribute('aria-valuemin'), el.getAttribute('aria-valuemax'), el.getAttribute('aria-valuenow')]).toEqual(['0', '100', now]);
      expect(el.getAttribute('aria-valuetext')).toBe(`${field.toUpperCase()} ${now}`);
    }
  });
});

describe('console focus', () => {
  const tick = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 5));

  it('moves the focus to the first slider on opening and gives it back to the opener on closing', async () => {
    const control = byId('controlBtn');
    control.focus();
    tc.openConsole();
    await tick();
    expect(document.activeElement).toBe(widget('bubbles'));
    widget('heat').focus();
    tc.closeConsole();
    expect(document.activeElement).toBe(control);
  });

  it('gives the focus to CONTROL when nothing had it', async () => {
    (document.activeElement as HTMLElement | null)?.blur();
    tc.openConsole();
    await tick();
    tc.closeConsole();
    expect(document.activeElement).toBe(byId('controlBtn'));
  });
});
