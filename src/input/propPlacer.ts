import {
  Box3,
  Plane,
  Raycaster,
  Vector3,
  type Camera,
  type Intersection,
  type Object3D,
  type Sprite,
  type Vector2,
} from 'three';
import { CastMode, DownwardCaster } from './downwardCaster';
import { tagsOf } from '../scene/tags';

/**
 * Dragging and settling of the room's movable props. A dragged prop slides under the pointer on
 * a horizontal plane, lands on the topmost acceptable surface beneath it and is pushed out of
 * the props it overlaps; every frame the other props fall onto whatever is under them, and the
 * floating duck bobs on the water. The pointer router calls in; there are no handlers here.
 */

/** A prop's origin stays inside these (the walls stand at x = ±7.5 and z = −6.5). */
export const ROOM_BOUNDS = { minX: -6, maxX: 6, minZ: -6.7, maxZ: 6.7 } as const;

/** The drop ray starts this high, so a prop lands on the topmost surface, even one above it. */
const DROP_FROM_Y = 30;
const SETTLE_RANGE = 4;
/** A floating prop looks down from here, so it finds the water even from the tub's floor. */
const FLOAT_LOOK_FROM_Y = 2.5;
/** A resting prop looks down from just above its base. */
const SETTLE_LOOK_LIFT = 0.02;
const FALL_ACCELERATION = 26;
/** Further above the support than this, a prop falls; further below, it snaps up. */
const SETTLE_TOLERANCE = 0.02;
const LANDING_SNAP = 0.001;
const FLOAT = { sink: 0.035, bob: 0.012, bobRate: 2, ease: 5, rollAmp: 0.08, rollRate: 1.3, pitchAmp: 0.06, pitchRate: 1.1 };

const COLLISION_PASSES = 3;
/** Props flatter than this (puddle proxies) never collide. */
const FLAT_PROP_HEIGHT = 0.06;
const MIN_VERTICAL_OVERLAP = 0.01;
/** A base this close to the other's top stands on it. */
const STACK_TOLERANCE = 0.04;
/** Small props whose bases are this close stand side by side and may overlap. */
const SIDE_BY_SIDE_TOLERANCE = 0.08;
const SMALL_PROP_HEIGHT = 0.6;
const PUSH_MARGIN = 0.01;

const PORTRAIT_CANDLE_SPOTS: readonly [number, number][] = [
  [-1.2, 2.8],
  [-0.4, 3],
  [0.4, 3],
  [1.2, 2.8],
  [2, 2.5],
];
const PORTRAIT_BENCH_SPOTS: readonly [number, number][] = [
  [-1.85, 2.6],
  [2.45, 2.35],
];

/** One movable prop handed to the constructor. */
export interface PlacerEntry {
  obj: Object3D;
  /** Never dropped onto surfaces and never settled (the puddle proxies). */
  floorOnly: boolean;
}

/** A movable prop with its box relative to its origin, taken once at construction. */
export interface PlacerItem {
  readonly obj: Object3D;
  readonly floorOnly: boolean;
  lying: boolean;
  readonly baseOffset: number;
  readonly offMinX: number;
  readonly offMaxX: number;
  readonly offMinY: number;
  readonly offMaxY: number;
  readonly offMinZ: number;
  readonly offMaxZ: number;
  readonly topY: number;
}

/** The parts of a pointer event the placer reads. */
export interface PlacerPress {
  readonly pointerType: string;
  readonly button: number;
}

/** The 3D view whose cursor the placer sets. */
export interface CursorView {
  readonly style: { cursor: string };
}


function clamp(v: number, lo: number, hi: number): number {
  return v < lo ? lo : v > hi ? hi : v;
}

/** Props are dragged with touch, a pen or the primary mouse button only. */
export function dragsWith(pointerType: string, button: number): boolean {
  return pointerType === 'mouse' ? button === 0 : pointerType === 'touch' || pointerType === 'pen';
}

export class PropPlacer {
  readonly items: PlacerItem[];
  readonly camera: Camera;

  private placementTargets: Object3D[] = [];
  private active: PlacerItem | null = null;
  private dragging = false;
  private readonly plane = new Plane(new Vector3(0, 1, 0), 0);
  private hoveringDecor = false;
  private shadowDirty = false;

  private readonly pickRaycaster = new Raycaster();
  private readonly pickHits: Intersection[] = [];
  private readonly itemObjects: Object3D[];
  private readonly itemIndex = new Map<Object3D, number>();
  private readonly caster: DownwardCaster;
  private readonly meeting = new Vector3();
  private readonly castFrom = new Vector3();
  private portraitCandles: readonly Object3D[] = [];
  private portraitBenches: readonly Object3D[] = [];

