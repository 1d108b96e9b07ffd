import {
  DynamicDrawUsage,
  InstancedMesh,
  Matrix4,
  MeshPhysicalMaterial,
  SphereGeometry,
  Vector3,
  type Vector3Like,
} from 'three';
import { random } from '../app/random';
import type { SimState } from '../app/state';

export const BUBBLE_POOL_SIZE = 460;
const BUBBLE_RENDER_ORDER = 2;
const BURST_SIZE = 90;

const FINE_SPHERE = { width: 8, height: 6 };
const COARSE_SPHERE = { width: 6, height: 4 };

/** Spawns allowed per update: one per sixtieth of a second of step, at least one for any step. */
const SPAWNS_PER_SECOND_OF_STEP = 60;
const HORIZONTAL_DRAG = 1.7;
const WOBBLE_AMPLITUDE = 0.05;
/** Extra depth below the level for a start that would otherwise poke out of a shallow tub. */
const UNDERWATER_MARGIN = 0.02;
/** Bursts start just above the floor they are released from. */
const BURST_LIFT = 0.05;
const BURST_SPREAD = 1.2;
const BURST_Z_SQUASH = 0.9;

/** Free slots park their instance far below the room, shrunk to nothing. */
const HIDDEN_MATRIX = new Matrix4().makeScale(0.001, 0.001, 0.001).setPosition(0, -100, 0);

/** A jet as the bubbles need it: where the nozzle sits and where it aims (unit length). */
export interface BubbleJet {
  readonly pos: Vector3Like;
  readonly dir: Vector3Like;
}

/** The controls the bubble system reads. */
export type BubbleControls = Pick<SimState, 'bubbles' | 'jets'>;

interface BubbleSlot {
  active: boolean;
  readonly pos: Vector3;
  readonly vel: Vector3;
  r: number;
  phase: number;
  /** Kept by the slot for the whole run, so each slot wobbles at its own rate. */
  readonly wobble: number;
}

/** What a slot shows to its readers. */
export interface BubbleView {
  readonly active: boolean;
  readonly pos: Vector3Like;
  readonly vel: Vector3Like;
  readonly r: number;
}

/**
 * How many bubbles the tub should hold for these controls and profile factor, with halves rounded up.
 * Never below 3 at full quality, and always below the pool size, so jets alone never fill the pool.
 */
export function bubbleTargetCount(controls: BubbleControls, quality: number): number {
  return Math.round((12 + 400 * controls.bubbles) * (0.25 + 0.75 * controls.jets) * quality);
}

function buildBubbleSphere(low: boolean): SphereGeometry {
  const segments = low ? COARSE_SPHERE : FINE_SPHERE;
  return new SphereGeometry(1, segments.width, segments.height);
}

/**
 * Every bubble in the tub: a fixed pool drawn as one instanced sphere, one instance per slot.
 * Bubbles stream from the jets, rise with a wobble and pop at the water level.
 */
export class BubbleSystem {
  readonly mesh: InstancedMesh<SphereGeometry, MeshPhysicalMaterial>;

  private readonly pool: BubbleSlot[] = [];
  private readonly floorY: number;
  private readonly matrix = new Matrix4();
  private liveCount = 0;
  private quality = 1;
  private sizeScale = 1;
  private sphereLod = false;
  private poppedCallback: (() => void) | null = null;

  constructor(floorY: number) {
    this.floorY = floorY;
    const material = new MeshPhysicalMaterial({
      color: 0xffffff,
      transparent: true,
      opacity: 0.7,
      roughness: 0.05,
      metalness: 0,
      clearcoat: 0.8,
      envMapIntensity: 0.6,
      depthWrite: false,
    });
    this.mesh = new InstancedMesh(buildBubbleSphere(false), material, BUBBLE_POOL_SIZE);
    this.mesh.instanceMatrix.setUsage(DynamicDrawUsage);
    // Bubbles spread over the whole tub and the hidden ones sit far below it: one bound would be wrong either way.
    this.mesh.frustumCulled = false;
    this.mesh.renderOrder = BUBBLE_RENDER_ORDER;

    for (let i = 0; i < BUBBLE_POOL_SIZE; i++) {
      const phase = random() * Math.PI * 2;
      const wobble = 0.5 + random() * 1.2;
      this.pool.push({ active: false, pos: new Vector3(), vel: new Vector3(), r: 0.02, phase, wobble });
      this.mesh.setMatrixAt(i, HIDDEN_MATRIX);
    }
    this.mesh.instanceMatrix.needsUpdate = true;
    this.mesh.count = 0;
  }

  /** Bubbles in the water now, burst bubbles included. */
  get activeCount(): number {
    return this.liveCount;
  }

  /** Slot i, as drawn by instance i. */
  slot(i: number): BubbleView {
    return this.pool[i];
  }

  /** The callback runs once for every pop, regular or burst; null silences pops. */
  onPopped(callback: (() => void) | null): void {
    this.poppedCallback = callback;
  }

  /** The profile's factors; a new size applies only to bubbles started afterwards. */
  setQuality(scale: number, sizeScale = 1): void {
    this.quality = scale;
    this.sizeScale = sizeScale;
  }

  /** Swaps to the coarse sphere for the lowest quality profile, freeing the sphere it replaces. */
  setSphereLOD(low: boolean): void {
    if (low === this.sphereLod) return;
    this.sphereLod = low;
    const previous = this.mesh.geometry;
    this.mesh.geometry = buildBubbleSphere(low);
    previous.dispose();
  }

