import { describe, expect, it, vi } from 'vitest';
import { PerspectiveCamera } from 'three';
import { CameraRig, wheelDeltaPixels } from './cameraRig';

const LANDSCAPE = { innerWidth: 1280, innerHeight: 800 };

function makeRig(viewport = { ...LANDSCAPE }) {
  const hemi = { intensity: 0 };
  const setLayout = vi.fn();
  const placeForPortrait = vi.fn();
  const camera = new PerspectiveCamera(42, viewport.innerWidth / viewport.innerHeight, 0.1, 60);
  const rig = new CameraRig(camera, hemi, { rig: { setLayout }, placer: { placeForPortrait } }, viewport);
  return { rig, hemi, camera, setLayout, placeForPortrait, viewport };
}

describe('orbit inertia', () => {
  it('caps a fling at speed 7, keeping its direction', () => {
    const { rig } = makeRig();
    rig.yawVelocity = 9;
    rig.liftVelocity = -12;
    rig.releaseOrbit(true);
    expect(Math.hypot(rig.yawVelocity, rig.liftVelocity)).toBeCloseTo(7, 10);
    expect(rig.yawVelocity / rig.liftVelocity).toBeCloseTo(-0.75, 10);
  });

  it('drops the velocity when the release is no fling', () => {
    const { rig } = makeRig();
    rig.yawVelocity = 3;
    rig.liftVelocity = 1;
    rig.releaseOrbit(false);
    expect([rig.yawVelocity, rig.liftVelocity]).toEqual([0, 0]);
  });

  it('decays by exp(-3.2) per second and glides the targets', () => {
    const { rig } = makeRig();
    rig.yawVelocity = 5;
    let expectedYaw = 0;
    let v = 5;
    for (let i = 0; i < 20; i++) {
      expectedYaw += v * 0.05;
      v *= Math.exp(-3.2 * 0.05);
      rig.updateCamera(0.05);
    }
    expect(rig.yawVelocity).toBeCloseTo(5 * Math.exp(-3.2), 10);
    expect(rig.targetYaw).toBeCloseTo(expectedYaw, 10);
  });

  it('stops each speed on its own once it falls below 0.02', () => {
    const { rig } = makeRig();
    rig.yawVelocity = 0.0205;
    rig.liftVelocity = -1;
    rig.updateCamera(0.05);
    expect(rig.yawVelocity).toBe(0);
    expect(rig.liftVelocity).toBeCloseTo(-Math.exp(-0.16), 10);
  });

  it('holds the inertia while a pointer is orbiting', () => {
    const { rig } = makeRig();
    rig.beginOrbit();
    rig.yawVelocity = 2;
    rig.updateCamera(0.05);
    expect(rig.yawVelocity).toBe(2);
    expect(rig.targetYaw).toBe(0);
  });
});

describe('orbit drag', () => {
  it.each([
    ['down as far as possible', 100000, 3],
    ['up as far as possible', -100000, -2.5],
  ])('stops the eye-height offset when dragged %s', (_name, dy, limit) => {
    const { rig } = makeRig();
    rig.orbitBy(0, dy, 0.016);
    expect(rig.targetLift).toBe(limit);
    // The velocity still follows the hand, not the clamped lift.
    expect(rig.liftVelocity).toBeCloseTo(((dy * 0.012) / 0.016) * 0.4, 6);
  });

  it('turns slower up close and never divides by a tiny interval', () => {
    const { rig } = makeRig();
    rig.currentZoom = 0.2; // sensitivity floors at 0.35
    rig.orbitBy(100, 0, 0);
    expect(rig.targetYaw).toBeCloseTo(-100 * 0.006 * 0.35, 12);
    expect(rig.yawVelocity).toBeCloseTo(-100 * 0.006 * 0.35 * 240 * 0.4, 9);
  });
});