  constructor(entries: readonly PlacerEntry[], camera: Camera) {
    this.camera = camera;
    this.items = entries.map(({ obj, floorOnly }, i) => {
      this.itemIndex.set(obj, i);
      obj.updateWorldMatrix(true, true);
      // Everything inside counts, invisible hit proxies and flame sprites included.
      const bounds = new Box3().setFromObject(obj);
      const tags = tagsOf(obj);
      const p = obj.position;
      const offMinY = bounds.min.y - p.y;
      const offMaxY = bounds.max.y - p.y;
      return {
        obj,
        floorOnly,
        lying: false,
        baseOffset: typeof tags.baseOffset === 'number' ? tags.baseOffset : offMinY,
        offMinX: bounds.min.x - p.x,
        offMaxX: bounds.max.x - p.x,
        offMinY,
        offMaxY,
        offMinZ: bounds.min.z - p.z,
        offMaxZ: bounds.max.z - p.z,
        topY: typeof tags.candleTop === 'number' ? tags.candleTop : offMaxY,
      };
    });
    this.itemObjects = this.items.map((item) => item.obj);
    this.caster = new DownwardCaster(camera, this.itemIndex);
  }

  /** The objects props can rest on, searched with all their descendants. A repeated entry counts once. */
  setPlacementTargets(list: readonly Object3D[]): void {
    this.placementTargets = list.filter((target, i) => list.indexOf(target) === i);
  }

  /** Builds the casts' triangle trees for the targets now, so that the first settle step does not. */
  buildCastTrees(): void {
    this.caster.refresh(this.placementTargets);
  }

  /** The candles and benches that a portrait window moves in front of the tub. */
  setPortraitProps(candles: readonly Object3D[], benches: readonly Object3D[]): void {
    this.portraitCandles = candles;
    this.portraitBenches = benches;
  }

  get isDragging(): boolean {
    return this.dragging;
  }

  /** The result of the last hover test. */
  get hovering(): boolean {
    return this.hoveringDecor;
  }

  /** The distance to the nearest prop under the pointer (sprites and hit proxies count), or null. */
  nearestHitDistance(ndc: Vector2): number | null {
    const hits = this.pickProps(ndc);
    return hits.length > 0 ? hits[0].distance : null;
  }

  handleDown(event: PlacerPress, ndc: Vector2, view: CursorView): boolean {
    if (!dragsWith(event.pointerType, event.button)) return false;
    const hits = this.pickProps(ndc);
    if (hits.length === 0) return false;
    const index = this.rootIndexOf(hits[0].object);
    if (index < 0) return false;
    this.active = this.items[index];
    this.dragging = true;
    this.plane.constant = -this.active.obj.position.y;
    view.style.cursor = 'grabbing';
    return true;
  }

  handleMove(ndc: Vector2, view: CursorView): void {
    const item = this.active;
    if (!this.dragging || item === null) return;
    this.pickRaycaster.setFromCamera(ndc, this.camera);
    // No grab offset: the origin jumps under the pointer.
    if (this.pickRaycaster.ray.intersectPlane(this.plane, this.meeting) === null) return;
    this.dragTo(item, this.meeting.x, this.meeting.z);
    view.style.cursor = 'grabbing';
  }

  /**
   * Moves a prop to (x, z) as one move of a drag does, for the keyboard: kept in the room, dropped
   * onto what is there, pushed out of other props; the settle step takes it over from the next frame,
   * as after a drag's release. Returns false for an index outside the list.
   */
  moveItemTo(index: number, x: number, z: number): boolean {
    const item = this.items[index];
    if (item === undefined) return false;
    this.dragTo(item, x, z);
    return true;
  }

  private dragTo(item: PlacerItem, x: number, z: number): void {
    const position = item.obj.position;
    position.x = clamp(x, ROOM_BOUNDS.minX, ROOM_BOUNDS.maxX);
    position.z = clamp(z, ROOM_BOUNDS.minZ, ROOM_BOUNDS.maxZ);
    this.shadowDirty = true;
    if (!item.floorOnly) this.drop(item);
    this.resolveCollisions(item);
    this.commit(item);
  }

  handleHover(ndc: Vector2, view: CursorView): boolean {
    this.hoveringDecor = this.pickProps(ndc).length > 0;
    if (this.hoveringDecor) view.style.cursor = 'grab';
    return this.hoveringDecor;
  }

  handleUp(view: CursorView): void {
    if (!this.dragging) return;
    this.dragging = false;
    this.active = null;
    this.shadowDirty = true;
    view.style.cursor = 'default';
  }

