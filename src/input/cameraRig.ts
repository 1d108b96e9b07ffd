import { MathUtils, Vector3, type PerspectiveCamera } from 'three';
import type { ViewportSize } from './pointer';

const ZOOM_MIN = 0.75;
const ZOOM_MAX = 1.5;
/** The hemisphere light follows the zoom: darker up close, brighter far out. */
const HEMI_PER_ZOOM = 2.5;

const YAW_PER_PIXEL = -0.006;
const LIFT_PER_PIXEL = 0.012;
/** Orbit sensitivity scales with the zoom, but never below this share. */
const SENSITIVITY_ZOOM_MIN = 0.35;
const SENSITIVITY_ZOOM_MAX = 1;
/** Two events closer than this still give a finite velocity. */
const MIN_VELOCITY_INTERVAL = 1 / 240;
const VELOCITY_SMOOTHING = 0.4;

const LIFT_MIN = -2.5;
const LIFT_MAX = 3;

const FLING_SPEED_CAP = 7;
const INERTIA_DECAY_RATE = 3.2;
const INERTIA_STOP_SPEED = 0.02;

const ORBIT_EASE_RATE = 9;
const ZOOM_EASE_RATE = 10;
const YAW_OFFSET = 0.15;
const LOOK_TARGET = new Vector3(0.2, 0.5, 0);

/** Wheel delta modes: pixels, lines, pages. */
const WHEEL_UNIT_PIXELS = [1, 16, 400];
const WHEEL_DELTA_LIMIT = 160;
const WHEEL_ZOOM_RATE = 0.0018;
const WHEEL_CTRL_FACTOR = 4;
/** A zoom key moves as far as a wheel notch of this many pixels. */
const KEY_ZOOM_PIXELS = 100;

interface Framing {
  fov: number;
  baseDistance: number;
  baseHeight: number;
}

const PORTRAIT_FRAMING: Framing = { fov: 52, baseDistance: 10.4, baseHeight: 7.4 };
const LANDSCAPE_FRAMING: Framing = { fov: 42, baseDistance: 7.3, baseHeight: 5.7 };

/** The light whose intensity the zoom drives (the scene's hemisphere light). */
export interface ZoomLight {
  intensity: number;
}

/** What the framing moves besides the camera: the pods, and the props in a portrait window. */
export interface FramingTargets {
  rig: { setLayout(portrait: boolean): void };
  placer?: { placeForPortrait(): void };
}

/** Wheel delta in pixels, clamped so one fast wheel event cannot jump the zoom. */
export function wheelDeltaPixels(deltaY: number, deltaMode: number): number {
  const unit = WHEEL_UNIT_PIXELS[deltaMode] ?? 1;
  return MathUtils.clamp(deltaY * unit, -WHEEL_DELTA_LIMIT, WHEEL_DELTA_LIMIT);
}

/**
 * The orbit camera: yaw, eye-height offset and zoom, each eased toward a target, with the
 * inertia a fling leaves behind. The pointer router feeds it gestures; the frame loop calls
 * `updateCamera` last before drawing.
 */
export class CameraRig {
  targetYaw = 0;
  currentYaw = 0;
  targetLift = 0;
  currentLift = 0;
  /** The eased zoom factor; the frame loop reads it for the night dome's fade. */
  currentZoom = 1;
  yawVelocity = 0;
  liftVelocity = 0;
  baseDistance = LANDSCAPE_FRAMING.baseDistance;
  baseHeight = LANDSCAPE_FRAMING.baseHeight;
  wasPortrait = false;
  /** A pointer is orbiting: inertia waits until it lets go. */
  orbiting = false;
  /** The desktop asks for reduced motion: a released orbit does not fling on. */
  reducedMotion: () => boolean = () => false;

  private zoomTarget = 1;

  constructor(
    readonly camera: PerspectiveCamera,
    private readonly hemiLight: ZoomLight,
    private readonly framing: FramingTargets,
    private readonly viewport: ViewportSize = window,
  ) {
    // Place the camera now, so that a press before the first frame picks along the right ray.
    this.placeCamera();
  }

  get targetZoom(): number {
    return this.zoomTarget;
  }

  setTargetZoom(z: number): void {
    this.zoomTarget = MathUtils.clamp(z, ZOOM_MIN, ZOOM_MAX);
    this.hemiLight.intensity = (this.zoomTarget - 1) * HEMI_PER_ZOOM;
  }

  /**
   * The double-tap reset. The zoom is set directly, so the hemisphere light keeps the
   * intensity of the last real zoom change; yaw is not wrapped, so every turn orbited unwinds.
   */
  resetView(): void {
    this.targetYaw = 0;
    this.targetLift = 0;
    this.yawVelocity = 0;
    this.liftVelocity = 0;
    this.zoomTarget = 1;
  }

  beginOrbit(): void {
    this.orbiting = true;
    this.yawVelocity = 0;
    this.liftVelocity = 0;
  }

