import { describe, expect, it } from 'vitest';
import { type Light, Scene, Vector3 } from 'three';
import { blankCanvas } from '../../tests/unit/fixtures';
import { useCanvases, useRandom } from '../../tests/unit/standIns';
import { NightDome, nightDomeCanShow, nightDomeFadeTarget, SPARKLE_COUNT } from './nightDome';

// No DOM here: the sprites only need a texture object, not its painting.
useCanvases(blankCanvas, 'load');
useRandom(7);

const STEP = 1 / 60;

/** The lights the renderer would gather: every light reachable through visible objects. */
function litLights(scene: Scene): Light[] {
  const lights: Light[] = [];
  scene.traverseVisible((object) => {
    if ((object as Light).isLight) lights.push(object as Light);
  });
  return lights;
}

describe('nightDomeCanShow', () => {
  it.each([
    ['uhigh', true],
    ['high', false],
    ['medium', false],
    ['low', false],
  ] as const)('at %s: %s', (level, shows) => {
    expect(nightDomeCanShow(level)).toBe(shows);
  });
});

describe('nightDomeFadeTarget', () => {
  it.each([
    ['uhigh', 1.15, 0],
    ['uhigh', 1.265, 0.5],
    ['uhigh', 1.38, 1],
    ['uhigh', 2, 1],
    ['high', 2, 0],
    ['low', 1.3, 0],
  ] as const)('%s at zoom %f fades toward %f', (level, zoom, fade) => {
    expect(nightDomeFadeTarget(level, zoom)).toBeCloseTo(fade, 12);
  });
});

describe('NightDome', () => {
  it('is shown from the frame after the fade first exceeds 0.005 and hidden from the frame after it falls back', () => {
    const dome = new NightDome(new Scene());
    // One frame of dt 0.0016 at target 1 closes 0.4 % of the gap: fade 0.004.
    const shownEachFrame: boolean[] = [];
    const fades: number[] = [];
    dome.setFadeTarget(1);
    for (const dt of [0.0016, 0.0016, 0]) {
      dome.update(dt, 0);
      shownEachFrame.push(dome.group.visible);
      fades.push(dome.fade);
    }
    expect(fades[0]).toBeLessThanOrEqual(0.005);
    expect(fades[1]).toBeGreaterThan(0.005);
    expect(shownEachFrame).toEqual([false, false, true]);

    dome.setFadeTarget(0);
    // 0.4 s at target 0 closes the whole gap: the fade is 0 after this frame, yet the group still shows.
    dome.update(0.4, 0);
    expect([dome.fade, dome.group.visible]).toEqual([0, true]);
    dome.update(STEP, 0);
    expect(dome.group.visible).toBe(false);
  });

  it('keeps its lights out of the lit set while hidden and puts them in, lit, while shown', () => {
    const scene = new Scene();
    const dome = new NightDome(scene);
    const roomLights = litLights(scene).length;
    expect(dome.orbLights.some((light) => litLights(scene).includes(light))).toBe(false);
    expect(dome.orbLights.map((light) => light.intensity)).toEqual([0, 0, 0]);

    dome.setFadeTarget(1);
    for (let i = 0; i < 300; i++) dome.update(STEP, i * STEP);
    expect(dome.group.visible).toBe(true);
    expect(litLights(scene)).toHaveLength(roomLights + dome.orbLights.length);
    expect(dome.orbLights.every((light) => litLights(scene).includes(light))).toBe(true);

    // The frame that hides the dome takes its lights out too, though a trace of fade is left.
    dome.setFadeTarget(0);
    while (dome.fade > 0.005) dome.update(STEP, 0);
    dome.update(STEP, 0);
    expect(dome.group.visible).toBe(false);
    expect(dome.fade).toBeGreaterThan(0);
    expect(dome.orbLights.map((light) => light.intensity)).toEqual([0, 0, 0]);
    expect(litLights(scene)).toHaveLength(roomLights);
  });

  it('at full fade lights the orbs at 30, 40 and 50 and draws their sprites opaque', () => {
    const dome = new NightDome(new Scene());
    dome.setFadeTarget(1);
    dome.update(0.4, 0); // min(1, 2.5 × 0.4) closes the whole gap
    dome.update(0.4, 0.4);
    expect(dome.fade).toBe(1);
    expect(dome.orbLights.map((light) => light.intensity)).toEqual([30, 40, 50]);
    expect(dome.orbSprites.map((sprite) => sprite.material.opacity)).toEqual([1, 1, 1]);
    expect(dome.ptsMat.opacity).toBe(0.5);
    expect(dome.orbSprites.map((sprite) => sprite.scale.x)).toEqual([0.5, 0.75, 0.5]);
  });

  it('starts sparkles between 0.3 and 10.8 m and respawns those that sink below 0.25 between 10.5 and 11.7 m', () => {
    const dome = new NightDome(new Scene());
    const heights = () => Array.from({ length: SPARKLE_COUNT }, (_, i) => dome.pos[3 * i + 1]!);
    const start = heights();
    expect(Math.min(...start)).toBeGreaterThanOrEqual(0.3);
    expect(Math.max(...start)).toBeLessThan(10.8);

    const respawned: number[] = [];
    let time = 0;
    for (let frame = 0; frame < 2400; frame++) {
      const before = heights();
      time += 0.05;
      dome.update(0.05, time);
      heights().forEach((y, i) => {
        if (y > before[i]!) respawned.push(y);
      });
    }
    expect(respawned.length).toBeGreaterThan(SPARKLE_COUNT);
    expect(Math.min(...respawned)).toBeGreaterThanOrEqual(10.5);
    expect(Math.max(...respawned)).toBeLessThan(11.7);
    expect(Math.min(...heights())).toBeGreaterThanOrEqual(0.25);
  });

  it('glides the orbs from their start places onto sparkles 7, 68 and 129', () => {
    const dome = new NightDome(new Scene());
    expect(dome.orbPositions.map((p) => p.toArray())).toEqual([
      [-2.2, 4.5, -1.2],
      [0, 6.1, -1.2],
      [2.2, 7.7, -1.2],
    ]);
    // dt 1 closes the whole gap in one frame.
    dome.update(1, 0);
    [7, 68, 129].forEach((j, i) => {
      const sparkle = new Vector3().fromArray(dome.pos, 3 * j);
      expect(dome.orbPositions[i]!.distanceTo(sparkle)).toBeLessThan(1e-9);
      expect(dome.orbSprites[i]!.position).toEqual(dome.orbPositions[i]);
      expect(dome.orbLights[i]!.position).toEqual(dome.orbPositions[i]);
    });
  });
});
