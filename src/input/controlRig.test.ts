import { beforeEach, describe, expect, it } from 'vitest';
import { Mesh, MeshBasicMaterial, PerspectiveCamera, Raycaster, Vector3 } from 'three';
import type { Object3D } from 'three';
import { silentCanvas } from '../../tests/unit/fixtures';
import { createSimState } from '../app/state';
import type { SimState } from '../app/state';
import { useCanvases, useRandom } from '../../tests/unit/standIns';
import { POD_POSES } from '../scene/controlPods';
import { ControlRig } from './controlRig';
import type { JoystickEntry, KnobEntry } from './controlRig';
import { tagsOf } from '../scene/tags';

const VIEWPORT = { width: 800, height: 600 };
const KNOB_RANGE_ANGLE = 5 * Math.PI;

class CountingSound {
  clicks = 0;
  click(): void {
    this.clicks += 1;
  }
}

interface Fixture {
  state: SimState;
  sound: CountingSound;
  rig: ControlRig;
  camera: PerspectiveCamera;
}

/** The landscape camera the router starts with. */
function makeFixture(): Fixture {
  const state = createSimState();
  const sound = new CountingSound();
  const rig = new ControlRig(state, sound, VIEWPORT);
  const camera = new PerspectiveCamera(42, VIEWPORT.width / VIEWPORT.height, 0.1, 100);
  camera.position.set(0.2 + Math.sin(0.15) * 7.3, 5.7, Math.cos(0.15) * 7.3);
  camera.lookAt(0.2, 0.5, 0);
  camera.updateMatrixWorld();
  return { state, sound, rig, camera };
}

function worldPosition(object: Object3D): Vector3 {
  return object.getWorldPosition(new Vector3());
}

/** A ray from the camera straight at a point of the room. */
function rayFromCamera(camera: PerspectiveCamera, target: Vector3): Raycaster {
  return new Raycaster(camera.position.clone(), target.clone().sub(camera.position).normalize());
}

/** A ray given in a pod's own frame. */
function podRay(pod: Object3D, origin: Vector3, direction: Vector3): Raycaster {
  return new Raycaster(pod.localToWorld(origin.clone()), direction.clone().transformDirection(pod.matrixWorld));
}

function ballOf(joy: JoystickEntry): Vector3 {
  return worldPosition(joy.ball);
}

/** A ray coming straight down onto a joystick's ball: it meets no knob. */
function rayDownOnto(point: Vector3): Raycaster {
  return new Raycaster(point.clone().add(new Vector3(0, 3, 0)), new Vector3(0, -1, 0));
}

const nowhere = new Raycaster(new Vector3(0, 10, 0), new Vector3(0, 1, 0));

useRandom(7, 'all');
useCanvases(silentCanvas, 'all');

