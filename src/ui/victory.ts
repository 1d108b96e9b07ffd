import type { Vector3Like } from 'three';
import { random } from '../app/random';
import type { SimState } from '../app/state';

/** Bursts keep coming for this long after a press, in clock seconds. */
const BURST_SECONDS = 2.6;
/** Chance of one more burst in each processed frame inside that window. */
const BURST_PROBABILITY = 0.35;

const TOKENS_BASE = 47231;
const TOKENS_PER_BUBBLE = 137;
const TOKENS_PER_ADJUSTMENT = 8192;
const TOKENS_SOAK_FACTOR = 55;
const TOKENS_SOAK_EXPONENT = 1.6;

/** Tried in order; the first that holds gives the verdict. Every comparison is strict. */
const VERDICT_RULES: readonly { holds: (s: SimState) => boolean; text: string }[] = [
  {
    holds: (s) => s.drain < 0.3 && s.bubbles < 0.2,
    text: 'You won an empty tub. Minimalist management at its finest.',
  },
  {
    holds: (s) => s.drain < 0.3,
    text: 'Victory in a nearly drained tub. The board is concerned, but impressed.',
  },
  {
    holds: (s) => s.heat < 0.2,
    text: 'Victory in ice-cold water. The penguin school of jacuzzi management.',
  },
  {
    holds: (s) => s.jets < 0.2 && s.bubbles < 0.15,
    text: 'You won with everything switched off. Zen master strategy.',
  },
  {
    holds: (s) => s.lights > 0.7,
    text: 'Disco victory. The bubbles never stood a chance.',
  },
  {
    holds: (s) => s.bubbles > 0.9 && s.jets > 0.8,
    text: 'Absolute bubble chaos. Certified Senior Bubble Officer.',
  },
];

/** When no rule holds, one of these, each equally likely. */
export const RANDOM_VERDICTS: readonly string[] = [
  'The bubbles are managed. HR has been notified.',
  'Knob rotation certified. The jacuzzi union approves.',
  'Heroic soaking. The bubbles salute you.',
  'Steam levels optimal. Morale at 100 percent.',
  'You pressed the button. The button pressed back. Everybody won.',
];

const STATS_SEPARATOR = ' \u00b7 ';
const tokenFormat = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });

export function verdictFor(state: SimState): string {
  for (const rule of VERDICT_RULES) {
    if (rule.holds(state)) return rule.text;
  }
  return RANDOM_VERDICTS[Math.floor(random() * RANDOM_VERDICTS.length)];
}

/** Minutes and two-digit seconds; minutes never roll over into hours. */
export function formatSoakTime(seconds: number): string {
  const minutes = Math.floor(seconds / 60);
  const rest = Math.floor(seconds - 60 * minutes);
  return `${minutes}:${String(rest).padStart(2, '0')}`;
}

export function tokensBurned(state: SimState, seconds: number): number {
  const raw =
    TOKENS_BASE +
    TOKENS_PER_BUBBLE * state.bubblesPopped +
    TOKENS_PER_ADJUSTMENT * state.knobsTurned +
    TOKENS_SOAK_FACTOR * Math.pow(seconds, TOKENS_SOAK_EXPONENT);
  // Halves go up, as Math.round does for the positive figures this makes.
  return Math.floor(raw + 0.5);
}

/** The card's statistics line; the counters are written plainly, only the token figure is grouped. */
export function statsLine(state: SimState, seconds: number): string {
  return [
    `Controls steered: ${state.knobsTurned}`,
    `Bubbles managed: ${state.bubblesPopped}`,
    `Soak time: ${formatSoakTime(seconds)}`,
    `AI tokens burned: ${tokenFormat.format(tokensBurned(state, seconds))}`,
  ].join(STATS_SEPARATOR);
}

/** What the victory needs from the sound engine. */
export interface VictorySound {
  resume(): void;
  fanfare(): void;
}

/** What the victory needs from the bubble system. */
export interface BurstTarget {
  burst(surfaceY: number, centre: Vector3Like): unknown;
}

/** What the victory needs from the water: its mean level. */
export interface WaterLevel {
  readonly surfaceY: number;
}

/**
 * The VICTORY action and its repeated bubble bursts. Built at start-up before the HUD, whose
 * callbacks record carries `onVictory`; the frame loop calls `updateVictoryBursts` every processed frame.
 */
export class Victory {
  /**
   * @param clockTime the frame clock's time as of the last animation callback; a capped frame
   *   rate skips processed frames, so the last burst step's time may be older than that.
   */
  constructor(
    private readonly state: SimState,
    private readonly sound: VictorySound,
    private readonly bubbles: BurstTarget,
    private readonly water: WaterLevel,
    private readonly centre: Vector3Like,
    private readonly clockTime: () => number,
  ) {}

  /** Fanfare, a burst at once, and bursts repeating for a while. */
  readonly onVictory = (): void => {
    this.sound.resume();
    this.sound.fanfare();
    this.state.burstUntil = this.clockTime() + BURST_SECONDS;
    this.bubbles.burst(this.water.surfaceY, this.centre);
  };

  updateVictoryBursts(time: number): void {
    // The draw happens only inside the window, so idle frames leave the random sequence alone.
    if (this.state.burstUntil > time && random() < BURST_PROBABILITY) {
      this.bubbles.burst(this.water.surfaceY, this.centre);
    }
  }
}

/** The card's elements that a victory fills and shows. */
export interface VictoryCard {
  line: HTMLElement;
  stats: HTMLElement;
  overlay: HTMLElement;
}

/**
 * The VICTORY button's click: the action, then the verdict and the statistics for the time soaked
 * so far, then the card.
 */
export function presentVictory(state: SimState, soakSeconds: () => number, onVictory: () => void, card: VictoryCard): void {
  onVictory();
  card.line.textContent = verdictFor(state);
  card.stats.textContent = statsLine(state, soakSeconds());
  card.overlay.classList.remove('hidden');
}