  /** Lays down or stands up the candle under the pointer, seen past flames and other props. */
  toggleLyingAt(ndc: Vector2): boolean {
    for (const hit of this.pickProps(ndc)) {
      if ((hit.object as Sprite).isSprite === true) continue;
      const index = this.rootIndexOf(hit.object);
      if (index < 0) continue;
      if (!this.isCandle(index)) continue;
      this.toggleLying(index);
      return true;
    }
    return false;
  }

  /** Whether item number index is a candle (it can lie down). */
  isCandle(index: number): boolean {
    const item = this.items[index];
    return item !== undefined && typeof tagsOf(item.obj).candleTop === 'number';
  }

  /** Lays candle number index down or stands it up; false if that item is no candle. */
  toggleLying(index: number): boolean {
    if (!this.isCandle(index)) return false;
    const item = this.items[index];
    item.lying = !item.lying;
    item.obj.rotation.z = item.lying ? Math.PI / 2 : 0;
    this.commit(item);
    return true;
  }

  /** Puts a prop at (x, z) as if dropped there; returns where it ended up. */
  placeItemAt(index: number, x: number, z: number): Vector3 {
    const item = this.items[index];
    if (item === undefined) return new Vector3();
    item.obj.position.x = x;
    item.obj.position.z = z;
    if (!item.floorOnly) {
      this.drop(item);
      this.resolveCollisions(item);
    }
    this.commit(item);
    return item.obj.position.clone();
  }

  /** Returns whether a prop moved since the last call (drags and the portrait places), and clears it. */
  consumeShadowDirty(): boolean {
    const dirty = this.shadowDirty;
    this.shadowDirty = false;
    return dirty;
  }

  /** The settle step: props fall onto what is under them; floating props ride the water. */
  updateSupport(dt: number, t: number): void {
    this.caster.refresh(this.placementTargets);
    for (let k = 0; k < this.items.length; k++) {
      const item = this.items[k];
      if (item.floorOnly || (this.dragging && item === this.active)) continue;
      const obj = item.obj;
      const tags = tagsOf(obj);
      const floats = tags.floats === true;
      const p = obj.position;
      const fromY = floats ? FLOAT_LOOK_FROM_Y : p.y + SETTLE_LOOK_LIFT;
      // Fields set one by one: a computed number handed to a call may be boxed.
      const from = this.castFrom;
      from.x = p.x;
      from.y = fromY;
      from.z = p.z;
      if (!this.caster.cast(this.castFrom, SETTLE_RANGE, k, floats ? CastMode.Float : CastMode.Settle)) continue;
      const c = this.caster.hitY - item.baseOffset;

      if (floats) {
        const onWater = tagsOf(this.caster.hitObject!).isWaterSurface === true;
        const target = c - (onWater ? FLOAT.sink : 0) + FLOAT.bob * Math.sin(FLOAT.bobRate * t + obj.id);
        const ease = Math.min(1, FLOAT.ease * dt);
        p.y += (target - p.y) * ease;
        if (onWater) {
          obj.rotation.z = FLOAT.rollAmp * Math.sin(FLOAT.rollRate * t + obj.id);
          obj.rotation.x = FLOAT.pitchAmp * Math.cos(FLOAT.pitchRate * t + obj.id);
        } else {
          obj.rotation.z *= 1 - ease;
          obj.rotation.x *= 1 - ease;
        }
        this.commit(item, k);
        continue;
      }

      let vy = tags.fallVy ?? 0;
      let moved = false;
      // A prop already falling keeps falling until it lands: otherwise a step that ends less than
      // the tolerance above the support would leave it hovering there.
      if (p.y - c > SETTLE_TOLERANCE || (vy > 0 && p.y > c)) {
        vy += FALL_ACCELERATION * dt;
        p.y = Math.max(c, p.y - vy * dt);
        if (p.y - c < LANDING_SNAP) {
          p.y = c;
          vy = 0;
        }
        moved = true;
      } else {
        vy = 0;
        if (c - p.y > SETTLE_TOLERANCE) {
          p.y = c;
          moved = true;
        }
      }
      // Written only on change: a number stored in userData is boxed at every write.
      if (tags.fallVy !== vy) tags.fallVy = vy;
      if (moved) this.commit(item, k);
    }
  }