describe('ControlRig picking', () => {
  let f: Fixture;
  let jets: JoystickEntry;
  let heat: KnobEntry;
  beforeEach(() => {
    f = makeFixture();
    [jets] = f.rig.joysticks;
    heat = f.rig.knobs[1];
  });

  it('picks the joystick when the ray passes a nearer knob first', () => {
    const knob = worldPosition(heat.mesh);
    const ball = ballOf(jets);
    const direction = ball.clone().sub(knob).normalize();
    const ray = new Raycaster(knob.clone().addScaledVector(direction, -3), direction);

    expect(f.rig.pick(ray)).toEqual({ kind: 'joy', joy: jets });
    // The knob is still what the ray meets first.
    expect(f.rig.pickDistance(ray)).toBeLessThan(3);
  });

  it('picks a knob when no joystick is on the ray, and nothing when the ray misses', () => {
    expect(f.rig.pick(rayFromCamera(f.camera, worldPosition(heat.mesh)))).toEqual({ kind: 'knob', knob: heat });
    expect(f.rig.pick(nowhere)).toBeNull();
    expect(f.rig.pickDistance(nowhere)).toBeNull();
    expect(f.rig.podHitDistance(nowhere)).toBeNull();
    expect(f.rig.isPodHit(nowhere)).toBe(false);
  });

  it('reports hover over knobs only', () => {
    expect(f.rig.handleMove(f.camera, { x: 0, y: 0 }, rayFromCamera(f.camera, worldPosition(heat.mesh)))).toBe('hover');
    expect(f.rig.handleMove(f.camera, { x: 0, y: 0 }, rayDownOnto(ballOf(jets)))).toBe('idle');
    expect(f.rig.handleMove(f.camera, { x: 0, y: 0 }, nowhere)).toBe('idle');
  });

  it('counts a label plane beyond the body edge as a pod hit', () => {
    // The flat JETS label reaches past the front edge of the top face (z 0.375) to z 0.4125.
    const ray = podRay(f.rig.pods[0], new Vector3(0.3, 3, 0.4), new Vector3(0, -1, 0));
    expect(f.rig.podHitDistance(ray)).toBeCloseTo(3 - 1.124, 6);
    expect(f.rig.isPodHit(ray)).toBe(true);
  });

  it('hit-tests the new pose right after a layout change, before any frame is drawn', () => {
    f.rig.setLayout(true);
    expect(f.rig.pick(rayDownOnto(ballOf(jets)))).toEqual({ kind: 'joy', joy: jets });
    f.rig.setLayout(false);
    expect(f.rig.pick(rayDownOnto(ballOf(jets)))).toEqual({ kind: 'joy', joy: jets });
  });

  it.each([
    ['landscape', false],
    ['portrait', true],
  ] as const)('stands both pods at their %s poses', (layout, portrait) => {
    f.rig.setLayout(portrait);
    f.rig.pods.forEach((pod, i) => {
      const { position, rotation } = POD_POSES[layout][i];
      expect(pod.position.toArray()).toEqual(position);
      expect([pod.rotation.x, pod.rotation.y, pod.rotation.z, pod.rotation.order]).toEqual([...rotation, 'XYZ']);
    });
  });

  it('tags every invisible pick sphere so props neither drop onto nor settle on it', () => {
    const spheres = [...f.rig.pickJoy.keys(), ...f.rig.pickKnob.keys()].filter(
      (o) => o instanceof Mesh && o.material instanceof MeshBasicMaterial && !o.material.colorWrite,
    );
    // One per control: two joysticks and three knobs.
    expect(spheres).toHaveLength(5);
    for (const sphere of spheres) expect(tagsOf(sphere)).toMatchObject({ noPlace: true, hitProxy: true });
  });
});

describe('ControlRig joystick drag', () => {
  const PRESS = { x: 400, y: 300 };
  let f: Fixture;
  let jets: JoystickEntry;
  beforeEach(() => {
    f = makeFixture();
    [jets] = f.rig.joysticks;
    expect(f.rig.handleDown(f.camera, PRESS, rayDownOnto(ballOf(jets)))).toBe(true);
  });

  const move = (dy: number) => f.rig.handleMove(f.camera, { x: PRESS.x + 37, y: PRESS.y - dy }, nowhere);

  it('sets the value from the vertical offset to the press point only', () => {
    const steps: [up: number, jets: number][] = [
      [120, 1],
      [200, 1],
      [100, 0.9],
      [-80, 0],
      [0, 0.4],
    ];
    for (const [up, expected] of steps) {
      expect(move(up)).toBe('dragging');
      expect(f.state.jets).toBeCloseTo(expected, 12);
    }
  });

  it('tilts fully at 130 px and no further, away from the front when moved up', () => {
    const tilts: [up: number, tilt: number][] = [
      [65, -0.275],
      [130, -0.55],
      [400, -0.55],
      [-130, 0.55],
      [0, 0],
    ];
    for (const [up, tilt] of tilts) {
      move(up);
      expect(jets.targetTilt).toBeCloseTo(tilt, 12);
    }
  });

  it('eases the tilt at 20 per second while held and 9 per second after release', () => {
    move(130);
    f.rig.update(0.01);
    expect(jets.pivot.rotation.x).toBeCloseTo(-0.55 * 0.2, 12);
    f.rig.handleUp();
    expect(jets.targetTilt).toBe(0);
    f.rig.update(0.01);
    expect(jets.pivot.rotation.x).toBeCloseTo(-0.11 * (1 - 0.09), 12);
    f.rig.update(1);
    expect(jets.pivot.rotation.x).toBe(0);
  });

  it('finishes the held stick when a second press takes the rig over', () => {
    move(130);
    const heat = f.rig.knobs[1];
    expect(f.rig.handleDown(f.camera, PRESS, rayFromCamera(f.camera, worldPosition(heat.mesh)))).toBe(true);
    expect(jets.targetTilt).toBe(0);
    expect(f.state.knobsTurned).toBe(1);
    expect(f.rig.drag).toMatchObject({ kind: 'knob', knob: heat });
  });

  it('changes nothing when pressed and released without movement', () => {
    f.rig.handleUp();
    f.rig.update(0.05);
    expect(f.state).toEqual(createSimState());
    expect(jets.pivot.rotation.x).toBe(0);
    expect(f.sound.clicks).toBe(0);
    expect(f.rig.drag).toBeNull();
  });
});

