import type { SimState } from '../app/state';
import { isQualityLevel, QUALITY_STORAGE_KEY, type QualityLevel } from '../render/quality';
import { focusOwner, focusSoon, returnFocus } from './focus';
import { hideSwanMenu, isSwanMenuShown } from './swanMenu';
import { TouchConsole, type ConsoleSound } from './touchConsole';
import { presentVictory } from './victory';

/** The chip marks this level when none is stored. */
const DEFAULT_QUALITY: QualityLevel = 'medium';

/** The callbacks start-up hands to the overlay. */
export interface HudCallbacks {
  onVictory(): void;
  /** Flips the mute and returns the new muted state. */
  onToggleMute(): boolean;
  onSetQuality(level: QualityLevel): void;
  /** Folds the pending towel stack into a swan, if there is one; the menu closes either way. */
  onMakeSwan?(): void;
}

/** What the mute toggle needs from the sound engine. */
export interface MutableSound {
  resume(): void;
  setMuted(muted: boolean): void;
  readonly muted: boolean;
}

/** The mute toggle of the callbacks record: the press also opens the audio output. */
export function toggleMute(sound: MutableSound): boolean {
  sound.resume();
  sound.setMuted(!sound.muted);
  return sound.muted;
}

function storedQuality(view: Window | null): string {
  try {
    // Reading `localStorage` itself throws when storage is refused, not only `getItem`.
    return view?.localStorage.getItem(QUALITY_STORAGE_KEY) ?? DEFAULT_QUALITY;
  } catch {
    // The level then is the default one.
    return DEFAULT_QUALITY;
  }
}

/** Gives the button of the level the class `on` and takes it from the others; each says whether it is pressed. */
function markButtons(buttons: Iterable<HTMLElement>, level: string): void {
  for (const btn of buttons) {
    const on = btn.dataset.q === level;
    btn.classList.toggle('on', on);
    btn.setAttribute('aria-pressed', String(on));
  }
}

/** The page's narrow layout, the same rule as the stylesheet's. */
const NARROW_QUERY = '(max-width: 720px)';

/**
 * Keeps the Tab order with the layout: the info and sound buttons sit at the bottom right after
 * VICTORY on wide windows, and at the top right after the header on narrow ones.
 */
function followLayoutOrder(doc: Document): void {
  const view = doc.defaultView;
  const narrow = view?.matchMedia?.(NARROW_QUERY);
  const actions = doc.querySelector<HTMLElement>('.hud-actions');
  const header = doc.getElementById('hud');
  const victory = doc.getElementById('victoryBtn');
  if (!narrow || !actions || !header || !victory) return;
  const place = (): void => {
    const after = narrow.matches ? header : victory;
    if (after.nextElementSibling === actions) return;
    const focused = actions.contains(doc.activeElement) ? (doc.activeElement as HTMLElement) : null;
    after.after(actions);
    // A moved element loses the focus; a user on the sound button keeps it.
    focused?.focus({ preventScroll: true });
  };
  place();
  narrow.addEventListener?.('change', place);
}

/**
 * Marks the stored level on the chip from the page alone, before start-up builds anything, so that
 * the chip shows the choice from the first paint; the wiring later marks it again the same way.
 */
export function markStoredQuality(doc: Document = document): void {
  markButtons(doc.querySelectorAll<HTMLElement>('#qualityChip [data-q]'), storedQuality(doc.defaultView));
}

/**
 * Shows the page's "no WebGL" message. Start-up calls it instead of building anything; the rest
 * of the overlay stays unwired and is made inert so that nothing under the message takes a press.
 */
export function showNoGl(doc: Document = document): void {
  showInPlaceOfApp('nogl', doc);
}

/** The line a failed start-up writes to the log, naming its cause. */
export const START_FAILED_PREFIX = '[SOAKWELL] start-up failed: ';

/**
 * Start-up failed for another reason than a missing WebGL context (a fault of the program's own): the
 * page says so in place of the room, as the no-WebGL message does, and the cause goes to the error
 * log, which the desktop shell passes on to standard error.
 */
export function reportStartFailure(cause: unknown, doc: Document = document, log: (line: string) => void = console.error): void {
  log(START_FAILED_PREFIX + describeError(cause));
  showInPlaceOfApp('startFailed', doc);
}

/** An error's name, message and, where the engine keeps one apart from the message, its stack. */
function describeError(cause: unknown): string {
  if (!(cause instanceof Error)) return String(cause);
  const head = String(cause);
  const stack = cause.stack ?? '';
  // Some engines' stacks begin with the name and message, others hold the frames alone.
  return stack === '' ? head : stack.startsWith(head) ? stack : `${head}\n${stack}`;
}

/** Shows one of the page's messages; the unwired overlay is made inert so that nothing under it takes a press. */
function showInPlaceOfApp(id: string, doc: Document): void {
  doc.getElementById(id)?.classList.remove('hidden');
  const app = doc.getElementById('app');
  if (app) app.inert = true;
}

/**
 * Lets the overlay take presses. The page starts with it inert, so that nothing reaches handlers or
 * objects that start-up has not built yet.
 */
