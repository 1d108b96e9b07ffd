import {
  BoxGeometry,
  CylinderGeometry,
  Group,
  Mesh,
  MeshBasicMaterial,
  MeshStandardMaterial,
  SphereGeometry,
  Vector2,
  Vector3,
} from 'three';
import type { BufferGeometry, Camera, Intersection, Object3D, Raycaster } from 'three';
import { RoundedBoxGeometry } from 'three/examples/jsm/geometries/RoundedBoxGeometry.js';
import { clamp01, setControl } from '../app/state';
import type { ControlField, SimState } from '../app/state';
import { layFlat, makeLabel, makeMetalTexture } from '../render/textures';
import { tagsOf } from './tags';

/** Largest stick tilt, radians. */
const MAX_TILT = 0.55;
/** A knob turns this many times over its field's whole range. */
const KNOB_TURNS = 2.5;
/** Knob rotation (radians) for the whole range 0..1. */
const KNOB_RANGE_ANGLE = 2 * Math.PI * KNOB_TURNS;
/** Vertical pointer travel (px) that sweeps a joystick over its whole range. */
const JOY_TRAVEL_RANGE = 200;
/** Vertical pointer travel (px) that tilts a stick fully. */
const JOY_TRAVEL_TILT = 130;
const WHEEL_STEP = 0.045;
/** A knob value closer than this to the stored one is not written (and does not click). */
const KNOB_WRITE_THRESHOLD = 0.0005;
/** A joystick drag counts as an adjustment once its value leaves the press value by more than this. */
const JOY_CHANGED_THRESHOLD = 0.001;
const TILT_RATE_DRAGGING = 20;
const TILT_RATE_RESTING = 9;

// Pod geometry, in the pod's frame: x to its right, y up, +z out of the front face with the knobs.
const BODY_SIZE = { width: 0.95, height: 1.12, depth: 0.75 } as const;
const BODY_SEGMENTS = 3;
const BODY_CORNER = 0.06;
const TOP_Y = BODY_SIZE.height;
const JOY_X = 0.2;
const JOY_Z = 0.02;
const JOY_BASE_Y = 1.16;
const JOY_PIVOT_Y = 1.2;
const SHAFT_CENTRE = 0.2;
const BALL_CENTRE = 0.44;
const BALL_RADIUS = 0.09;
const PICK_RADIUS = 0.22;
const JOY_LABEL_POS = { x: 0.16, y: TOP_Y + 0.004, z: 0.34 } as const;
const KNOB_Y = 0.8;
const KNOB_Z = 0.44;
const KNOB_LABEL_Y = 0.97;
const KNOB_LABEL_Z = 0.377;

const COLOURS = {
  gold: 0xd4a017,
  shaft: 0xcfd6dd,
  ball: 0xd94f3d,
  knobBody: 0x394049,
} as const;

type PodSide = 'left' | 'right';

interface ControlSpec {
  readonly key: ControlField;
  readonly pod: PodSide;
  readonly kind: 'joy' | 'knob';
  /** Knobs only: x of the knob's centre on the pod's front face. */
  readonly x?: number;
}

/** The five controls, in building order. */
const CONTROLS: readonly ControlSpec[] = [
  { key: 'jets', pod: 'left', kind: 'joy' },
  { key: 'bubbles', pod: 'left', kind: 'knob', x: -0.24 },
  { key: 'heat', pod: 'left', kind: 'knob', x: 0.24 },
  { key: 'drain', pod: 'right', kind: 'joy' },
  { key: 'lights', pod: 'right', kind: 'knob', x: 0 },
];

interface PodPose {
  readonly position: readonly [number, number, number];
  /** Euler x, y, z in XYZ order; the small x and z make the pod stand a little askew. */
  readonly rotation: readonly [number, number, number];
}

/** Left pod first, then right. */
const POSES: Record<'landscape' | 'portrait', readonly [PodPose, PodPose]> = {
  landscape: [
    { position: [-3.4, 0, 0.59], rotation: [0.012, 0.45, 0.016] },
    { position: [3.46, 0, 1.1], rotation: [-0.01, -0.5, -0.012] },
  ],
  portrait: [
    { position: [-1.95, 0, -2.5], rotation: [0.02, 0.9, 0.02] },
    { position: [1.95, 0, -2.45], rotation: [-0.014, -0.9, -0.014] },
  ],
};

