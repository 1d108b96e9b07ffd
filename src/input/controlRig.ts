import { Vector2, Vector3 } from 'three';
import type { Camera, Group, Intersection, Mesh, Object3D, Raycaster } from 'three';
import { clamp01, setControl } from '../app/state';
import type { ControlField, SimState } from '../app/state';
import { buildControlPods, POD_POSES } from '../scene/controlPods';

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
  /** The ball on top of the stick, where a press picks it up. */
  readonly ball: Mesh;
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
 * Drives the two excavator-style control pods (`buildControlPods`): picking, dragging and the wheel
 * on their joysticks and knobs, and the sticks' tilt. The rig listens to no events itself: the pointer
 * router hands it presses, moves, releases and wheel steps with the shared pick ray.
 */
export class ControlRig {
  /** Holds both pods; the caller adds it to the scene. */
  readonly group: Group;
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

    const built = buildControlPods();
    this.group = built.group;
    this.pods = built.pods;
    for (const { key, pivot, ball, shaft, pick } of built.joysticks) {
      const entry: JoystickEntry = { key, pivot, ball, targetTilt: 0 };
      this.joysticks.push(entry);
      for (const mesh of [ball, shaft, pick]) {
        this.pickJoy.set(mesh, entry);
        this.joyPickMeshes.push(mesh);
      }
    }
    for (const { key, group, body, indicator, pick } of built.knobs) {
      const entry: KnobEntry = { key, mesh: group };
      this.knobs.push(entry);
      for (const mesh of [body, indicator, pick]) {
        this.pickKnob.set(mesh, entry);
        this.knobPickMeshes.push(mesh);
      }
    }
    this.allPickMeshes.push(...this.joyPickMeshes, ...this.knobPickMeshes);

    this.setLayout(false);
    for (const knob of this.knobs) this.syncKnob(knob);
  }

  /** Puts both pods into the portrait or landscape pose. Props resting on a pod stay where they are. */
  setLayout(portrait: boolean): void {
    const poses = portrait ? POD_POSES.portrait : POD_POSES.landscape;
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
}
