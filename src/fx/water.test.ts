import { describe, expect, it } from 'vitest';
import { tagsOf } from '../scene/tags';
import { WaterSurface } from './water';

function makeWater(): WaterSurface {
  return new WaterSurface(2.06, 0.38, 0.58);
}

describe('WaterSurface level', () => {
  it.each([
    [0, 0.38],
    [0.25, 0.525],
    [0.5, 0.67],
    [1, 0.96],
  ])('drain %f puts the level at %f', (drain, level) => {
    const water = makeWater();
    water.setLevel(drain);
    expect(water.surfaceY).toBeCloseTo(level, 12);
    expect(water.mesh.position.y).toBe(water.surfaceY);
  });

  it('is the water disc that placement recognises', () => {
    const water = makeWater();
    expect(tagsOf(water.mesh).isWaterSurface).toBe(true);
    expect(water.tubRadius).toBe(2.06);
  });
});

describe('WaterSurface easing', () => {
  it('closes 6 % of the remaining gap per call, whatever the time between calls', () => {
    const water = makeWater();
    const uniforms = water.material.uniforms;
    let turbGap = 1;
    let heatGap = 1 - 0.5;
    for (const time of [0.01, 0.5, 0.51, 3]) {
      water.update(time, 1, 1);
      turbGap *= 0.94;
      heatGap *= 0.94;
      expect(1 - uniforms.uTurb.value).toBeCloseTo(turbGap, 12);
      expect(1 - uniforms.uHeat.value).toBeCloseTo(heatGap, 12);
      expect(uniforms.uTime.value).toBe(time);
    }
  });
});

describe('WaterSurface level of detail', () => {
  it('builds the fine ring face up with the planar mapping carried through the turn', () => {
    const { geometry } = makeWater().mesh;
    const pos = geometry.getAttribute('position');
    const uv = geometry.getAttribute('uv');
    expect(pos.count).toBe(73 * 19);
    for (let i = 0; i < pos.count; i += 37) {
      expect(pos.getY(i)).toBeCloseTo(0, 12);
      expect(uv.getX(i)).toBeCloseTo(0.5 + pos.getX(i) / (2 * 2.06), 6);
      expect(uv.getY(i)).toBeCloseTo(0.5 - pos.getZ(i) / (2 * 2.06), 6);
    }
    expect(geometry.getAttribute('normal').getY(0)).toBeCloseTo(1, 12);
  });

  it('switches to the coarse ring and back to an identical fine ring, freeing each ring it replaces', () => {
    const water = makeWater();
    const fine = water.mesh.geometry;
    const finePositions = Array.from(fine.getAttribute('position').array);
    const fineUvs = Array.from(fine.getAttribute('uv').array);
    const fineIndex = Array.from(fine.getIndex()!.array);
    let freed = 0;
    fine.addEventListener('dispose', () => freed++);

    water.setLOD(false);
    expect(water.mesh.geometry).toBe(fine);
    expect(freed).toBe(0);

    water.setLOD(true);
    const coarse = water.mesh.geometry;
    expect(coarse.getAttribute('position').count).toBe(49 * 13);
    expect(freed).toBe(1);
    let coarseFreed = 0;
    coarse.addEventListener('dispose', () => coarseFreed++);
    water.setLOD(true);
    expect(water.mesh.geometry).toBe(coarse);

    water.setLOD(false);
    const again = water.mesh.geometry;
    expect(coarseFreed).toBe(1);
    expect(Array.from(again.getAttribute('position').array)).toEqual(finePositions);
    expect(Array.from(again.getAttribute('uv').array)).toEqual(fineUvs);
    expect(Array.from(again.getIndex()!.array)).toEqual(fineIndex);
  });
});