describe('ControlRig knob drag', () => {
  const RADIUS = 80;
  let f: Fixture;
  let heat: KnobEntry;
  let angle: number;

  beforeEach(() => {
    f = makeFixture();
    heat = f.rig.knobs[1];
    angle = 0;
    const c = f.rig.knobCenterScreen(f.camera, heat);
    expect(f.rig.handleDown(f.camera, { x: c.x + RADIUS, y: c.y }, rayFromCamera(f.camera, worldPosition(heat.mesh)))).toBe(
      true,
    );
  });

  /** Circles the pointer around the knob's screen centre; positive is clockwise on screen. */
  function turn(by: number): void {
    const c = f.rig.knobCenterScreen(f.camera, heat);
    const steps = Math.ceil(Math.abs(by) / (Math.PI / 8));
    for (let i = 0; i < steps; i++) {
      angle += by / steps;
      f.rig.handleMove(f.camera, { x: c.x + RADIUS * Math.cos(angle), y: c.y + RADIUS * Math.sin(angle) }, nowhere);
    }
  }

  it('raises the value by 0.4 per clockwise circle and shows it on the knob', () => {
    turn(2 * Math.PI);
    expect(f.state.heat).toBeCloseTo(0.95, 9);
    expect(heat.mesh.rotation.z).toBeCloseTo(-0.95 * KNOB_RANGE_ANGLE, 9);
    turn(-Math.PI);
    expect(f.state.heat).toBeCloseTo(0.75, 9);
  });

  it('keeps the overshoot past a limit: the value falls only after turning back as far', () => {
    const toFull = (1 - 0.55) * KNOB_RANGE_ANGLE;
    const overshoot = 0.75 * Math.PI;
    turn(toFull + overshoot);
    expect(f.state.heat).toBe(1);
    const clicksAtFull = f.sound.clicks;

    turn(-(overshoot - 0.01));
    expect(f.state.heat).toBe(1);
    expect(f.sound.clicks).toBe(clicksAtFull);

    turn(-0.1);
    expect(f.state.heat).toBeCloseTo(1 - 0.09 / KNOB_RANGE_ANGLE, 9);
    expect(f.sound.clicks).toBe(clicksAtFull + 1);
  });

  it('clicks on every move that changes the value and counts the drag once', () => {
    turn(Math.PI / 2);
    expect(f.sound.clicks).toBe(4);
    f.rig.handleUp();
    expect(f.state.knobsTurned).toBe(1);
  });
});