describe('zoom', () => {
  // Ctrl quadruples the rate: 100 px would be exp(0.72), more than the range allows in one step.
  it.each([
    ['100 px down', 1, 100, 0, false, Math.exp(0.18)],
    ['100 px up', 1, -100, 0, false, Math.exp(-0.18)],
    ['25 px down with Ctrl', 1, 25, 0, true, Math.exp(0.18)],
    ['50 px up with Ctrl', 1.5, -50, 0, true, Math.exp(-0.72 / 2)],
    ['3 lines (48 px)', 1, 3, 1, false, Math.exp(48 * 0.0018)],
    ['a page, clamped to 160 px', 1, 1, 2, false, Math.exp(160 * 0.0018)],
    ['a huge pixel delta, clamped to 160 px', 1.2, -5000, 0, false, Math.exp(-160 * 0.0018)],
  ])('wheel %s multiplies the factor as expected', (_name, start, deltaY, mode, ctrl, factor) => {
    const { rig } = makeRig();
    rig.setTargetZoom(start);
    rig.zoomByWheel(deltaY, mode, ctrl);
    expect(rig.targetZoom).toBeCloseTo(start * factor, 12);
  });

  it('never leaves 0.75 .. 1.5 and ties the hemisphere light to the target', () => {
    const { rig, hemi } = makeRig();
    for (let i = 0; i < 30; i++) rig.zoomByWheel(160, 0, true);
    expect(rig.targetZoom).toBe(1.5);
    expect(hemi.intensity).toBeCloseTo(1.25, 12);
    for (let i = 0; i < 30; i++) rig.zoomByWheel(-160, 0, true);
    expect(rig.targetZoom).toBe(0.75);
    expect(hemi.intensity).toBeCloseTo(-0.625, 12);
    rig.setTargetZoom(Infinity);
    expect(rig.targetZoom).toBe(1.5);
  });

  it('treats an unknown delta mode as pixels', () => {
    expect(wheelDeltaPixels(50, 7)).toBe(50);
  });

  it('resets to zoom 1 without touching the hemisphere light', () => {
    const { rig, hemi } = makeRig();
    rig.setTargetZoom(1.4);
    rig.targetYaw = 7;
    rig.targetLift = 2;
    rig.yawVelocity = 3;
    rig.resetView();
    expect([rig.targetYaw, rig.targetLift, rig.targetZoom, rig.yawVelocity]).toEqual([0, 0, 1, 0]);
    expect(hemi.intensity).toBeCloseTo(1, 12);
  });
});

describe('camera placement', () => {
  it('eases toward the targets and scales the eye height from the floor', () => {
    const { rig, camera } = makeRig();
    rig.targetYaw = 0.5;
    rig.targetLift = 1;
    rig.setTargetZoom(1.2);
    rig.updateCamera(0.05);
    expect(rig.currentYaw).toBeCloseTo(0.5 * (1 - Math.exp(-0.45)), 12);
    expect(rig.currentZoom).toBeCloseTo(1 + 0.2 * 0.5, 12);
    for (let i = 0; i < 200; i++) rig.updateCamera(0.05);
    const theta = 0.15 + 0.5;
    expect(camera.position.x).toBeCloseTo(0.2 + Math.sin(theta) * 7.3 * 1.2, 6);
    expect(camera.position.y).toBeCloseTo((5.7 + 1) * 1.2, 6);
    expect(camera.position.z).toBeCloseTo(Math.cos(theta) * 7.3 * 1.2, 6);
  });
});

describe('framing', () => {
  it('switches field of view, pods and distances; places props only on turning portrait', () => {
    const { rig, camera, setLayout, placeForPortrait, viewport } = makeRig();
    rig.applyFraming();
    expect([camera.fov, rig.baseDistance, rig.baseHeight]).toEqual([42, 7.3, 5.7]);
    expect(setLayout).toHaveBeenLastCalledWith(false);
    expect(placeForPortrait).not.toHaveBeenCalled();

    viewport.innerWidth = 600;
    viewport.innerHeight = 900;
    rig.applyFraming();
    rig.applyFraming(); // a second resize while still portrait moves nothing again
    expect([camera.fov, rig.baseDistance, rig.baseHeight]).toEqual([52, 10.4, 7.4]);
    expect(setLayout).toHaveBeenLastCalledWith(true);
    expect(placeForPortrait).toHaveBeenCalledTimes(1);

    viewport.innerWidth = 1200;
    viewport.innerHeight = 700;
    rig.applyFraming();
    expect(camera.fov).toBe(42);
    expect(setLayout).toHaveBeenLastCalledWith(false);
    expect(placeForPortrait).toHaveBeenCalledTimes(1);
  });

  it('gives a window that starts portrait the portrait placement', () => {
    const { rig, placeForPortrait } = makeRig({ innerWidth: 400, innerHeight: 800 });
    rig.applyFraming();
    expect(placeForPortrait).toHaveBeenCalledTimes(1);
  });
});
