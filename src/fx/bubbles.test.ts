import { describe, expect, it } from 'vitest';
import { Matrix4, Vector3 } from 'three';
import { setRandom, type RandomSource } from '../app/random';
import { useRandom } from '../../tests/unit/standIns';
import { BUBBLE_POOL_SIZE, BubbleSystem, bubbleTargetCount, type BubbleJet } from './bubbles';

const FULL = 0.96;
const EMPTY = 0.38;
const FLOOR_Y = 0.16;
const CENTRE = new Vector3(0, 0.5, 0);

/** Eight nozzles around the inner wall, aimed inward and upward, as the tub lays them out. */
const JETS: BubbleJet[] = Array.from({ length: 8 }, (_, i) => {
  const phi = (i * Math.PI) / 4;
  return {
    pos: new Vector3(1.89 * Math.cos(phi), 0.42, 1.89 * Math.sin(phi)),
    dir: new Vector3(-Math.cos(phi), 0.5, -Math.sin(phi)).normalize(),
  };
});

function instanceOf(system: BubbleSystem, i: number): number[] {
  return Array.from(system.mesh.instanceMatrix.array.slice(i * 16, i * 16 + 16));
}

/** A matrix as the single-precision instance buffer holds it. */
function stored(m: Matrix4): number[] {
  return Array.from(Float32Array.from(m.elements));
}

const HIDDEN = stored(new Matrix4().makeScale(0.001, 0.001, 0.001).setPosition(0, -100, 0));

function activeSlots(system: BubbleSystem): number[] {
  const result: number[] = [];
  for (let i = 0; i < BUBBLE_POOL_SIZE; i++) if (system.slot(i).active) result.push(i);
  return result;
}

useRandom(2024);

describe('bubble target count', () => {
  it.each([
    { bubbles: 0, jets: 0, quality: 1, target: 3 },
    { bubbles: 1, jets: 1, quality: 1, target: 412 },
    { bubbles: 0.6, jets: 0.4, quality: 1, target: 139 },
    { bubbles: 1, jets: 1, quality: 0.4, target: 165 },
    { bubbles: 0, jets: 0, quality: 0.5, target: 2 }, // 1.5, half rounded up
    { bubbles: 0.5, jets: 0, quality: 0.5, target: 27 }, // 26.5
    { bubbles: 0, jets: 0, quality: 0.4, target: 1 },
  ])('bubbles $bubbles, jets $jets at factor $quality keeps $target', ({ bubbles, jets, quality, target }) => {
    expect(bubbleTargetCount({ bubbles, jets }, quality)).toBe(target);
  });
});

describe('BubbleSystem spawning per update', () => {
  it.each([
    { dt: 0, controls: 1, quality: 1, started: 0 },
    { dt: 1 / 60, controls: 1, quality: 1, started: 1 },
    { dt: 0.017, controls: 1, quality: 1, started: 2 }, // just over 1/60 already allows two
    { dt: 1 / 30, controls: 1, quality: 1, started: 2 },
    { dt: 0.05, controls: 1, quality: 1, started: 3 },
    { dt: 0.05, controls: 0, quality: 0.4, started: 1 }, // the target stops the budget
  ])('step $dt with controls at $controls and factor $quality starts $started', ({ dt, controls, quality, started }) => {
    const system = new BubbleSystem(FLOOR_Y);
    system.setQuality(quality);
    system.update(dt, 1, { bubbles: controls, jets: controls }, FULL, JETS);
    expect(system.activeCount).toBe(started);
    expect(activeSlots(system)).toEqual(Array.from({ length: started }, (_, i) => i));
  });

  it('starts nothing while the water holds the target or more, and removes nothing', () => {
    const system = new BubbleSystem(FLOOR_Y);
    system.burst(FULL, CENTRE);
    system.update(0.05, 1, { bubbles: 0, jets: 0 }, FULL, JETS);
    expect(system.activeCount).toBe(90);
  });
});

describe('BubbleSystem popping', () => {
  it('pops at the next update exactly the bubbles now half a radius above a lowered level, each once', () => {
    const system = new BubbleSystem(FLOOR_Y);
    let popped = 0;
    system.onPopped(() => popped++);
    const controls = { bubbles: 1, jets: 1 };
    let time = 0;
    for (let n = 0; n < 40; n++) {
      time += 1 / 60;
      system.update(1 / 60, time, controls, FULL, JETS);
      if (n === 20) system.burst(FULL, CENTRE);
    }
    const poppedBefore = popped;

    const lowered = 0.55;
    const before = activeSlots(system);
    const expected = before.filter((i) => system.slot(i).pos.y - 0.5 * system.slot(i).r >= lowered);
    expect(expected.length).toBeGreaterThan(0);
    expect(expected.length).toBeLessThan(before.length);

    // A zero step moves nothing and starts nothing, so only the lower level decides.
    system.update(0, time, controls, lowered, JETS);
    expect(popped - poppedBefore).toBe(expected.length);
    expect(activeSlots(system)).toEqual(before.filter((i) => !expected.includes(i)));
    for (const i of expected) expect(instanceOf(system, i)).toEqual(HIDDEN);
    for (const i of activeSlots(system)) {
      const { pos, r } = system.slot(i);
      expect(instanceOf(system, i)).toEqual(stored(new Matrix4().makeScale(r, r, r).setPosition(pos.x, pos.y, pos.z)));
    }

    system.update(0, time, controls, lowered, JETS);
    expect(popped - poppedBefore).toBe(expected.length);
  });

  it('reports burst pops too, and pops silently without a callback', () => {
    const system = new BubbleSystem(FLOOR_Y);
    let popped = 0;
    system.onPopped(() => popped++);
    system.burst(FULL, CENTRE);
    system.update(0, 0, { bubbles: 1, jets: 1 }, 0.1, JETS);
    expect(popped).toBe(90);
    expect(system.activeCount).toBe(0);

    system.onPopped(null);
    system.burst(FULL, CENTRE);
    expect(() => system.update(0, 0, { bubbles: 1, jets: 1 }, 0.1, JETS)).not.toThrow();
    expect(popped).toBe(90);
  });
});