describe('ControlRig wheel', () => {
  let f: Fixture;
  let heat: KnobEntry;
  let lights: KnobEntry;
  const overKnob = (knob: KnobEntry) => rayFromCamera(f.camera, worldPosition(knob.mesh));

  beforeEach(() => {
    f = makeFixture();
    heat = f.rig.knobs[1];
    lights = f.rig.knobs[2];
  });

  it('steps a knob by exactly 0.045, clicking and counting once per effective step', () => {
    const cases: [deltaY: number, from: number, to: number][] = [
      [100, 0.55, 0.505],
      [-3, 0.55, 0.595],
      [0, 0.55, 0.595],
      [100, 0.02, 0],
      [-100, 0.98, 1],
    ];
    for (const [deltaY, from, to] of cases) {
      f.state.heat = from;
      const before = { clicks: f.sound.clicks, turned: f.state.knobsTurned };
      expect(f.rig.handleWheel(overKnob(heat), deltaY)).toBe(true);
      expect(Math.abs(f.state.heat - to)).toBeLessThan(1e-12);
      expect(heat.mesh.rotation.z).toBeCloseTo(-to * KNOB_RANGE_ANGLE, 9);
      expect([f.sound.clicks, f.state.knobsTurned]).toEqual([before.clicks + 1, before.turned + 1]);
    }
  });

  it('consumes a step at a limit without a click or a count', () => {
    f.state.lights = 1;
    expect(f.rig.handleWheel(overKnob(lights), -100)).toBe(true);
    f.state.lights = 0;
    expect(f.rig.handleWheel(overKnob(lights), 100)).toBe(true);
    expect([f.sound.clicks, f.state.knobsTurned]).toEqual([0, 0]);
  });

  it('leaves the wheel to the camera during any drag, over a joystick and over nothing', () => {
    const jets = f.rig.joysticks[0];
    expect(f.rig.handleWheel(rayDownOnto(ballOf(jets)), -100)).toBe(false);
    expect(f.rig.handleWheel(nowhere, -100)).toBe(false);

    f.rig.handleDown(f.camera, { x: 10, y: 10 }, rayDownOnto(ballOf(jets)));
    expect(f.rig.handleWheel(overKnob(heat), -100)).toBe(false);
    f.rig.handleUp();
    f.rig.handleDown(f.camera, { x: 10, y: 10 }, overKnob(lights));
    expect(f.rig.handleWheel(overKnob(lights), -100)).toBe(false);
    f.rig.handleUp();
    expect(f.state).toEqual(createSimState());
  });
});

describe('ControlRig knobsTurned', () => {
  it.each<[string, (f: Fixture) => void, number]>([
    [
      'a joystick drag up and back to the press point',
      (f) => {
        const ray = rayDownOnto(ballOf(f.rig.joysticks[0]));
        f.rig.handleDown(f.camera, { x: 0, y: 300 }, ray);
        f.rig.handleMove(f.camera, { x: 0, y: 250 }, ray);
        f.rig.handleMove(f.camera, { x: 0, y: 300 }, ray);
        f.rig.handleUp();
      },
      1,
    ],
    [
      'a joystick nudged by less than the change threshold',
      (f) => {
        const ray = rayDownOnto(ballOf(f.rig.joysticks[0]));
        f.rig.handleDown(f.camera, { x: 0, y: 300 }, ray);
        f.rig.handleMove(f.camera, { x: 0, y: 299.9 }, ray);
        f.rig.handleUp();
      },
      0,
    ],
    [
      'a full DRAIN pushed further up',
      (f) => {
        const ray = rayDownOnto(ballOf(f.rig.joysticks[1]));
        f.rig.handleDown(f.camera, { x: 0, y: 300 }, ray);
        f.rig.handleMove(f.camera, { x: 0, y: 100 }, ray);
        f.rig.handleUp();
      },
      0,
    ],
    [
      'two drags and three wheel steps',
      (f) => {
        const heatRay = rayFromCamera(f.camera, worldPosition(f.rig.knobs[1].mesh));
        for (const [from, to] of [
          [300, 200],
          [300, 350],
        ]) {
          f.rig.handleDown(f.camera, { x: 0, y: from }, rayDownOnto(ballOf(f.rig.joysticks[0])));
          f.rig.handleMove(f.camera, { x: 0, y: to }, heatRay);
          f.rig.handleUp();
        }
        for (let i = 0; i < 3; i++) f.rig.handleWheel(heatRay, 100);
      },
      5,
    ],
  ])('%s', (_name, act, expected) => {
    const f = makeFixture();
    act(f);
    expect(f.state.knobsTurned).toBe(expected);
  });
});