  /** A portrait window: the first five candles and both benches move in front of the tub, and their shadows with them. */
  placeForPortrait(): void {
    this.shadowDirty = true;
    // The pods have just turned to their portrait poses; surfaces must be where they are drawn.
    // Every prop and target normally shares one scene root: each root is brought up to date once.
    const roots = new Set<Object3D>();
    for (const obj of this.itemObjects) roots.add(sceneRootOf(obj));
    for (const obj of this.placementTargets) roots.add(sceneRootOf(obj));
    for (const root of roots) root.updateMatrixWorld(true);
    this.portraitCandles.forEach((candle, rank) => {
      const index = this.itemIndex.get(candle);
      if (index === undefined) return;
      const [x, z] = PORTRAIT_CANDLE_SPOTS[rank] ?? [candle.position.x, candle.position.z];
      this.placeItemAt(index, x, z);
    });
    this.portraitBenches.forEach((bench, j) => {
      const index = this.itemIndex.get(bench);
      if (index === undefined) return;
      const [x, z] = PORTRAIT_BENCH_SPOTS[j % PORTRAIT_BENCH_SPOTS.length];
      this.placeItemAt(index, x, z);
    });
  }

  /** Drop at the prop's (x, z): onto the topmost acceptable surface, never below the floor. */
  private drop(item: PlacerItem): void {
    const p = item.obj.position;
    this.caster.refresh(this.placementTargets);
    const index = this.itemIndex.get(item.obj)!;
    this.castFrom.set(p.x, DROP_FROM_Y, p.z);
    if (this.caster.cast(this.castFrom, Infinity, index, CastMode.Drop)) {
      p.y = Math.max(this.caster.hitY - item.baseOffset, 0);
    }
  }

  /** Pushes e (never the other prop) out of the props it overlaps, then keeps it in the room. */
  private resolveCollisions(e: PlacerItem): void {
    const ep = e.obj.position;
    const eHeight = e.offMaxY - e.offMinY;
    for (let pass = 0; pass < COLLISION_PASSES && eHeight >= FLAT_PROP_HEIGHT; pass++) {
      let pushed = false;
      for (const s of this.items) {
        if (s === e) continue;
        const sHeight = s.offMaxY - s.offMinY;
        if (sHeight < FLAT_PROP_HEIGHT) continue;
        const sp = s.obj.position;
        const ox = Math.min(ep.x + e.offMaxX, sp.x + s.offMaxX) - Math.max(ep.x + e.offMinX, sp.x + s.offMinX);
        const oz = Math.min(ep.z + e.offMaxZ, sp.z + s.offMaxZ) - Math.max(ep.z + e.offMinZ, sp.z + s.offMinZ);
        const oy = Math.min(ep.y + e.offMaxY, sp.y + s.offMaxY) - Math.max(ep.y + e.offMinY, sp.y + s.offMinY);
        if (!(ox > 0 && oz > 0 && oy > MIN_VERTICAL_OVERLAP)) continue;
        const eBase = ep.y + e.baseOffset;
        const sBase = sp.y + s.baseOffset;
        if (Math.abs(eBase - (sp.y + s.topY)) < STACK_TOLERANCE) continue;
        if (Math.abs(sBase - (ep.y + e.topY)) < STACK_TOLERANCE) continue;
        if (Math.abs(eBase - sBase) < SIDE_BY_SIDE_TOLERANCE && eHeight < SMALL_PROP_HEIGHT && sHeight < SMALL_PROP_HEIGHT)
          continue;
        if (ox < oz) ep.x += (ep.x >= sp.x ? 1 : -1) * (ox + PUSH_MARGIN);
        else ep.z += (ep.z >= sp.z ? 1 : -1) * (oz + PUSH_MARGIN);
        pushed = true;
      }
      if (!pushed) break;
    }
    ep.x = clamp(ep.x, ROOM_BOUNDS.minX, ROOM_BOUNDS.maxX);
    ep.z = clamp(ep.z, ROOM_BOUNDS.minZ, ROOM_BOUNDS.maxZ);
  }

  /** Brings a moved prop's world transforms up to date, so later casts see it where it now is. */
  private commit(item: PlacerItem, index = this.itemIndex.get(item.obj)!): void {
    item.obj.updateMatrixWorld(true);
    this.caster.refreshOwner(index);
  }

  private pickProps(ndc: Vector2): Intersection[] {
    this.pickRaycaster.setFromCamera(ndc, this.camera);
    this.pickHits.length = 0;
    return this.pickRaycaster.intersectObjects(this.itemObjects, true, this.pickHits);
  }

  /** The item whose object holds the hit object; −1 if none does. */
  private rootIndexOf(hit: Object3D): number {
    for (let o: Object3D | null = hit; o !== null; o = o.parent) {
      const index = this.itemIndex.get(o);
      if (index !== undefined) return index;
    }
    return -1;
  }
}

function sceneRootOf(obj: Object3D): Object3D {
  let root = obj;
  while (root.parent !== null) root = root.parent;
  return root;
}