/** The only sound the rig makes. */
export interface RigSound {
  click(): void;
}

/** Window size in pixels, read whenever a knob's screen centre is needed. */
export interface ViewportSize {
  readonly width: number;
  readonly height: number;
}

/** A pointer position in window pixels from the top-left corner, y growing downward. */
export interface PointerPosition {
  readonly x: number;
  readonly y: number;
}

export interface JoystickEntry {
  readonly key: ControlField;
  /** Tilts about its local x axis. */
  readonly pivot: Group;
  /** The tilt the pivot eases toward, radians; 0 at rest. */
  targetTilt: number;
}

export interface KnobEntry {
  readonly key: ControlField;
  /** The knob's group; its rotation about local z shows the value. */
  readonly mesh: Group;
}

export type RigPick = { kind: 'joy'; joy: JoystickEntry } | { kind: 'knob'; knob: KnobEntry };

export type RigMoveResult = 'idle' | 'hover' | 'dragging';

interface DragBase {
  /** Pointer position at the press, window pixels. */
  startX: number;
  startY: number;
  /** The field's value at the press. */
  v0: number;
  /** Whether this drag has changed the value; never returns to false. */
  changed: boolean;
  /** Knob drags: pointer angle around the knob's screen centre at the previous event. */
  lastAngle: number;
  /** Knob drags: signed angle turned since the press, unbounded so an overshoot past a limit is kept. */
  accumulated: number;
}

export type RigDrag = (DragBase & { kind: 'joy'; joy: JoystickEntry }) | (DragBase & { kind: 'knob'; knob: KnobEntry });

interface PodMaterials {
  body: MeshStandardMaterial;
  gold: MeshStandardMaterial;
  shaft: MeshStandardMaterial;
  ball: MeshStandardMaterial;
  knobBody: MeshStandardMaterial;
}

interface RigGeometries {
  body: BufferGeometry;
  joyBase: BufferGeometry;
  shaft: BufferGeometry;
  ball: BufferGeometry;
  knobBody: BufferGeometry;
  indicator: BufferGeometry;
  pick: BufferGeometry;
}

/** Reads the live window size in the product; tests hand in a fixed one. */
const windowViewport: ViewportSize = {
  get width() {
    return window.innerWidth;
  },
  get height() {
    return window.innerHeight;
  },
};

/**
 * The two excavator-style control pods. The rig listens to no events itself: the pointer
 * router hands it presses, moves, releases and wheel steps with the shared pick ray.
 */
export class ControlRig {
  /** Holds both pods; the caller adds it to the scene. */
  readonly group = new Group();
  /** Left pod, then right. */
  readonly pods: readonly Group[];
  /** JETS, then DRAIN. */
  readonly joysticks: JoystickEntry[] = [];
  /** BUBBLES, HEAT, LIGHTS. */
  readonly knobs: KnobEntry[] = [];
  /** Per joystick: its ball, its shaft and its invisible pick sphere. */
  readonly pickJoy = new Map<Object3D, JoystickEntry>();
  /** Per knob: its body, its indicator bar and its invisible pick sphere. */
  readonly pickKnob = new Map<Object3D, KnobEntry>();
  drag: RigDrag | null = null;

  readonly state: SimState;
  readonly audio: RigSound;
  private readonly viewport: ViewportSize;

  private readonly joyPickMeshes: Object3D[] = [];
  private readonly knobPickMeshes: Object3D[] = [];
  private readonly allPickMeshes: Object3D[] = [];
  // Reused by every hit test so that pointer moves do not grow garbage arrays.
  private readonly hits: Intersection[] = [];
  private readonly scratchWorld = new Vector3();
  private readonly scratchCentre = new Vector2();

  constructor(state: SimState, audio: RigSound, viewport: ViewportSize = windowViewport) {
    this.state = state;
    this.audio = audio;
    this.viewport = viewport;

    const geometries = createGeometries();
    // Colour writes, depth writes and depth test all off: never seen, still hit by rays.
    const pickMaterial = new MeshBasicMaterial({ colorWrite: false, depthWrite: false, depthTest: false });

    const left = this.buildPod('left', geometries, pickMaterial);
    const right = this.buildPod('right', geometries, pickMaterial);
    this.pods = [left, right];
    this.group.add(left, right);
    this.allPickMeshes.push(...this.joyPickMeshes, ...this.knobPickMeshes);

    this.setLayout(false);
    for (const knob of this.knobs) this.syncKnob(knob);
  }

