import { clamp01, setControl, type ControlField, type SimState } from '../app/state';
import { focusOwner, focusSoon, returnFocus } from './focus';

/** Pixels of vertical drag from 0 to 1. */
const KNOB_TRAVEL = 180;
const WHEEL_TRAVEL = 220;
/** A click sounds each time a value crosses into another of these steps (twentieths). */
const CLICK_STEPS = 20;
/** A knob's mark sweeps from −135° at 0 to +135° at 1. */
const DIAL_START_DEG = -135;
const DIAL_SWEEP_DEG = 270;
const ARC_RADIUS = 29.5;
const ARC_CIRCUMFERENCE = 2 * Math.PI * ARC_RADIUS;
/** The wheel's stripes scroll up by this many pixels over the full range. */
const WHEEL_SCROLL = 110;
/** The page's narrow layout, the same rule as the stylesheet's. */
const NARROW_QUERY = '(max-width: 720px)';

/** A slider's keys: a step of one click, a quarter for the page keys, the ends for Home and End. */
const KEY_STEP = 1 / CLICK_STEPS;
const PAGE_STEP = 0.25;
/**
 * Key presses on one slider with less than this between them are one adjustment, as one drag is;
 * a pause, another slider or the focus leaving starts the next.
 */
export const KEY_BURST_MS = 1000;

/** The value a slider's key leads to from `v`, or null for a key the slider does not take. */
export function sliderKeyValue(key: string, v: number): number | null {
  // Rounded, so that steps from 0.55 land on 0.5, not on 0.49999999999999994.
  const step = (d: number): number => Math.round(clamp01(v + d) * 1e6) / 1e6;
  switch (key) {
    case 'ArrowUp':
    case 'ArrowRight':
      return step(KEY_STEP);
    case 'ArrowDown':
    case 'ArrowLeft':
      return step(-KEY_STEP);
    case 'PageUp':
      return step(PAGE_STEP);
    case 'PageDown':
      return step(-PAGE_STEP);
    case 'Home':
      return 0;
    case 'End':
      return 1;
    default:
      return null;
  }
}

/** A slider's value as assistive technology reads it: 0 to 100, and a text such as "JETS 40". */
export function sliderValue(field: ControlField, v: number): { now: string; text: string } {
  const n = String(Math.round(v * 100));
  return { now: n, text: `${field.toUpperCase()} ${n}` };
}

/** What the console needs from the sound engine. */
export interface ConsoleSound {
  click(): void;
  /** A key opens the audio output, as a press does; absent where nothing needs opening. */
  resume?(): void;
}

interface ConsoleControl {
  el: HTMLElement;
  field: ControlField;
  travel: number;
  redraw(v: number): void;
  /** The value last told to assistive technology. */
  told: string;
  // The drag record of this element alone.
  startY: number;
  startValue: number;
  /** The pointer dragging this element, null while it is idle. */
  pointerId: number | null;
}

function isControlField(name: string | undefined): name is ControlField {
  return name === 'bubbles' || name === 'heat' || name === 'lights' || name === 'jets' || name === 'drain';
}

/**
 * The touch console: three knobs and two wheels along the bottom edge that drive the five
 * controls by vertical drags. It is displayed whenever it is open, on wide windows too, so a pod
 * press there (which hides VICTORY) always leaves the console and its close button in view.
 * Widening the window past the narrow layout closes it, as the wide layout has no CONTROL button.
 */
export class TouchConsole {
  private open = false;
  private readonly controls: ConsoleControl[] = [];
  private readonly panel: HTMLElement;
  private readonly hideWhileOpen: HTMLElement[];
  private readonly controlBtn: HTMLElement;
  /** What had the focus when the console opened: it gets it back at the close. */
  private opener: HTMLElement | null = null;
  /** The slider of the present key burst, and when its last key came (page milliseconds). */
  private burstField: ControlField | null = null;
  private burstAt = 0;
  private burstCounted = false;

  constructor(
    private readonly state: SimState,
    private readonly sound: ConsoleSound,
    doc: Document,
    private readonly now: () => number = () => performance.now(),
  ) {
    this.panel = doc.getElementById('mobileConsole')!;
    this.controlBtn = doc.getElementById('controlBtn')!;
    this.hideWhileOpen = [doc.getElementById('victoryBtn')!, this.controlBtn];

    for (const el of this.panel.querySelectorAll<HTMLElement>('.mc-knob')) {
      this.addControl(el, el.dataset.knob, KNOB_TRAVEL, knobDrawer(el));
    }
    for (const el of this.panel.querySelectorAll<HTMLElement>('.mc-wheel')) {
      this.addControl(el, el.dataset.stick, WHEEL_TRAVEL, wheelDrawer(el));
    }
    doc.getElementById('mcClose')!.addEventListener('click', () => this.closeConsole());
    // A long press while dragging would otherwise bring up the platform's menu.
    this.panel.addEventListener('contextmenu', (e) => e.preventDefault());

    const view = doc.defaultView;
    const narrow = view?.matchMedia?.(NARROW_QUERY);
    if (view && narrow) {
      // Only a change from narrow to wide closes it; a console opened on a wide window stays.
      let wasNarrow = narrow.matches;
      view.addEventListener('resize', () => {
        if (wasNarrow && !narrow.matches) this.closeConsole();
        wasNarrow = narrow.matches;
      });
    }
    this.redrawAll();
  }

  get isOpen(): boolean {
    return this.open;
  }

