import { describe, expect, it } from 'vitest';
import { Scene } from 'three';
import { blankCanvas } from '../../tests/unit/fixtures';
import { seededRandom, setRandom } from '../app/random';
import { useCanvases, useRandom } from '../../tests/unit/standIns';
import { SteamSystem, steamTarget } from './steam';

// No DOM here: the puffs only need a texture object, not its painting.
useCanvases(blankCanvas, 'load');
useRandom();

const STEP = 1 / 60;
const SURFACE = 0.96;

function visible(steam: SteamSystem): number {
  return steam.particles.filter((p) => p.sprite.visible).length;
}

/** Runs the system for `seconds` of frames from clock time `from`, returning the end time. */
function run(steam: SteamSystem, seconds: number, heat: number, from = 0): number {
  let time = from;
  for (let n = Math.round(seconds / STEP); n > 0; n--) {
    time += STEP;
    steam.update(STEP, time, heat, SURFACE);
  }
  return time;
}

describe('steamTarget', () => {
  it.each([
    [0, 0],
    [0.06, 0],
    [0.0601, 1],
    [0.0625, 2], // 1.5 rounds up
    [0.1875, 3], // 2.5 rounds up
    [0.55, 5],
    [1, 9],
  ])('heat %f keeps %i puffs in the air', (heat, puffs) => {
    expect(steamTarget(heat)).toBe(puffs);
  });
});