  /** Puts both pods into the portrait or landscape pose. Props resting on a pod stay where they are. */
  setLayout(portrait: boolean): void {
    const poses = portrait ? POSES.portrait : POSES.landscape;
    for (let i = 0; i < this.pods.length; i++) {
      const pod = this.pods[i];
      const pose = poses[i];
      pod.position.set(pose.position[0], pose.position[1], pose.position[2]);
      pod.rotation.set(pose.rotation[0], pose.rotation[1], pose.rotation[2]);
    }
    // Hit tests may run before the next frame refreshes the world matrices.
    this.group.updateMatrixWorld(true);
  }

  /** A joystick hit anywhere along the ray beats a knob, even a nearer one. */
  pick(ray: Raycaster): RigPick | null {
    const joyHit = this.nearestHit(ray, this.joyPickMeshes, false);
    if (joyHit) {
      const joy = this.pickJoy.get(joyHit.object);
      if (joy) return { kind: 'joy', joy };
    }
    const knobHit = this.nearestHit(ray, this.knobPickMeshes, false);
    if (knobHit) {
      const knob = this.pickKnob.get(knobHit.object);
      if (knob) return { kind: 'knob', knob };
    }
    return null;
  }

  /** Nearest hit over every joystick and knob pick mesh, metres along the ray. */
  pickDistance(ray: Raycaster): number | null {
    return this.nearestHit(ray, this.allPickMeshes, false)?.distance ?? null;
  }

  /** Nearest hit over everything in both pods, invisible pick spheres and label planes included. */
  podHitDistance(ray: Raycaster): number | null {
    return this.nearestHit(ray, this.pods, true)?.distance ?? null;
  }

  isPodHit(ray: Raycaster): boolean {
    return this.podHitDistance(ray) !== null;
  }

  /** The knob's centre projected to window pixels; writes into target when given. */
  knobCenterScreen(camera: Camera, knob: KnobEntry, target: Vector2 = new Vector2()): Vector2 {
    const p = knob.mesh.getWorldPosition(this.scratchWorld).project(camera);
    return target.set((p.x * 0.5 + 0.5) * this.viewport.width, (-p.y * 0.5 + 0.5) * this.viewport.height);
  }

  /** Starts a drag on the control under the ray; false when there is none. */
  handleDown(camera: Camera, pointer: PointerPosition, ray: Raycaster): boolean {
    const picked = this.pick(ray);
    if (!picked) return false;
    // A second pointer can take the capture over mid-drag: finish the old drag so its stick
    // springs back and its adjustment still counts.
    this.handleUp();
    const base: DragBase = {
      startX: pointer.x,
      startY: pointer.y,
      v0: 0,
      changed: false,
      lastAngle: 0,
      accumulated: 0,
    };
    if (picked.kind === 'joy') {
      base.v0 = this.state[picked.joy.key];
      this.drag = { ...base, kind: 'joy', joy: picked.joy };
    } else {
      const c = this.knobCenterScreen(camera, picked.knob, this.scratchCentre);
      base.v0 = this.state[picked.knob.key];
      base.lastAngle = Math.atan2(pointer.y - c.y, pointer.x - c.x);
      this.drag = { ...base, kind: 'knob', knob: picked.knob };
    }
    return true;
  }

  /** Drives the dragged control, or reports whether a knob is under the pointer. */
  handleMove(camera: Camera, pointer: PointerPosition, ray: Raycaster): RigMoveResult {
    const drag = this.drag;
    if (!drag) return this.nearestHit(ray, this.knobPickMeshes, false) ? 'hover' : 'idle';

    if (drag.kind === 'joy') {
      const dy = drag.startY - pointer.y; // positive when the pointer moved up
      setControl(this.state, drag.joy.key, drag.v0 + dy / JOY_TRAVEL_RANGE);
      // Up tilts the stick away from the pod's front, which is a negative turn about x.
      const tilt = Math.min(1, Math.abs(dy) / JOY_TRAVEL_TILT) * MAX_TILT;
      drag.joy.targetTilt = dy > 0 ? -tilt : tilt;
      if (Math.abs(this.state[drag.joy.key] - drag.v0) > JOY_CHANGED_THRESHOLD) drag.changed = true;
      return 'dragging';
    }

    // Recomputed on every move so that a camera still gliding keeps the centre right.
    const c = this.knobCenterScreen(camera, drag.knob, this.scratchCentre);
    const a = Math.atan2(pointer.y - c.y, pointer.x - c.x);
    let d = a - drag.lastAngle;
    while (d > Math.PI) d -= 2 * Math.PI;
    while (d < -Math.PI) d += 2 * Math.PI;
    drag.lastAngle = a;
    drag.accumulated += d;
    if (this.writeKnob(drag.knob, drag.v0 + drag.accumulated / KNOB_RANGE_ANGLE)) drag.changed = true;
    return 'dragging';
  }

