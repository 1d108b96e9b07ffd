import { Color, LinearSRGBColorSpace, Scene } from 'three';
import { describe, expect, it } from 'vitest';
import { createSimState } from '../app/state';
import { createFixedLights, updateLights } from './fixedLights';

function lightsAt(fields: Partial<ReturnType<typeof createSimState>>, time = 0) {
  const lights = createFixedLights(new Scene());
  updateLights(lights, { ...createSimState(), ...fields }, time);
  return lights;
}

describe('updateLights', () => {
  it.each([
    { heat: 0, overhead: 40, key: 2.4, blue: 18 },
    { heat: 1, overhead: 28, key: 1.9, blue: 12 },
    { heat: 0.55, overhead: 40 - 12 * 0.55, key: 2.4 - 0.5 * 0.55, blue: 18 - 6 * 0.55 },
  ])('heat $heat dims the warm lights to $overhead, $key and $blue', ({ heat, overhead, key, blue }) => {
    const lights = lightsAt({ heat });
    expect(lights.overheadLight.intensity).toBeCloseTo(overhead, 10);
    expect(lights.keyLight.intensity).toBeCloseTo(key, 10);
    expect(lights.blueLight.intensity).toBeCloseTo(blue, 10);
  });

  it('keeps the disco lights dark at LIGHTS 0.05 and lights them at 0.06, at most 3.6 and 3.3', () => {
    const dark = lightsAt({ lights: 0.05 }, 7);
    expect([dark.discoLightA.intensity, dark.discoLightB.intensity]).toEqual([0, 0]);
    let peakA = 0;
    let peakB = 0;
    for (let t = 0; t < 30; t += 0.01) {
      const lit = lightsAt({ lights: 0.06 }, t);
      peakA = Math.max(peakA, lit.discoLightA.intensity);
      peakB = Math.max(peakB, lit.discoLightB.intensity);
    }
    expect(peakA).toBeLessThanOrEqual(3.6 + 1e-9);
    expect(peakA).toBeGreaterThan(3.59);
    expect(peakB).toBeLessThanOrEqual(3.3 + 1e-9);
    expect(peakB).toBeGreaterThan(3.29);
    // At the pulse's crest, sin(4 × 0.06 × t) = 1, both stand exactly at their peaks.
    const crest = lightsAt({ lights: 0.06 }, Math.PI / 2 / (4 * 0.06));
    expect(crest.discoLightA.intensity).toBeCloseTo(3.6, 10);
    expect(crest.discoLightB.intensity).toBeCloseTo(3.3, 10);
  });

  it('at LIGHTS 1 pulses between 0.4 and 1 of the peaks 60 and 55 with period π/2', () => {
    const t = Math.PI / 8; // sin(4t) = 1
    expect(lightsAt({ lights: 1 }, t).discoLightA.intensity).toBeCloseTo(60, 10);
    expect(lightsAt({ lights: 1 }, t + Math.PI / 2).discoLightB.intensity).toBeCloseTo(55, 10);
    expect(lightsAt({ lights: 1 }, 3 * t).discoLightA.intensity).toBeCloseTo(60 * 0.4, 10);
  });

  it('keeps the two disco hues 0.4 turns apart, used as linear RGB', () => {
    for (const time of [0, 1.7, 12.3]) {
      const lights = lightsAt({ lights: 1 }, time);
      const h = (time * 0.18 * 1.3) % 1;
      const expectedA = new Color().setHSL(h, 0.85, 0.55, LinearSRGBColorSpace);
      const expectedB = new Color().setHSL((h + 0.4) % 1, 0.85, 0.55, LinearSRGBColorSpace);
      expect(lights.discoLightA.color.getHex(LinearSRGBColorSpace)).toBe(expectedA.getHex(LinearSRGBColorSpace));
      expect(lights.discoLightB.color.getHex(LinearSRGBColorSpace)).toBe(expectedB.getHex(LinearSRGBColorSpace));
    }
  });
});