describe('SteamSystem', () => {
  it('builds 14 hidden puffs with their own materials over one shared painting', () => {
    const steam = new SteamSystem(1.7);
    const scene = new Scene();
    steam.addTo(scene);
    expect(scene.children).toHaveLength(14);
    for (const puff of steam.particles) {
      expect(puff.sprite.visible).toBe(false);
      expect(puff.sprite.material).toBe(puff.material);
      expect(puff.sprite.renderOrder).toBe(3);
      expect(puff.sprite.scale.toArray()).toEqual([0.6, 0.6, 0.6]);
      expect(puff.material).toMatchObject({ transparent: true, opacity: 0, depthWrite: false });
      expect(puff.material.map).toBe(steam.particles[0].material.map);
    }
    expect(new Set(steam.particles.map((p) => p.material)).size).toBe(14);
  });

  it.each([
    [0.06, 0],
    [0.0601, 1],
    [1, 9],
  ])('at heat %f holds %i puffs in the air over several lifetimes', (heat, puffs) => {
    setRandom(seededRandom(3));
    const steam = new SteamSystem(1.7);
    let time = 0;
    for (let n = 0; n < 12 / STEP; n++) {
      const before = steam.particles.map((p) => p.sprite.visible);
      time = run(steam, STEP, heat, time);
      // Puffs that reached their end in this update leave their place empty until the next one.
      const ended = steam.particles.filter((p, i) => before[i] && !p.sprite.visible).length;
      expect(visible(steam) + ended).toBe(puffs);
    }
  });

  it('starts every missing puff in one update and advances it by that step', () => {
    // Puff 0 draws its lifetime, speed, drift, then the x and z factors; later draws all 0.8.
    const draws = [0.25, 0.5, 1, 0.2, 0.8];
    let d = 0;
    setRandom(() => (d < draws.length ? draws[d++] : 0.8));
    const steam = new SteamSystem(1.7);
    steam.update(0.05, 1, 1, SURFACE);
    expect(visible(steam)).toBe(9);
    const puff = steam.particles[0];
    expect(puff.life).toBe(0.05);
    expect(puff).toMatchObject({ ttl: 2.4 + 0.25 * 1.8, speed: 0.18 + 0.5 * 0.14, drift: 0.05 });
    const start = [Math.cos(0.3) * 1.7 * 0.2, SURFACE + 0.06, Math.sin(0.3) * 1.7 * 0.8];
    const sway = 0.03 * Math.sin(0.7 + 0.05);
    expect(puff.sprite.position.x).toBeCloseTo(start[0] + (0.05 + sway) * 0.05, 12);
    expect(puff.sprite.position.y).toBeCloseTo(start[1] + 0.25 * 0.05, 12);
    expect(puff.sprite.position.z).toBe(start[2]);
    // So it is first drawn one step into its life, already faintly visible.
    expect(puff.material.opacity).toBeGreaterThan(0);
  });

  it('starts puffs within the square of half-side radius, just above the water', () => {
    setRandom(seededRandom(11));
    const steam = new SteamSystem(1.7);
    const starts: { x: number; y: number; z: number }[] = [];
    let time = 0;
    for (let n = 0; n < 100 / STEP; n++) {
      const hidden = steam.particles.map((p) => !p.sprite.visible);
      time += STEP;
      steam.update(STEP, time, 1, SURFACE);
      // A puff hidden before the update and shown after it started in it; the same update moved it one step.
      steam.particles.forEach((puff, i) => {
        if (!hidden[i] || !puff.sprite.visible) return;
        const { x, y, z } = puff.sprite.position;
        const sway = 0.03 * Math.sin(0.7 * time + puff.life);
        starts.push({ x: x - (puff.drift + sway) * STEP, y: y - puff.speed * STEP, z });
      });
    }
    // Nine puffs living 2.4 to 4.2 s each: well over 200 starts in 100 s.
    expect(starts.length).toBeGreaterThan(200);
    for (const p of starts) {
      expect(Math.abs(p.x)).toBeLessThanOrEqual(1.7 + 1e-12);
      expect(Math.abs(p.z)).toBeLessThanOrEqual(1.7);
      expect(p.y).toBeCloseTo(SURFACE + 0.06, 12);
    }
    // A square, not a circle: x and z take different angles and factors, so corners are reached too.
    expect(starts.some((p) => Math.hypot(p.x, p.z) > 1.7)).toBe(true);
  });

  it('fades a puff in and out over its life and grows it from 0.3 to 0.8', () => {
    setRandom(() => 0.5);
    const steam = new SteamSystem(1.7);
    const puff = steam.particles[0];
    steam.update(0, 0, 0.6, SURFACE); // starts it with life 0
    expect(puff.material.opacity).toBe(0);
    expect(puff.sprite.scale.x).toBe(0.3);
    steam.update(puff.ttl / 2, 0, 0.6, SURFACE);
    expect(puff.material.opacity).toBeCloseTo(0.06);
    expect(puff.sprite.scale.x).toBeCloseTo(0.55);
    steam.update(puff.ttl / 2, 0, 0.6, SURFACE);
    // At the end of its life it is freed; the same update starts no replacement.
    expect(puff.sprite.visible).toBe(false);
  });

  it('lets surplus puffs fade out over their lifetimes when the heat is lowered', () => {
    setRandom(seededRandom(5));
    const steam = new SteamSystem(1.7);
    let time = run(steam, 1.5, 1);
    expect(visible(steam)).toBe(9);
    const alive = steam.particles.filter((p) => p.sprite.visible);

    time = run(steam, STEP, 0.1, time);
    // Nothing vanishes at once; the puffs stay, at the lower heat's opacity.
    expect(visible(steam)).toBe(9);
    for (const puff of alive) {
      const k = puff.life / puff.ttl;
      expect(puff.material.opacity).toBeCloseTo(Math.sin(Math.PI * k) * 0.06 * 0.5, 12);
    }

    // They leave one by one as their lifetimes end, down to the new target of 2.
    const counts: number[] = [];
    for (let n = 0; n < 5 / STEP; n++) {
      time = run(steam, STEP, 0.1, time);
      counts.push(visible(steam));
    }
    expect(counts.every((c, i) => i === 0 || c <= counts[i - 1] || c <= 2)).toBe(true);
    expect(new Set(counts).size).toBeGreaterThan(3);
    expect(counts[counts.length - 1]).toBe(2);
  });

  it('does not move a puff when the water level changes', () => {
    setRandom(() => 0.5);
    const steam = new SteamSystem(1.7);
    steam.update(STEP, 0, 1, 0.96);
    const y = steam.particles[0].sprite.position.y;
    steam.update(STEP, STEP, 1, 0.38);
    expect(steam.particles[0].sprite.position.y).toBeCloseTo(y + 0.25 * STEP, 12);
  });
});