  /** Ends the drag; a drag that changed its value counts once however far it went. */
  handleUp(): void {
    const drag = this.drag;
    if (!drag) return;
    if (drag.changed) this.state.knobsTurned += 1;
    if (drag.kind === 'joy') drag.joy.targetTilt = 0;
    this.drag = null;
  }

  /**
   * Turns the knob under the ray by one wheel step. Returns whether the event was consumed:
   * over a knob it always is (even at a limit), so the wheel never zooms there.
   */
  handleWheel(ray: Raycaster, deltaY: number): boolean {
    if (this.drag) return false;
    const hit = this.nearestHit(ray, this.knobPickMeshes, false);
    const knob = hit ? this.pickKnob.get(hit.object) : undefined;
    if (!knob) return false;
    const step = deltaY > 0 ? -WHEEL_STEP : WHEEL_STEP;
    if (this.writeKnob(knob, this.state[knob.key] + step)) this.state.knobsTurned += 1;
    return true;
  }

  /** Shows the knob's field as its rotation about local z. */
  syncKnob(knob: KnobEntry): void {
    knob.mesh.rotation.z = -this.state[knob.key] * KNOB_RANGE_ANGLE;
    knob.mesh.updateMatrixWorld(true);
  }

  getPlacementTargets(): readonly Object3D[] {
    return this.pods;
  }

  /** Eases the stick tilts; a per-frame step scaled by dt, faster while a stick is held. */
  update(dt: number): void {
    const rate = this.drag?.kind === 'joy' ? TILT_RATE_DRAGGING : TILT_RATE_RESTING;
    const k = Math.min(1, dt * rate);
    for (let i = 0; i < this.joysticks.length; i++) {
      const joy = this.joysticks[i];
      joy.pivot.rotation.x += (joy.targetTilt - joy.pivot.rotation.x) * k;
    }
  }

  /** Writes a knob value (clamped) when it moved by more than the threshold; returns whether it wrote. */
  private writeKnob(knob: KnobEntry, value: number): boolean {
    if (Math.abs(clamp01(value) - this.state[knob.key]) <= KNOB_WRITE_THRESHOLD) return false;
    setControl(this.state, knob.key, value);
    this.syncKnob(knob);
    this.audio.click();
    return true;
  }

  private nearestHit(ray: Raycaster, objects: readonly Object3D[], recursive: boolean): Intersection | undefined {
    const hits = this.hits;
    hits.length = 0;
    ray.intersectObjects(objects as Object3D[], recursive, hits);
    const nearest = hits[0];
    hits.length = 0;
    return nearest;
  }

  private buildPod(side: PodSide, geometries: RigGeometries, pickMaterial: MeshBasicMaterial): Group {
    const pod = new Group();
    pod.name = `${side}-pod`;
    const materials = createPodMaterials();

    const body = new Mesh(geometries.body, materials.body);
    body.position.set(0, BODY_SIZE.height / 2, 0);
    body.castShadow = true;
    body.receiveShadow = true;
    pod.add(body);

    for (const control of CONTROLS) {
      if (control.pod !== side) continue;
      if (control.kind === 'joy') this.buildJoystick(pod, control.key, geometries, materials, pickMaterial);
      else this.buildKnob(pod, control.key, control.x ?? 0, geometries, materials, pickMaterial);
    }
    return pod;
  }