describe('BubbleSystem full pool', () => {
  it('ends a burst early, and spawn then does nothing at all', () => {
    const system = new BubbleSystem(FLOOR_Y);
    const started: number[] = [];
    for (let n = 0; n < 6; n++) started.push(system.burst(FULL, CENTRE));
    expect(started).toEqual([90, 90, 90, 90, 90, 10]);
    expect(system.activeCount).toBe(BUBBLE_POOL_SIZE);

    let draws = 0;
    const counting: RandomSource = () => {
      draws++;
      return 0.5;
    };
    setRandom(counting);
    const last = system.slot(BUBBLE_POOL_SIZE - 1);
    const lastPos = last.pos.y;
    expect(system.spawn(FULL, { bubbles: 1, jets: 1 }, JETS)).toBe(false);
    expect(system.burst(FULL, CENTRE)).toBe(0);
    system.update(1 / 60, 0, { bubbles: 1, jets: 1 }, 10, JETS);
    expect(draws).toBe(0);
    expect(system.activeCount).toBe(BUBBLE_POOL_SIZE);
    expect(last.pos.y).toBeGreaterThan(lastPos);
  });
});

describe('BubbleSystem starts', () => {
  it.each([
    { kind: 'jet', level: FULL, sizeScale: 1 },
    { kind: 'jet', level: EMPTY, sizeScale: 1 },
    { kind: 'jet', level: EMPTY, sizeScale: 1.5 },
    { kind: 'burst', level: FULL, sizeScale: 1.5 },
    { kind: 'burst', level: 0.2, sizeScale: 1 }, // below the burst start height
  ])('a $kind bubble at level $level starts at least its radius under the surface', ({ kind, level, sizeScale }) => {
    const system = new BubbleSystem(FLOOR_Y);
    system.setQuality(1, sizeScale);
    if (kind === 'jet') {
      for (let n = 0; n < 300; n++) system.spawn(level, { bubbles: 0.5, jets: 0.5 }, JETS);
    } else {
      system.burst(level, CENTRE);
    }
    const [low, high] = kind === 'jet' ? [0.018 * sizeScale, 0.09 * sizeScale] : [0.035, 0.09];
    for (const i of activeSlots(system)) {
      const { pos, r } = system.slot(i);
      expect(pos.y).toBeLessThanOrEqual(level - r);
      expect(r).toBeGreaterThanOrEqual(low);
      expect(r).toBeLessThan(high);
    }
  });

  it('lets a jet bubble in the empty tub reach the surface within a fraction of a second', () => {
    const system = new BubbleSystem(FLOOR_Y);
    let popped = 0;
    system.onPopped(() => popped++);
    system.spawn(EMPTY, { bubbles: 0, jets: 0 }, JETS);
    for (let n = 0; n < 10 && popped === 0; n++) system.update(0.05, n * 0.05, { bubbles: 0, jets: 0 }, EMPTY, JETS);
    expect(popped).toBeGreaterThan(0);
  });
});

describe('BubbleSystem sphere detail', () => {
  it('rebuilds only on a change, freeing the sphere it replaces', () => {
    const system = new BubbleSystem(FLOOR_Y);
    const fine = system.mesh.geometry;
    let freed = 0;
    fine.addEventListener('dispose', () => freed++);
    system.setSphereLOD(false);
    expect(system.mesh.geometry).toBe(fine);
    system.setSphereLOD(true);
    expect(freed).toBe(1);
    expect(system.mesh.geometry.parameters).toMatchObject({ radius: 1, widthSegments: 6, heightSegments: 4 });
    const coarse = system.mesh.geometry;
    system.setSphereLOD(true);
    expect(system.mesh.geometry).toBe(coarse);
  });
});

describe('BubbleSystem draws up to its last live bubble', () => {
  it('draws no slot past the last live one and every live one, as bubbles start, pop and burst', () => {
    const system = new BubbleSystem(FLOOR_Y);
    expect(system.mesh.count).toBe(0);
    const state = { bubbles: 1, jets: 1 };
    const checks: [string, () => void][] = [
      ['bubbles start', () => system.update(0.05, 0, state, FULL, JETS)],
      ['they rise and pop while more start', () => {
        for (let i = 0; i < 80; i++) system.update(0.05, i * 0.05, state, FULL, JETS);
      }],
      ['the water drains, popping the high ones', () => system.update(0.05, 5, state, EMPTY, JETS)],
      ['a burst after the pops', () => {
        system.burst(FULL, CENTRE);
        system.update(0.05, 6, state, FULL, JETS);
      }],
      ['the controls at 0 let them all pop', () => {
        for (let i = 0; i < 200; i++) system.update(0.05, 7 + i * 0.05, { bubbles: 0, jets: 0 }, EMPTY, JETS);
      }],
    ];
    for (const [when, step] of checks) {
      step();
      const active = activeSlots(system);
      expect(system.mesh.count, when).toBe(active.length === 0 ? 0 : active[active.length - 1] + 1);
      for (let i = system.mesh.count; i < BUBBLE_POOL_SIZE; i++) expect(instanceOf(system, i), `${when}: slot ${i}`).toEqual(HIDDEN);
    }
  });
});
