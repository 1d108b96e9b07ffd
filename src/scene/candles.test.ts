import { beforeEach, describe, expect, it } from 'vitest';
import { Scene } from 'three';
import { silentCanvas } from '../../tests/unit/fixtures';
import { useCanvases, useRandom } from '../../tests/unit/standIns';
import { buildCandles, CANDLES, type CandleSet } from './candles';

const FULL = 0.96;
const TUB = 2.06;
/** Body heights in list order; the flame's centre sits 0.075 above the body. */
const H = CANDLES.map((candle) => candle.h);
const LIGHT_BASE = CANDLES.map((candle) => candle.light);

let set: CandleSet;

useCanvases(silentCanvas);
// Every seed 0: at t = 0 each flicker is exactly 1.
useRandom(() => 0);

beforeEach(() => {
  set = buildCandles(new Scene());
  // Spread the candles far apart and far from the tub, so each case places only the ones it needs.
  set.candles.forEach((c, i) => c.position.set(100 + 10 * i, 0, 0));
});

/** Puts candle i so that its flame's centre is at (x, y, z). */
function flameAt(i: number, x: number, y: number, z: number): void {
  set.candles[i].position.set(x, y - H[i] - 0.075, z);
}

const lit = () => set.flames.map((f) => f.lit);

describe('candle extinguish and relight', () => {
  it('keeps every candle out once all are out: relighting needs a burning flame', () => {
    set.flames.forEach((f) => (f.lit = false));
    set.candles.forEach((c, i) => c.position.set(0.3 * i, 1.5, 3));
    set.update(0, FULL, TUB);
    expect(lit().some(Boolean)).toBe(false);
    expect(set.flames.every((f) => !f.sprite.visible && f.light.intensity === 0)).toBe(true);
  });

  it('keeps a submerged candle out right beside burning ones', () => {
    flameAt(0, 0.5, 0.5, 0);
    flameAt(1, 1.2, 1.1, 0); // above the water, 0.92 m away
    set.update(0, FULL, TUB);
    set.update(0.1, FULL, TUB);
    expect([set.flames[0].lit, set.flames[1].lit]).toEqual([false, true]);
  });

  it.each([
    ['stays out beside a burning flame exactly 1.1 m away', 1.1, false],
    ['relights beside a burning flame 1.0999 m away', 1.0999, true],
  ])('a dark flame %s', (_name, gap, relit) => {
    // Candles 8 and 11 share a height, so their flames are level.
    flameAt(7, 0, 3, 0);
    flameAt(10, gap, 3, 0);
    set.flames[7].lit = false;
    set.update(0, FULL, TUB);
    expect(set.flames[7].lit).toBe(relit);
  });

  it('relights a whole chain in one frame only when each link comes later in the list', () => {
    const forward = [0, 1, 2, 3];
    forward.forEach((i, k) => flameAt(i, k, 3, 0));
    forward.slice(1).forEach((i) => (set.flames[i].lit = false));
    set.update(0);
    expect(forward.map((i) => set.flames[i].lit)).toEqual([true, true, true, true]);

    // Source last in the list: one link per frame.
    const backward = [3, 2, 1, 0];
    backward.forEach((i, k) => flameAt(i, k, 3, 0));
    [2, 1, 0].forEach((i) => (set.flames[i].lit = false));
    const frames: boolean[][] = [];
    for (let f = 0; f < 3; f++) {
      set.update(f);
      frames.push(backward.map((i) => set.flames[i].lit));
    }
    expect(frames).toEqual([
      [true, true, false, false],
      [true, true, true, false],
      [true, true, true, true],
    ]);
  });

  it.each([
    ['0.009 m under the surface stays lit', 1, FULL - 0.009, 0, true],
    ['0.02 m under the surface goes out', 1, FULL - 0.02, 0, false],
    ['2.01 m from the axis, deep down, stays lit', 2.01, 0.5, 0, true],
    ['2.0 m from the axis, deep down, goes out', 0, 0.5, 2.0, false],
  ])('with the tub full, a flame %s', (_name, x, y, z, stays) => {
    flameAt(4, x, y, z);
    set.update(0, FULL, TUB);
    expect(set.flames[4].lit).toBe(stays);
  });

  it('never puts a flame out when called with the time alone', () => {
    flameAt(4, 0, 0.3, 0);
    set.update(0);
    expect(set.flames[4].lit).toBe(true);
  });
});

describe('light level', () => {
  it.each([
    ['all eleven lit', () => {}, 1.1],
    ['only the first lit', () => set.flames.slice(1).forEach((f) => (f.lit = false)), (1 / 11) * 0.35 + 0.75],
  ])('%s at a flicker of 1', (_name, arrange, level) => {
    arrange();
    set.update(0);
    set.flames.forEach((f, i) => expect(f.light.intensity).toBeCloseTo(f.lit ? LIGHT_BASE[i] * level : 0, 12));
  });

  it('makes a lit flame taller, not wider, with the glow scale, and leaves the lights alone', () => {
    set.update(0);
    const before = set.flames.map((f) => [f.sprite.scale.x, f.sprite.scale.y, f.light.intensity]);
    set.setGlowScale(1.3);
    set.update(0);
    set.flames.forEach((f, i) => {
      expect(f.sprite.scale.x).toBeCloseTo(before[i][0], 12);
      expect(f.sprite.scale.y).toBeCloseTo(before[i][1] * 1.3, 12);
      expect(f.light.intensity).toBeCloseTo(before[i][2], 12);
    });
  });
});

describe('buildCandles: batched or part by part', () => {
  it.each([
    { batched: true, batches: 3, drawnParts: 0 },
    { batched: false, batches: 0, drawnParts: 3 * CANDLES.length },
  ])('batched $batched: $batches batches, $drawnParts parts drawn by themselves', ({ batched, batches, drawnParts }) => {
    const scene = new Scene();
    const built = buildCandles(scene, { batched });
    const found = { batches: 0, drawnParts: 0 };
    for (const candle of built.candles) {
      candle.traverse((object) => {
        const { material } = object as { material?: { visible: boolean } };
        if (object !== candle && material?.visible === true) found.drawnParts++;
      });
    }
    scene.traverse((object) => {
      if ((object as { isBatchedMesh?: boolean }).isBatchedMesh === true) found.batches++;
    });
    expect(found).toEqual({ batches, drawnParts });
  });
});
