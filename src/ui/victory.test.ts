import { describe, expect, it } from 'vitest';
import { setRandom } from '../app/random';
import { useRandom } from '../../tests/unit/standIns';
import { createSimState, type SimState } from '../app/state';
import { formatSoakTime, statsLine, tokensBurned, verdictFor, Victory } from './victory';

/** The texts of the last verdict rule, in the order the pick indexes them. */
const RANDOM_VERDICTS = [
  'The bubbles are managed. HR has been notified.',
  'Knob rotation certified. The jacuzzi union approves.',
  'Heroic soaking. The bubbles salute you.',
  'Steam levels optimal. Morale at 100 percent.',
  'You pressed the button. The button pressed back. Everybody won.',
];

function stateWith(fields: Partial<SimState>): SimState {
  return { ...createSimState(), ...fields };
}

/** A random source that hands out the given numbers in turn and counts the draws. */
function sequence(...values: number[]): { draws: () => number } {
  let i = 0;
  setRandom(() => values[i++ % values.length]);
  return { draws: () => i };
}

useRandom();

describe('verdictFor', () => {
  it.each([
    [{ drain: 0.29, bubbles: 0.1 }, 'You won an empty tub. Minimalist management at its finest.'],
    [{ drain: 0.29, bubbles: 0.5 }, 'Victory in a nearly drained tub. The board is concerned, but impressed.'],
    [{ drain: 0.29, bubbles: 0.2 }, 'Victory in a nearly drained tub. The board is concerned, but impressed.'],
    [{ drain: 0.29, heat: 0.1 }, 'Victory in a nearly drained tub. The board is concerned, but impressed.'],
    [{ heat: 0.1, lights: 1, bubbles: 1, jets: 1 }, 'Victory in ice-cold water. The penguin school of jacuzzi management.'],
    [{ heat: 0.2, jets: 0.1, bubbles: 0.1 }, 'You won with everything switched off. Zen master strategy.'],
    [{ lights: 0.8, bubbles: 0.95, jets: 0.9 }, 'Disco victory. The bubbles never stood a chance.'],
    [{ bubbles: 0.95, jets: 0.9 }, 'Absolute bubble chaos. Certified Senior Bubble Officer.'],
  ] as const)('%o gives the rule text', (fields, text) => {
    expect(verdictFor(stateWith(fields))).toBe(text);
  });

  it.each([
    { drain: 0.3, bubbles: 0.1 },
    { drain: 0.3, bubbles: 0.5 },
    { lights: 0.7 },
    { bubbles: 0.9, jets: 1 },
    { jets: 0.2, bubbles: 0.1 },
    {},
  ])('%o matches no rule (strict comparisons) and picks from the list', (fields) => {
    sequence(0.99);
    expect(verdictFor(stateWith(fields))).toBe(RANDOM_VERDICTS[4]);
  });

  it('picks the list entry at floor(u × 5)', () => {
    sequence(0, 0.2, 0.39, 0.6, 0.8);
    const picks = [0, 1, 2, 3, 4].map(() => verdictFor(createSimState()));
    expect(picks).toEqual([0, 1, 1, 3, 4].map((i) => RANDOM_VERDICTS[i]));
  });
});

describe('formatSoakTime', () => {
  it.each([
    [0, '0:00'],
    [59.9, '0:59'],
    [60, '1:00'],
    [125.4, '2:05'],
    [3725, '62:05'],
  ])('%d s → %s', (s, text) => {
    expect(formatSoakTime(s)).toBe(text);
  });
});

describe('statistics', () => {
  it('reads as on the card for 125.4 s, 340 bubbles and 12 adjustments', () => {
    const state = stateWith({ bubblesPopped: 340, knobsTurned: 12 });
    expect(tokensBurned(state, 125.4)).toBe(317325);
    expect(statsLine(state, 125.4)).toBe(
      'Controls steered: 12 \u00b7 Bubbles managed: 340 \u00b7 Soak time: 2:05 \u00b7 AI tokens burned: 317,325',
    );
  });

  it('writes the counters plainly and groups only the tokens', () => {
    const line = statsLine(stateWith({ bubblesPopped: 12345, knobsTurned: 1000 }), 0);
    expect(line).toContain('Controls steered: 1000 ');
    expect(line).toContain('Bubbles managed: 12345 ');
    // 47231 + 137 × 12345 + 8192 × 1000
    expect(line).toMatch(/AI tokens burned: 9,930,496$/);
  });
});

describe('Victory', () => {
  function setup(clock = 10) {
    const calls: string[] = [];
    const state = createSimState();
    const bursts: { surfaceY: number; x: number; z: number }[] = [];
    const water = { surfaceY: 0.96 };
    const victory = new Victory(
      state,
      { resume: () => calls.push('resume'), fanfare: () => calls.push('fanfare') },
      {
        burst: (surfaceY, c) => {
          calls.push('burst');
          bursts.push({ surfaceY, x: c.x, z: c.z });
        },
      },
      water,
      { x: 0, y: 0.5, z: 0 },
      () => clock,
    );
    return { calls, state, bursts, water, victory };
  }

  it('resumes, plays the fanfare, bursts once at the water level and sets the window', () => {
    const { calls, state, bursts, victory } = setup(10);
    victory.onVictory();
    expect(calls).toEqual(['resume', 'fanfare', 'burst']);
    expect(state.burstUntil).toBeCloseTo(12.6, 10);
    expect(bursts).toEqual([{ surfaceY: 0.96, x: 0, z: 0 }]);
  });

  it('bursts again only inside the window and when the draw is below 0.35', () => {
    const { state, bursts, water, victory } = setup();
    state.burstUntil = 5;
    water.surfaceY = 0.5;
    const rnd = sequence(0.34, 0.35, 0.0);
    victory.updateVictoryBursts(4); // 0.34 → burst
    victory.updateVictoryBursts(4.9); // 0.35 → none
    victory.updateVictoryBursts(5); // window over: no draw
    expect(bursts).toEqual([{ surfaceY: 0.5, x: 0, z: 0 }]);
    expect(rnd.draws()).toBe(2);
  });

  it('does nothing before the first victory', () => {
    const { bursts, victory } = setup();
    sequence(0);
    victory.updateVictoryBursts(0);
    expect(bursts).toEqual([]);
  });
});