  /** One orbit move: dx, dy in pixels since the last event, elapsedSeconds since it. */
  orbitBy(dx: number, dy: number, elapsedSeconds: number): void {
    const s = MathUtils.clamp(this.currentZoom, SENSITIVITY_ZOOM_MIN, SENSITIVITY_ZOOM_MAX);
    const dts = Math.max(elapsedSeconds, MIN_VELOCITY_INTERVAL);
    const dyaw = dx * YAW_PER_PIXEL * s;
    const dlift = dy * LIFT_PER_PIXEL * s;
    this.targetYaw += dyaw;
    this.targetLift = MathUtils.clamp(this.targetLift + dlift, LIFT_MIN, LIFT_MAX);
    // The velocity follows the hand even where the lift is clamped.
    this.yawVelocity += (dyaw / dts - this.yawVelocity) * VELOCITY_SMOOTHING;
    this.liftVelocity += (dlift / dts - this.liftVelocity) * VELOCITY_SMOOTHING;
  }

  /** The orbit pointer let go: keep the capped velocity as inertia, or drop it. */
  releaseOrbit(fling: boolean): void {
    this.orbiting = false;
    if (!fling || this.reducedMotion()) {
      this.yawVelocity = 0;
      this.liftVelocity = 0;
    }
    const speed = Math.hypot(this.yawVelocity, this.liftVelocity);
    if (speed > FLING_SPEED_CAP) {
      const k = FLING_SPEED_CAP / speed;
      this.yawVelocity *= k;
      this.liftVelocity *= k;
    }
  }

  /**
   * An orbit key: the targets move as a drag of (dx, dy) pixels moves them, and the camera eases there
   * as it does after the mouse; a key leaves no inertia.
   */
  orbitByKey(dx: number, dy: number): void {
    const s = MathUtils.clamp(this.currentZoom, SENSITIVITY_ZOOM_MIN, SENSITIVITY_ZOOM_MAX);
    this.targetYaw += dx * YAW_PER_PIXEL * s;
    this.targetLift = MathUtils.clamp(this.targetLift + dy * LIFT_PER_PIXEL * s, LIFT_MIN, LIFT_MAX);
  }

  /** A zoom key: one wheel notch of 100 pixels, closer when `closer`. */
  zoomByKey(closer: boolean): void {
    this.zoomByWheel(closer ? -KEY_ZOOM_PIXELS : KEY_ZOOM_PIXELS, 0, false);
  }

  zoomByWheel(deltaY: number, deltaMode: number, ctrlKey: boolean): void {
    const d = wheelDeltaPixels(deltaY, deltaMode);
    const rate = WHEEL_ZOOM_RATE * (ctrlKey ? WHEEL_CTRL_FACTOR : 1);
    this.setTargetZoom(this.zoomTarget * Math.exp(d * rate));
  }

  updateCamera(dt: number): void {
    if (!this.orbiting) {
      this.targetYaw += this.yawVelocity * dt;
      this.targetLift = MathUtils.clamp(this.targetLift + this.liftVelocity * dt, LIFT_MIN, LIFT_MAX);
      const k = Math.exp(-INERTIA_DECAY_RATE * dt);
      this.yawVelocity *= k;
      this.liftVelocity *= k;
      if (Math.abs(this.yawVelocity) < INERTIA_STOP_SPEED) this.yawVelocity = 0;
      if (Math.abs(this.liftVelocity) < INERTIA_STOP_SPEED) this.liftVelocity = 0;
    }
    const a = 1 - Math.exp(-ORBIT_EASE_RATE * dt);
    this.currentYaw += (this.targetYaw - this.currentYaw) * a;
    this.currentLift += (this.targetLift - this.currentLift) * a;
    this.currentZoom += (this.zoomTarget - this.currentZoom) * Math.min(1, ZOOM_EASE_RATE * dt);
    this.placeCamera();
  }

  /** Portrait or landscape framing; runs at start-up and at the end of every resize. */
  applyFraming(): void {
    const portrait = this.viewport.innerHeight > this.viewport.innerWidth;
    const framing = portrait ? PORTRAIT_FRAMING : LANDSCAPE_FRAMING;
    this.camera.fov = framing.fov;
    this.baseDistance = framing.baseDistance;
    this.baseHeight = framing.baseHeight;
    this.framing.rig.setLayout(portrait);
    this.camera.updateProjectionMatrix();
    if (portrait !== this.wasPortrait) {
      this.wasPortrait = portrait;
      // Turning back to landscape leaves the props where the user may since have put them.
      if (portrait) this.framing.placer?.placeForPortrait();
    }
    this.placeCamera();
  }

  /** The zoom scales the eye height from the floor, not from the look target. */
  private placeCamera(): void {
    const theta = YAW_OFFSET + this.currentYaw;
    const reach = this.baseDistance * this.currentZoom;
    this.camera.position.set(
      LOOK_TARGET.x + Math.sin(theta) * reach,
      (this.baseHeight + this.currentLift) * this.currentZoom,
      LOOK_TARGET.z + Math.cos(theta) * reach,
    );
    this.camera.lookAt(LOOK_TARGET);
    this.camera.updateMatrixWorld();
  }
}