export function openOverlayToInput(doc: Document = document): void {
  const app = doc.getElementById('app');
  if (app) app.inert = false;
}

/**
 * The 2D overlay over the 3D view: help text, quality chip, sound and info buttons, VICTORY with
 * its result card, the swan menu's button and the touch console. Wired once at start-up; it never
 * touches the 3D scene.
 */
export class Hud {
  /** Opens the touch console (CONTROL, or a press on a pod). */
  readonly openConsole: () => void;
  /** Closes the touch console; false when it was not open. */
  readonly closeConsole: () => boolean;
  readonly touchConsole: TouchConsole;
  private readonly qualityButtons: HTMLElement[];

  /**
   * @param launchTime seconds of the monotonic clock at start-up, for the soak time.
   * @param now the monotonic clock in seconds, replaceable for tests.
   */
  constructor(
    state: SimState,
    launchTime: number,
    sound: ConsoleSound,
    callbacks: HudCallbacks,
    doc: Document = document,
    now: () => number = () => performance.now() / 1000,
  ) {
    const byId = (id: string): HTMLElement => doc.getElementById(id)!;

    this.touchConsole = new TouchConsole(state, sound, doc);
    this.openConsole = this.touchConsole.openConsole;
    this.closeConsole = this.touchConsole.closeConsole;

    this.qualityButtons = [...byId('qualityChip').querySelectorAll<HTMLElement>('[data-q]')];
    for (const btn of this.qualityButtons) {
      btn.addEventListener('click', () => {
        const level = btn.dataset.q;
        if (!isQualityLevel(level)) return;
        this.markQuality(level);
        callbacks.onSetQuality(level);
      });
    }
    this.markQuality(storedQuality(doc.defaultView));

    const hint = byId('hint');
    const infoBtn = byId('infoBtn');
    // The help text takes the focus when it opens, so that a screen reader reads it.
    const showHint = (shown: boolean): void => {
      hint.classList.toggle('hidden', !shown);
      infoBtn.setAttribute('aria-expanded', String(shown));
      if (shown) focusSoon(hint);
      else returnFocus(hint, infoBtn);
    };
    infoBtn.addEventListener('click', () => showHint(hint.classList.contains('hidden')));
    // Bubbling phase on purpose: the console's knobs and wheels stop their presses before here.
    doc.addEventListener('pointerdown', (e) => {
      if (hint.classList.contains('hidden')) return;
      const target = e.target as Node | null;
      if (target && (hint.contains(target) || infoBtn.contains(target))) return;
      showHint(false);
    });

    const muteBtn = byId('muteBtn');
    const soundOn = byId('iconSoundOn');
    const soundOff = byId('iconSoundOff');
    muteBtn.addEventListener('click', () => {
      const muted = callbacks.onToggleMute();
      soundOn.classList.toggle('hidden', muted);
      soundOff.classList.toggle('hidden', !muted);
      muteBtn.setAttribute('aria-pressed', String(muted));
    });

    // The result card is a modal dialog: the rest of the overlay is inert while it is open, the focus
    // is on "Keep soaking" and stays in the card, and closing it gives the focus back.
    const card = { line: byId('overlayLine'), stats: byId('overlayStats'), overlay: byId('overlay') };
    const victoryBtn = byId('victoryBtn');
    const overlayBtn = byId('overlayBtn');
    const behindCard = [byId('app'), byId('mobileConsole')];
    let cardOpener: HTMLElement | null = null;
    victoryBtn.addEventListener('click', () => {
      if (card.overlay.classList.contains('hidden')) cardOpener = focusOwner(doc);
      presentVictory(state, () => now() - launchTime, callbacks.onVictory, card);
      for (const el of behindCard) el.inert = true;
      focusSoon(overlayBtn);
    });
    const closeCard = (): void => {
      card.overlay.classList.add('hidden');
      for (const el of behindCard) el.inert = false;
      returnFocus(card.overlay, cardOpener, victoryBtn);
      cardOpener = null;
    };
    overlayBtn.addEventListener('click', closeCard);
    card.overlay.addEventListener('keydown', (e) => {
      if (e.key !== 'Tab') return;
      // "Keep soaking" is the card's one control: Tab and Shift+Tab stay on it.
      e.preventDefault();
      overlayBtn.focus({ preventScroll: true });
    });

    // Escape closes the topmost of what is open: the card, the swan menu, the help text, the console.
    doc.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      if (!card.overlay.classList.contains('hidden')) closeCard();
      else if (isSwanMenuShown()) hideSwanMenu();
      else if (!hint.classList.contains('hidden')) showHint(false);
      else if (!this.closeConsole()) return;
      e.preventDefault();
    });
    followLayoutOrder(doc);

    byId('controlBtn').addEventListener('click', () => this.openConsole());

    byId('swanMake').addEventListener('click', () => {
      callbacks.onMakeSwan?.();
      hideSwanMenu();
    });
  }

  /** Marks the chip button of the level; a name of no level leaves every button unmarked. */
  markQuality(level: string): void {
    markButtons(this.qualityButtons, level);
  }
}