  /**
   * Called every processed frame after the water. The spawn budget is per update, not per second:
   * at least one bubble may start in any update with a step above zero.
   */
  update(dt: number, time: number, state: BubbleControls, surfaceY: number, jets: readonly BubbleJet[]): void {
    const target = bubbleTargetCount(state, this.quality);
    const budget = Math.ceil(SPAWNS_PER_SECOND_OF_STEP * dt);
    for (let n = 0; n < budget && this.liveCount < target; n++) {
      // A spawn that cannot start (no free slot, no jet) would not start on a retry either.
      if (!this.spawn(surfaceY, state, jets)) break;
    }

    const drag = Math.exp(-HORIZONTAL_DRAG * dt);
    const pool = this.pool;
    const mesh = this.mesh;
    let lastLive = -1;
    for (let i = 0; i < BUBBLE_POOL_SIZE; i++) {
      const b = pool[i];
      if (!b.active) continue;
      const r = b.r;
      const pos = b.pos;
      const vel = b.vel;
      vel.x *= drag;
      vel.z *= drag;
      vel.y = Math.min(vel.y + (0.55 + 4 * r) * dt, 0.45 + 2.5 * r + 0.5 * state.jets);
      pos.x += vel.x * dt;
      pos.y += vel.y * dt;
      pos.z += vel.z * dt;
      // The wobble moves the bubble without feeding its velocity, so it never builds up.
      pos.x += Math.sin(time * b.wobble + b.phase) * WOBBLE_AMPLITUDE * dt;
      pos.z += Math.cos(time * b.wobble * 0.9 + b.phase) * WOBBLE_AMPLITUDE * dt;

      if (pos.y - 0.5 * r >= surfaceY) {
        b.active = false;
        this.liveCount--;
        mesh.setMatrixAt(i, HIDDEN_MATRIX);
        this.poppedCallback?.();
      } else {
        this.matrix.makeScale(r, r, r).setPosition(pos);
        mesh.setMatrixAt(i, this.matrix);
        lastLive = i;
      }
    }
    // Slots fill from the first, so the parked ones past the last live bubble are not drawn at all.
    mesh.count = lastLive + 1;
    mesh.instanceMatrix.needsUpdate = true;
  }

  /** Starts one bubble in front of a random jet. Returns false when it could not start. */
  spawn(surfaceY: number, state: BubbleControls, jets: readonly BubbleJet[]): boolean {
    if (jets.length === 0) return false;
    const b = this.takeFreeSlot();
    if (b === null) return false;

    const r = (0.018 + random() * 0.072) * this.sizeScale;
    b.r = r;
    b.phase = random() * Math.PI * 2;
    const jet = jets[Math.floor(random() * jets.length)];
    const speed = 0.5 + 1.2 * state.jets;
    // Field writes rather than set(): a spawn may run unoptimised, and every double passed to a call is boxed.
    const { pos, vel } = b;
    pos.x = jet.pos.x + 0.3 * jet.dir.x + (random() - 0.5) * 0.3;
    pos.y = jet.pos.y + 0.3 * jet.dir.y + (random() - 0.5) * 0.15;
    pos.z = jet.pos.z + 0.3 * jet.dir.z + (random() - 0.5) * 0.3;
    vel.x = jet.dir.x * speed;
    vel.y = 0.3 + random() * 0.2;
    vel.z = jet.dir.z * speed;
    keepUnderwater(b, surfaceY);
    return true;
  }

  /**
   * Releases up to 90 large bubbles from the floor around the centre's x and z (its height is not used).
   * Stops early when the pool runs out; returns how many started. They are drawn from the next update.
   */
  burst(surfaceY: number, centre: Vector3Like): number {
    let started = 0;
    for (; started < BURST_SIZE; started++) {
      const b = this.takeFreeSlot();
      if (b === null) break;
      b.r = 0.035 + random() * 0.055;
      b.phase = random() * Math.PI * 2;
      const theta = random() * Math.PI * 2;
      const rho = Math.sqrt(random()) * BURST_SPREAD;
      b.pos.x = centre.x + Math.cos(theta) * rho;
      b.pos.y = this.floorY + BURST_LIFT;
      b.pos.z = centre.z + BURST_Z_SQUASH * Math.sin(theta) * rho;
      // Faster than any terminal speed, so burst bubbles rise at their terminal speed from the start.
      b.vel.x = (random() - 0.5) * 0.5;
      b.vel.y = 1.4 + random() * 1.2;
      b.vel.z = (random() - 0.5) * 0.35;
      keepUnderwater(b, surfaceY);
    }
    return started;
  }

  /** The first free slot in slot order, now marked active; null when the pool is full. */
  private takeFreeSlot(): BubbleSlot | null {
    if (this.liveCount >= BUBBLE_POOL_SIZE) return null;
    for (let i = 0; i < BUBBLE_POOL_SIZE; i++) {
      const b = this.pool[i];
      if (!b.active) {
        b.active = true;
        this.liveCount++;
        return b;
      }
    }
    return null;
  }
}

/** Even in a nearly empty tub every bubble starts under the water. */
function keepUnderwater(b: BubbleSlot, surfaceY: number): void {
  if (b.pos.y > surfaceY - b.r) b.pos.y = surfaceY - b.r - UNDERWATER_MARGIN;
}