  /** Opens the console with the focus on its first slider. */
  readonly openConsole = (): void => {
    if (!this.open) this.opener = focusOwner(this.panel.ownerDocument);
    this.open = true;
    for (const el of this.hideWhileOpen) el.classList.add('hidden');
    this.panel.classList.remove('hidden');
    this.redrawAll();
    if (this.controls.length > 0) focusSoon(this.controls[0].el);
  };

  /** Closes it; the focus goes back to what opened it, or to CONTROL. */
  readonly closeConsole = (): boolean => {
    if (!this.open) return false;
    this.open = false;
    for (const el of this.hideWhileOpen) el.classList.remove('hidden');
    this.panel.classList.add('hidden');
    this.burstField = null;
    returnFocus(this.panel, this.opener, this.controlBtn);
    this.opener = null;
    return true;
  };

  /**
   * Tells assistive technology the values the 3D rig has set since: the sliders follow every change,
   * while their drawing keeps the state of the opening and of their own changes.
   */
  followState(): void {
    for (const c of this.controls) this.tell(c, this.state[c.field]);
  }

  /** Stores a control through the clamp and clicks when the value lands in another twentieth. */
  setValue(field: ControlField, value: number): void {
    const before = Math.floor(this.state[field] * CLICK_STEPS);
    setControl(this.state, field, value);
    if (Math.floor(this.state[field] * CLICK_STEPS) !== before) this.sound.click();
  }

  private redrawAll(): void {
    for (const c of this.controls) this.draw(c);
  }

  private draw(c: ConsoleControl): void {
    const v = this.state[c.field];
    c.redraw(v);
    this.tell(c, v);
  }

  private tell(c: ConsoleControl, v: number): void {
    const { now, text } = sliderValue(c.field, v);
    if (c.told === text) return;
    c.told = text;
    c.el.setAttribute('aria-valuenow', now);
    c.el.setAttribute('aria-valuetext', text);
  }

  /**
   * A slider's key: the value through the console setter (with its click), and the first change of a
   * burst of presses counted as one adjustment.
   */
  private onKey(c: ConsoleControl, e: KeyboardEvent): void {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const next = sliderKeyValue(e.key, this.state[c.field]);
    if (next === null) return;
    e.preventDefault();
    this.sound.resume?.();
    const t = this.now();
    if (this.burstField !== c.field || t - this.burstAt >= KEY_BURST_MS) {
      this.burstField = c.field;
      this.burstCounted = false;
    }
    this.burstAt = t;
    const before = this.state[c.field];
    this.setValue(c.field, next);
    if (this.state[c.field] !== before && !this.burstCounted) {
      this.burstCounted = true;
      this.state.knobsTurned += 1;
    }
    this.draw(c);
  }

  private addControl(el: HTMLElement, field: string | undefined, travel: number, redraw: (v: number) => void): void {
    if (!isControlField(field)) return;
    const c: ConsoleControl = { el, field, travel, redraw, told: '', startY: 0, startValue: 0, pointerId: null };
    this.controls.push(c);

    el.addEventListener('keydown', (e) => this.onKey(c, e));
    el.addEventListener('blur', () => {
      if (this.burstField === field) this.burstField = null;
    });

    el.addEventListener('pointerdown', (e) => {
      // Keeps the press from the page's own handlers (the help text's closing).
      e.stopPropagation();
      e.preventDefault();
      el.setPointerCapture?.(e.pointerId);
      c.startY = e.clientY;
      c.startValue = this.state[field];
      // A second finger on the same element takes the drag over from the first.
      c.pointerId = e.pointerId;
    });
    el.addEventListener('pointermove', (e) => {
      if (e.pointerId !== c.pointerId) return;
      // Only the offset from the press counts, so travel past either end is simply lost.
      this.setValue(field, clamp01(c.startValue + (c.startY - e.clientY) / c.travel));
      this.draw(c);
    });
    // A capture lost without a release (focus gone, touch taken by the platform) ends the drag
    // too. Only the owning pointer ends it, so the loss that follows every release, or a finger
    // whose drag another took over, ends nothing a second time.
    const end = (e: PointerEvent): void => {
      if (e.pointerId !== c.pointerId) return;
      c.pointerId = null;
      if (el.hasPointerCapture?.(e.pointerId)) el.releasePointerCapture(e.pointerId);
    };
    el.addEventListener('pointerup', end);
    el.addEventListener('pointercancel', end);
    el.addEventListener('lostpointercapture', end);
  }
}

function knobDrawer(el: HTMLElement): (v: number) => void {
  const face = el.querySelector<HTMLElement>('.face')!;
  const fill = el.querySelector<SVGElement>('.fill')!;
  fill.style.strokeDasharray = `${ARC_CIRCUMFERENCE} ${ARC_CIRCUMFERENCE}`;
  return (v) => {
    face.style.transform = `rotate(${DIAL_START_DEG + DIAL_SWEEP_DEG * v}deg)`;
    fill.style.strokeDashoffset = String(ARC_CIRCUMFERENCE * (1 - v));
  };
}

function wheelDrawer(el: HTMLElement): (v: number) => void {
  const ticks = el.querySelector<HTMLElement>('.ticks')!;
  const value = el.querySelector<HTMLElement>('.wheel-val')!;
  return (v) => {
    ticks.style.backgroundPosition = `0px ${(-(v * WHEEL_SCROLL)).toFixed(1)}px`;
    value.textContent = String(Math.round(v * 100));
  };
}