  private buildJoystick(
    pod: Group,
    key: ControlField,
    geometries: RigGeometries,
    materials: PodMaterials,
    pickMaterial: MeshBasicMaterial,
  ): void {
    const base = new Mesh(geometries.joyBase, materials.gold);
    base.position.set(JOY_X, JOY_BASE_Y, JOY_Z);
    pod.add(base);

    const pivot = new Group();
    pivot.position.set(JOY_X, JOY_PIVOT_Y, JOY_Z);
    const shaft = new Mesh(geometries.shaft, materials.shaft);
    shaft.position.y = SHAFT_CENTRE;
    shaft.castShadow = true;
    const ball = new Mesh(geometries.ball, materials.ball);
    ball.position.y = BALL_CENTRE;
    ball.castShadow = true;
    const pick = makePickSphere(geometries.pick, pickMaterial);
    pick.position.y = BALL_CENTRE;
    pivot.add(shaft, ball, pick);
    pod.add(pivot);

    const label = makeLabel(`${key.toUpperCase()} ↑`);
    layFlat(label, JOY_LABEL_POS.x, JOY_LABEL_POS.y, JOY_LABEL_POS.z);
    pod.add(label);

    const entry: JoystickEntry = { key, pivot, targetTilt: 0 };
    this.joysticks.push(entry);
    for (const mesh of [ball, shaft, pick]) {
      this.pickJoy.set(mesh, entry);
      this.joyPickMeshes.push(mesh);
    }
  }

  private buildKnob(
    pod: Group,
    key: ControlField,
    x: number,
    geometries: RigGeometries,
    materials: PodMaterials,
    pickMaterial: MeshBasicMaterial,
  ): void {
    const knob = new Group();
    knob.position.set(x, KNOB_Y, KNOB_Z);
    const body = new Mesh(geometries.knobBody, materials.knobBody);
    body.rotation.x = Math.PI / 2; // axis out of the front face
    const indicator = new Mesh(geometries.indicator, materials.gold);
    indicator.position.set(0, 0.06, 0.05);
    const pick = makePickSphere(geometries.pick, pickMaterial);
    knob.add(body, indicator, pick);
    pod.add(knob);

    const label = makeLabel(key.toUpperCase());
    label.position.set(x, KNOB_LABEL_Y, KNOB_LABEL_Z);
    pod.add(label);

    const entry: KnobEntry = { key, mesh: knob };
    this.knobs.push(entry);
    for (const mesh of [body, indicator, pick]) {
      this.pickKnob.set(mesh, entry);
      this.knobPickMeshes.push(mesh);
    }
  }
}

/** Shared by both pods: they are identical in shape. */
function createGeometries(): RigGeometries {
  return {
    body: new RoundedBoxGeometry(BODY_SIZE.width, BODY_SIZE.height, BODY_SIZE.depth, BODY_SEGMENTS, BODY_CORNER),
    joyBase: new CylinderGeometry(0.15, 0.18, 0.08, 24),
    shaft: new CylinderGeometry(0.028, 0.034, 0.4, 14),
    ball: new SphereGeometry(BALL_RADIUS, 20, 20),
    knobBody: new CylinderGeometry(0.13, 0.14, 0.09, 24),
    indicator: new BoxGeometry(0.04, 0.12, 0.02),
    pick: new SphereGeometry(PICK_RADIUS, 8, 8),
  };
}

/** Each pod has its own set, with its own scratched-metal painting. */
function createPodMaterials(): PodMaterials {
  return {
    body: new MeshStandardMaterial({ map: makeMetalTexture(), roughness: 0.4, metalness: 0.4, envMapIntensity: 0.15 }),
    gold: new MeshStandardMaterial({ color: COLOURS.gold, roughness: 0.25, metalness: 1 }),
    shaft: new MeshStandardMaterial({ color: COLOURS.shaft, roughness: 0.15, metalness: 0.9 }),
    ball: new MeshStandardMaterial({ color: COLOURS.ball, roughness: 0.3, metalness: 0.1 }),
    knobBody: new MeshStandardMaterial({ color: COLOURS.knobBody, roughness: 0.35, metalness: 0.3 }),
  };
}

/**
 * An invisible sphere that enlarges a control's pick target. Props neither land on it when dropped
 * (noPlace) nor settle on it (hitProxy), so nothing ever rests in mid-air on one.
 */
function makePickSphere(geometry: BufferGeometry, material: MeshBasicMaterial): Mesh {
  const sphere = new Mesh(geometry, material);
  const tags = tagsOf(sphere);
  tags.noPlace = true;
  tags.hitProxy = true;
  return sphere;
}
