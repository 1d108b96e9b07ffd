import {
  BackSide,
  Box3,
  FrontSide,
  Matrix4,
  Mesh,
  Ray,
  Raycaster,
  Sphere,
  Vector3,
  type BufferAttribute,
  type BufferGeometry,
  type Camera,
  type Intersection,
  type InterleavedBufferAttribute,
  type Material,
  type Object3D,
  type Sprite,
} from 'three';
import { MeshBVH } from 'three-mesh-bvh';
import { tagsOf } from '../scene/tags';
import { boundingDataIndex, count, isLeaf, leftNode, type NodeBuffer, nodeBuffer, offset, rightNode, ROOT_NODE } from './bvhNodes';
/*
 * Downward casting for prop placement. Props settle every frame and the drop runs at every drag
 * move, each with a vertical ray against every placement target (the tub's shell alone has ~13k
 * triangles), so the casts go through a snapshot of the targets with world boxes (a vertical ray
 * tests only what lies under it) and three-mesh-bvh's tree per geometry. Each mesh test reproduces
 * three.js's own Mesh.raycast (same culls, same watertight triangle test, same face-side rules,
 * same world distance), and ties keep three's order, so the nearest hit is exactly the one
 * Raycaster.intersectObjects would give first.
 *
 * The library builds the trees; the walk down a tree and the triangle test stay here, because
 * every cast the library offers allocates: raycastFirst makes a hit object with its face, normal,
 * uv and barycentric coordinates, and every traversal (raycastFirst, shapecast) makes three typed
 * array views of the node buffer per call. Side by side in the placer bench (Node, same machine),
 * raycastFirst in place of this walk took the settle step from 0.06–0.10 to 0.14–0.15 ms (props
 * over the tub: 0.08–0.13 to 0.19 ms) and from 0 to 1,400–2,700 bytes per frame. The casts here create no objects and box no numbers:
 * three's ray tests are copied rather than called because they hand each distance to a call
 * (Ray.at, distanceToSquared) that boxes it.
 */

/** Deeper than the library's deepest tree (40 levels by default). */
const TREE_STACK = 64;
/** Relative and absolute padding of every world box, so rounding never culls a real hit. */
const BOX_PAD_REL = 1e-6;
const BOX_PAD_ABS = 1e-7;

/** What the nearest hit must be for each kind of downward cast. */
export const enum CastMode {
  /** Drag drop and placeItemAt: no sprite, no noPlace, not the water. */
  Drop,
  /** A resting prop: no sprite, no point cloud, no invisible proxy, not the water. */
  Settle,
  /** A floating prop: anything but an invisible proxy. */
  Float,
}

const enum Kind {
  /** A plain mesh: tested here, exactly as three.js would. */
  Mesh,
  /** A sprite: bounded by a sphere, then tested by three.js (it faces the camera). */
  Sprite,
  /** Anything else with its own raycast: always handed to three.js. */
  Other,
}

const FLAG_SPRITE = 1;
const FLAG_POINTS = 2;
const FLAG_NO_PLACE = 4;
const FLAG_HIT_PROXY = 8;
const FLAG_WATER = 16;

const SKIP_FLAGS: Record<CastMode, number> = {
  [CastMode.Drop]: FLAG_SPRITE | FLAG_NO_PLACE | FLAG_WATER,
  // An invisible proxy is never a support: hitProxy marks the candles' spheres; noPlace also
  // covers pick spheres tagged for the drop only, so nothing floats in mid-air on one.
  [CastMode.Settle]: FLAG_SPRITE | FLAG_POINTS | FLAG_NO_PLACE | FLAG_HIT_PROXY | FLAG_WATER,
  [CastMode.Float]: FLAG_NO_PLACE | FLAG_HIT_PROXY,
};

type PositionAttribute = BufferAttribute | InterleavedBufferAttribute;

function attributeVersion(attribute: PositionAttribute | null): number {
  if (attribute === null) return -1;
  return 'isInterleavedBufferAttribute' in attribute ? attribute.data.version : attribute.version;
}

/**
 * A geometry's triangles in three-mesh-bvh's tree, built indirect so the geometry (its index,
 * its bounding box) is left as it was, and over every triangle whatever the draw range: casts
 * filter by draw range and groups as three.js does.
 */
class TriangleTree {
  readonly position: PositionAttribute;
  readonly index: BufferAttribute | null;
  readonly positionVersion: number;
  readonly indexVersion: number;
  readonly triangleCount: number;
  /** The raw arrays, when the attributes are plain (not interleaved, not normalized). */
  readonly positionArray: ArrayLike<number> | null;
  readonly indexArray: ArrayLike<number> | null;
  /** The library's node buffer (its first root: the tree is built over one range). */
  readonly nodes: NodeBuffer;
  /** Triangle numbers in leaf order. */
  readonly triangles: Uint16Array | Uint32Array;
  /** False when the tree leaves out triangles (gaps between groups): three.js then tests the mesh. */
  readonly complete: boolean;

  constructor(geometry: BufferGeometry) {
    this.position = geometry.attributes.position as PositionAttribute;
    this.index = geometry.index;
    this.positionVersion = attributeVersion(this.position);
    this.indexVersion = attributeVersion(this.index);
    this.triangleCount = Math.floor((this.index ? this.index.count : this.position.count) / 3);
    const plain = (a: PositionAttribute | null, size: number) =>
      a !== null && !('isInterleavedBufferAttribute' in a) && !a.normalized && a.itemSize === size;
    this.positionArray = plain(this.position, 3) ? (this.position as BufferAttribute).array : null;
    this.indexArray = plain(this.index, 1) ? this.index!.array : null;
    const bvh = new MeshBVH(geometry, {
      indirect: true,
      setBoundingBox: false,
      verbose: false,
      range: { start: 0, count: Infinity },
    });
    const { roots, indirectBuffer } = MeshBVH.serialize(bvh, { cloneBuffers: false });
    this.nodes = nodeBuffer(roots[0]);
    this.triangles = indirectBuffer!;
    this.complete = roots.length === 1 && this.triangles.length === this.triangleCount;
  }

  matches(geometry: BufferGeometry): boolean {
    return (
      geometry.attributes.position === this.position &&
      geometry.index === this.index &&
      attributeVersion(this.position) === this.positionVersion &&
      attributeVersion(this.index) === this.indexVersion
    );
  }
}

const trees = new WeakMap<BufferGeometry, TriangleTree>();

function treeOf(geometry: BufferGeometry): TriangleTree | null {
  const position = geometry.attributes.position;
  if (position === undefined || position.itemSize < 3) return null;
  // Nothing to hit, and the library builds no tree over nothing.
  if ((geometry.index ? geometry.index.count : position.count) < 3) return null;
  let tree = trees.get(geometry);
  if (tree === undefined || !tree.matches(geometry)) {
    tree = new TriangleTree(geometry);
    trees.set(geometry, tree);
  }
  return tree;
}

/** Whether this mesh's triangles are what three.js tests, so the tree may stand in for them. */
function isPlainMesh(obj: Object3D): obj is Mesh {
  const mesh = obj as Mesh & { isInstancedMesh?: boolean; isSkinnedMesh?: boolean; isBatchedMesh?: boolean };
  if (mesh.isMesh !== true || mesh.isInstancedMesh || mesh.isSkinnedMesh || mesh.isBatchedMesh) return false;
  if (mesh.raycast !== Mesh.prototype.raycast) return false;
  const geometry = mesh.geometry;
  if (geometry.morphAttributes.position !== undefined && mesh.morphTargetInfluences !== undefined) return false;
  if (geometry.drawRange.start % 3 !== 0) return false;
  if (Array.isArray(mesh.material)) {
    for (const group of geometry.groups) if (group.start % 3 !== 0) return false;
  }
  return true;
}

/** The raycastable objects under the placement targets, with their world boxes, for vertical rays. */
export class DownwardCaster {
  /** For the objects three.js must test itself (sprites and the rest). */
  readonly raycaster = new Raycaster();
  hitObject: Object3D | null = null;
  hitY = 0;
  hitDistance = Infinity;
  /** Order of the nearest hit among its object's hits. */
  private hitKey = 0;
  /** The distance of the hit being considered (a field, so it is not boxed as an argument). */
  private candidateDistance = 0.5;

  private count = 0;
  private readonly objs: (Object3D | null)[] = [];
  private readonly geometries: (BufferGeometry | null)[] = [];
  private readonly materials: (Material | Material[] | null)[] = [];
  private readonly entryTrees: (TriangleTree | null)[] = [];
  private owners = new Int32Array(64);
  private kinds = new Uint8Array(64);
  private flags = new Uint8Array(64);
  /** Per entry: minX, minY, minZ, maxX, maxY, maxZ in the world. */
  private boxes = new Float64Array(64 * 6);
  private readonly fallbackHits: Intersection[] = [];

  private readonly worldRay = new Ray(new Vector3(), new Vector3(0, -1, 0));
  private readonly localRay = new Ray();
  private readonly sphere = new Sphere();
  private readonly inverse = new Matrix4();
  private readonly vA = new Vector3();
  private readonly vB = new Vector3();
  private readonly vC = new Vector3();
  private readonly point = new Vector3();
  private readonly worldPoint = new Vector3();
  private readonly scratch = new Vector3();
  private readonly stack = new Int32Array(TREE_STACK);
  /** The local ray for box tests: origin, then inverse direction. */
  private readonly slabRay = new Float64Array(6);
  private far = Infinity;

  constructor(
    camera: Camera,
    private readonly ownerOf: ReadonlyMap<Object3D, number>,
  ) {
    // Sprites face the camera, so three.js needs it to test them.
    this.raycaster.camera = camera;
    this.raycaster.ray.direction.set(0, -1, 0);
  }

  /** Re-reads the targets: the scene may have changed and props may have moved since the last cast. */
  refresh(targets: readonly Object3D[]): void {
    this.count = 0;
    for (const target of targets) this.visit(target, this.ownerAbove(target));
  }

  /** Renews the world boxes of everything inside one prop after it moved. */
  refreshOwner(owner: number): void {
    for (let e = 0; e < this.count; e++) if (this.owners[e] === owner) this.computeBox(e);
  }

  /**
   * Casts straight down from `origin` over `far` metres; true if an acceptable hit was found,
   * then `hitObject`, `hitY` and `hitDistance` describe the nearest one. Objects inside the prop
   * `skipOwner` are passed over. (The start comes as a vector so that no number is boxed per call.)
   */
  cast(origin: Vector3, far: number, skipOwner: number, mode: CastMode): boolean {
    this.hitObject = null;
    this.hitDistance = Infinity;
    this.far = far;
    this.worldRay.origin.copy(origin);
    this.raycaster.ray.origin.copy(origin);
    this.raycaster.near = 0;
    this.raycaster.far = far;
    const x = origin.x;
    const fromY = origin.y;
    const z = origin.z;
    const skip = SKIP_FLAGS[mode];
    const lowest = fromY - far;
    const b = this.boxes;
    for (let e = 0; e < this.count; e++) {
      if (this.owners[e] === skipOwner && skipOwner >= 0) continue;
      if ((this.flags[e] & skip) !== 0) continue;
      const o = e * 6;
      if (x < b[o] || x > b[o + 3] || z < b[o + 2] || z > b[o + 5]) continue;
      if (b[o + 1] > fromY || b[o + 4] < lowest || fromY - b[o + 4] > this.hitDistance) continue;
      if (this.kinds[e] === Kind.Mesh) this.castMesh(this.objs[e] as Mesh, this.entryTrees[e]!);
      else this.castOther(this.objs[e]!);
    }
    if (this.hitObject !== null) this.hitY = this.worldPoint.y;
    return this.hitObject !== null;
  }

  private ownerAbove(obj: Object3D): number {
    for (let o: Object3D | null = obj; o !== null; o = o.parent) {
      const owner = this.ownerOf.get(o);
      if (owner !== undefined) return owner;
    }
    return -1;
  }

  private visit(obj: Object3D, inheritedOwner: number): void {
    const owner = this.ownerOf.get(obj) ?? inheritedOwner;
    if (obj.layers.test(this.raycaster.layers) && obj.raycast !== emptyRaycast) this.add(obj, owner);
    const children = obj.children;
    for (let i = 0; i < children.length; i++) this.visit(children[i], owner);
  }

  private add(obj: Object3D, owner: number): void {
    if (this.count === this.owners.length) this.grow();
    const e = this.count;
    const mesh = obj as Mesh;
    // Classify an object only when it is new in its slot or its geometry or material changed.
    const tree = this.entryTrees[e];
    const unchanged =
      this.objs[e] === obj &&
      this.geometries[e] === mesh.geometry &&
      this.materials[e] === mesh.material &&
      (this.kinds[e] !== Kind.Mesh || (tree !== null && tree.matches(mesh.geometry)));
    if (!unchanged) {
      let kind: Kind;
      let meshTree: TriangleTree | null = null;
      if (isPlainMesh(obj)) {
        meshTree = mesh.material === undefined ? null : treeOf(mesh.geometry);
        if (meshTree === null) return;
        kind = meshTree.complete ? Kind.Mesh : Kind.Other;
      } else {
        kind = (obj as Sprite).isSprite === true ? Kind.Sprite : Kind.Other;
      }
      this.objs[e] = obj;
      this.geometries[e] = mesh.geometry ?? null;
      this.materials[e] = mesh.material ?? null;
      this.entryTrees[e] = meshTree;
      this.kinds[e] = kind;
    }
    this.count++;
    const tags = tagsOf(obj);
    this.owners[e] = owner;
    this.flags[e] =
      (this.kinds[e] === Kind.Sprite ? FLAG_SPRITE : 0) |
      ((obj as { isPoints?: boolean }).isPoints === true ? FLAG_POINTS : 0) |
      (tags.noPlace === true ? FLAG_NO_PLACE : 0) |
      (tags.hitProxy === true ? FLAG_HIT_PROXY : 0) |
      (tags.isWaterSurface === true ? FLAG_WATER : 0);
    this.computeBox(e);
  }

  private grow(): void {
    const capacity = this.owners.length * 2;
    const owners = new Int32Array(capacity);
    owners.set(this.owners);
    const kinds = new Uint8Array(capacity);
    kinds.set(this.kinds);
    const flags = new Uint8Array(capacity);
    flags.set(this.flags);
    const boxes = new Float64Array(capacity * 6);
    boxes.set(this.boxes);
    this.owners = owners;
    this.kinds = kinds;
    this.flags = flags;
    this.boxes = boxes;
    for (const list of [this.objs, this.geometries, this.materials, this.entryTrees] as unknown[][]) {
      while (list.length < capacity) list.push(null);
    }
  }

  private computeBox(e: number): void {
    const obj = this.objs[e]!;
    const b = this.boxes;
    const o = e * 6;
    const m = obj.matrixWorld.elements;
    if (this.kinds[e] === Kind.Mesh) {
      // The tree's root box turned into the world (centre plus the absolute matrix times the half size).
      const bounds = this.entryTrees[e]!.nodes.float32;
      const r = boundingDataIndex(ROOT_NODE);
      const cx = (bounds[r] + bounds[r + 3]) / 2;
      const cy = (bounds[r + 1] + bounds[r + 4]) / 2;
      const cz = (bounds[r + 2] + bounds[r + 5]) / 2;
      const hx = (bounds[r + 3] - bounds[r]) / 2;
      const hy = (bounds[r + 4] - bounds[r + 1]) / 2;
      const hz = (bounds[r + 5] - bounds[r + 2]) / 2;
      for (let axis = 0; axis < 3; axis++) {
        const centre = m[axis] * cx + m[4 + axis] * cy + m[8 + axis] * cz + m[12 + axis];
        const half = Math.abs(m[axis]) * hx + Math.abs(m[4 + axis]) * hy + Math.abs(m[8 + axis]) * hz;
        const pad = BOX_PAD_ABS + BOX_PAD_REL * (Math.abs(centre) + half + 1);
        b[o + axis] = centre - half - pad;
        b[o + 3 + axis] = centre + half + pad;
      }
    } else if (this.kinds[e] === Kind.Sprite && (obj as Sprite).material.sizeAttenuation !== false) {
      // The camera-facing quad stays within this distance of the sprite's position.
      const sprite = obj as Sprite;
      const scale = this.scratch.setFromMatrixScale(obj.matrixWorld);
      const offCentre = Math.max(Math.abs(sprite.center.x - 0.5), Math.abs(sprite.center.y - 0.5));
      const radius = Math.max(Math.abs(scale.x), Math.abs(scale.y)) * (0.5 + offCentre) * 1.5 + BOX_PAD_ABS;
      for (let axis = 0; axis < 3; axis++) {
        b[o + axis] = m[12 + axis] - radius;
        b[o + 3 + axis] = m[12 + axis] + radius;
      }
    } else {
      b[o] = b[o + 1] = b[o + 2] = -Infinity;
      b[o + 3] = b[o + 4] = b[o + 5] = Infinity;
    }
  }

  /**
   * Keeps the nearest hit. On equal distances three.js's stable sort keeps the first one found:
   * the earlier object, and within one mesh the earlier triangle (in group order), whatever
   * order the tree visits them in.
   */
  private consider(obj: Object3D, point: Vector3, key: number): void {
    const distance = this.candidateDistance;
    if (distance < this.hitDistance || (distance === this.hitDistance && obj === this.hitObject && key < this.hitKey)) {
      this.hitDistance = distance;
      this.hitObject = obj;
      this.hitKey = key;
      this.worldPoint.copy(point);
    }
  }

  private castOther(obj: Object3D): void {
    const hits = this.fallbackHits;
    hits.length = 0;
    obj.raycast(this.raycaster, hits);
    for (let i = 0; i < hits.length; i++) {
      this.candidateDistance = hits[i].distance;
      this.consider(obj, hits[i].point, i);
    }
    hits.length = 0;
  }

  /** three.js's Mesh.raycast, with the tree choosing which triangles to test. */
  private castMesh(mesh: Mesh, tree: TriangleTree): void {
    const geometry = mesh.geometry;
    const material = mesh.material;
    const matrixWorld = mesh.matrixWorld;
    if (geometry.boundingSphere === null) geometry.computeBoundingSphere();
    if (!sphereAllows(this.worldRay, geometry.boundingSphere!, matrixWorld, this.far, this.sphere)) return;
    this.inverse.copy(matrixWorld).invert();
    this.localRay.copy(this.worldRay).applyMatrix4(this.inverse);
    if (geometry.boundingBox !== null && !rayMeetsBox(this.localRay, geometry.boundingBox)) return;

    const count = tree.index ? tree.index.count : tree.position.count;
    const drawRange = geometry.drawRange;
    if (Array.isArray(material)) {
      const groups = geometry.groups;
      for (let g = 0; g < groups.length; g++) {
        const group = groups[g];
        const groupMaterial = material[group.materialIndex ?? 0];
        if (groupMaterial === undefined) continue;
        const start = Math.max(group.start, drawRange.start);
        const end = Math.min(count, Math.min(group.start + group.count, drawRange.start + drawRange.count));
        this.walkTree(mesh, tree, groupMaterial, start / 3, Math.ceil(end / 3), g * tree.triangleCount);
      }
    } else {
      const start = Math.max(0, drawRange.start);
      const end = Math.min(count, drawRange.start + drawRange.count);
      this.walkTree(mesh, tree, material, start / 3, Math.ceil(end / 3), 0);
    }
  }

  /** Tests the triangles numbered lo to hi − 1 whose leaf boxes the local ray meets. */
  private walkTree(mesh: Mesh, tree: TriangleTree, material: Material, lo: number, hi: number, keyBase: number): void {
    hi = Math.min(hi, tree.triangleCount);
    if (hi <= lo) return;
    const stack = this.stack;
    const { float32, uint32, uint16 } = tree.nodes;
    const triangles = tree.triangles;
    const slab = this.slabRay;
    const ray = this.localRay;
    slab[0] = ray.origin.x;
    slab[1] = ray.origin.y;
    slab[2] = ray.origin.z;
    slab[3] = 1 / ray.direction.x;
    slab[4] = 1 / ray.direction.y;
    slab[5] = 1 / ray.direction.z;
    let sp = 0;
    stack[sp++] = ROOT_NODE;
    while (sp > 0) {
      const node = stack[--sp];
      if (!slabHit(float32, boundingDataIndex(node), slab)) continue;
      if (isLeaf(2 * node, uint16)) {
        const first = offset(node, uint32);
        const end = first + count(2 * node, uint16);
        for (let i = first; i < end; i++) {
          const k = triangles[i];
          if (k >= lo && k < hi) this.testTriangle(mesh, tree, material, k, keyBase + k);
        }
      } else {
        stack[sp++] = rightNode(node, uint32);
        stack[sp++] = leftNode(node);
      }
    }
  }

  private testTriangle(mesh: Mesh, tree: TriangleTree, material: Material, k: number, key: number): void {
    const j = k * 3;
    const index = tree.indexArray;
    const a = index ? index[j] : j;
    const b = index ? index[j + 1] : j + 1;
    const c = index ? index[j + 2] : j + 2;
    const positions = tree.positionArray;
    if (positions !== null) {
      // What getVertexPosition reads for a plain, unmorphed attribute.
      const vA = this.vA;
      const vB = this.vB;
      const vC = this.vC;
      vA.x = positions[3 * a];
      vA.y = positions[3 * a + 1];
      vA.z = positions[3 * a + 2];
      vB.x = positions[3 * b];
      vB.y = positions[3 * b + 1];
      vB.z = positions[3 * b + 2];
      vC.x = positions[3 * c];
      vC.y = positions[3 * c + 1];
      vC.z = positions[3 * c + 2];
    } else {
      mesh.getVertexPosition(a, this.vA);
      mesh.getVertexPosition(b, this.vB);
      mesh.getVertexPosition(c, this.vC);
    }
    const hit =
      material.side === BackSide
        ? rayTriangle(this.localRay, this.vC, this.vB, this.vA, true, this.point)
        : rayTriangle(this.localRay, this.vA, this.vB, this.vC, material.side === FrontSide, this.point);
    if (!hit) return;
    const world = this.scratch.copy(this.point).applyMatrix4(mesh.matrixWorld);
    const o = this.worldRay.origin;
    const dx = o.x - world.x;
    const dy = o.y - world.y;
    const dz = o.z - world.z;
    const distance = Math.sqrt(dx * dx + dy * dy + dz * dz);
    if (distance < 0 || distance > this.far) return;
    this.candidateDistance = distance;
    this.consider(mesh, world, key);
  }
}

const emptyRaycast = (Object.getPrototypeOf(Mesh.prototype) as Object3D).raycast;

/**
 * The bounding-sphere cull of three.js's Mesh.raycast (near 0), step for step without calls that
 * return numbers: false when the world sphere lies off the ray or farther than `far`.
 */
function sphereAllows(ray: Ray, local: Sphere, matrixWorld: Matrix4, far: number, scratch: Sphere): boolean {
  const centre = scratch.center.copy(local.center).applyMatrix4(matrixWorld);
  const e = matrixWorld.elements;
  const scaleX = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
  const scaleY = e[4] * e[4] + e[5] * e[5] + e[6] * e[6];
  const scaleZ = e[8] * e[8] + e[9] * e[9] + e[10] * e[10];
  const radius = local.radius * Math.sqrt(Math.max(scaleX, scaleY, scaleZ));
  const o = ray.origin;
  const d = ray.direction;
  const toX = centre.x - o.x;
  const toY = centre.y - o.y;
  const toZ = centre.z - o.z;
  // Sphere.containsPoint
  if (toX * toX + toY * toY + toZ * toZ <= radius * radius) return true;
  // Ray.intersectSphere
  const tca = toX * d.x + toY * d.y + toZ * d.z;
  const d2 = toX * toX + toY * toY + toZ * toZ - tca * tca;
  const radius2 = radius * radius;
  if (d2 > radius2) return false;
  const thc = Math.sqrt(radius2 - d2);
  const t0 = tca - thc;
  const t1 = tca + thc;
  if (t1 < 0) return false;
  const t = t0 < 0 ? t1 : t0;
  const hx = o.x + d.x * t - o.x;
  const hy = o.y + d.y * t - o.y;
  const hz = o.z + d.z * t - o.z;
  return !(hx * hx + hy * hy + hz * hz > far * far);
}

/** three.js's Ray.intersectsBox, step for step, answering without making a hit point. */
function rayMeetsBox(ray: Ray, box: Box3): boolean {
  let tmin, tmax, tymin, tymax, tzmin, tzmax;
  const invdirx = 1 / ray.direction.x;
  const invdiry = 1 / ray.direction.y;
  const invdirz = 1 / ray.direction.z;
  const origin = ray.origin;
  if (invdirx >= 0) {
    tmin = (box.min.x - origin.x) * invdirx;
    tmax = (box.max.x - origin.x) * invdirx;
  } else {
    tmin = (box.max.x - origin.x) * invdirx;
    tmax = (box.min.x - origin.x) * invdirx;
  }
  if (invdiry >= 0) {
    tymin = (box.min.y - origin.y) * invdiry;
    tymax = (box.max.y - origin.y) * invdiry;
  } else {
    tymin = (box.max.y - origin.y) * invdiry;
    tymax = (box.min.y - origin.y) * invdiry;
  }
  if (tmin > tymax || tymin > tmax) return false;
  if (tymin > tmin || isNaN(tmin)) tmin = tymin;
  if (tymax < tmax || isNaN(tmax)) tmax = tymax;
  if (invdirz >= 0) {
    tzmin = (box.min.z - origin.z) * invdirz;
    tzmax = (box.max.z - origin.z) * invdirz;
  } else {
    tzmin = (box.max.z - origin.z) * invdirz;
    tzmax = (box.min.z - origin.z) * invdirz;
  }
  if (tmin > tzmax || tzmin > tmax) return false;
  if (tzmin > tmin || tmin !== tmin) tmin = tzmin;
  if (tzmax < tmax || tmax !== tmax) tmax = tzmax;
  return !(tmax < 0);
}

/**
 * three.js's Ray.intersectTriangle (the watertight test of Woop, Benthin and Wald), step for
 * step, writing the hit point into `target` and answering true or false instead of returning
 * the point, so that no number is boxed on the way out.
 */
function rayTriangle(ray: Ray, a: Vector3, b: Vector3, c: Vector3, backfaceCulling: boolean, target: Vector3): boolean {
  const origin = ray.origin;
  const direction = ray.direction;
  const dx = direction.x;
  const dy = direction.y;
  const dz = direction.z;
  const aox = a.x - origin.x, aoy = a.y - origin.y, aoz = a.z - origin.z;
  const box = b.x - origin.x, boy = b.y - origin.y, boz = b.z - origin.z;
  const cox = c.x - origin.x, coy = c.y - origin.y, coz = c.z - origin.z;
  const adx = Math.abs(dx), ady = Math.abs(dy), adz = Math.abs(dz);
  let dkx, dky, dkz;
  let akx, aky, akz, bkx, bky, bkz, ckx, cky, ckz;
  if (adx >= ady && adx >= adz) {
    dkz = dx; akz = aox; bkz = box; ckz = cox;
    if (dx >= 0) {
      dkx = dy; dky = dz;
      akx = aoy; aky = aoz; bkx = boy; bky = boz; ckx = coy; cky = coz;
    } else {
      dkx = dz; dky = dy;
      akx = aoz; aky = aoy; bkx = boz; bky = boy; ckx = coz; cky = coy;
    }
  } else if (ady >= adz) {
    dkz = dy; akz = aoy; bkz = boy; ckz = coy;
    if (dy >= 0) {
      dkx = dz; dky = dx;
      akx = aoz; aky = aox; bkx = boz; bky = box; ckx = coz; cky = cox;
    } else {
      dkx = dx; dky = dz;
      akx = aox; aky = aoz; bkx = box; bky = boz; ckx = cox; cky = coz;
    }
  } else {
    dkz = dz; akz = aoz; bkz = boz; ckz = coz;
    if (dz >= 0) {
      dkx = dx; dky = dy;
      akx = aox; aky = aoy; bkx = box; bky = boy; ckx = cox; cky = coy;
    } else {
      dkx = dy; dky = dx;
      akx = aoy; aky = aox; bkx = boy; bky = box; ckx = coy; cky = cox;
    }
  }
  if (dkz === 0) return false;
  const sx = dkx / dkz, sy = dky / dkz, sz = 1 / dkz;
  const ax = akx - sx * akz, ay = aky - sy * akz;
  const bx = bkx - sx * bkz, by = bky - sy * bkz;
  const cx = ckx - sx * ckz, cy = cky - sy * ckz;
  const u = cx * by - cy * bx;
  const v = ax * cy - ay * cx;
  const w = bx * ay - by * ax;
  if (backfaceCulling) {
    if (u < 0 || v < 0 || w < 0) return false;
  } else if ((u < 0 || v < 0 || w < 0) && (u > 0 || v > 0 || w > 0)) {
    return false;
  }
  const det = u + v + w;
  if (det === 0) return false;
  const tScaled = sz * (u * akz + v * bkz + w * ckz);
  if (det > 0 ? tScaled < 0 : tScaled > 0) return false;
  const t = tScaled / det;
  // Ray.at: origin + direction · t.
  target.x = origin.x + direction.x * t;
  target.y = origin.y + direction.y * t;
  target.z = origin.z + direction.z * t;
  return true;
}

/**
 * Slab test of a ray against the box at `o` in `boxes`; true if they meet ahead of the origin.
 * The ray comes as (origin x, y, z, inverse direction x, y, z) in a typed array, so no number
 * is boxed on the way in.
 */
function slabHit(boxes: Float32Array, o: number, ray: Float64Array): boolean {
  let tmin = -Infinity;
  let tmax = Infinity;
  for (let axis = 0; axis < 3; axis++) {
    const origin = ray[axis];
    const inverse = ray[3 + axis];
    const lo = boxes[o + axis];
    const hi = boxes[o + 3 + axis];
    if (inverse === Infinity || inverse === -Infinity) {
      if (origin < lo || origin > hi) return false;
    } else {
      const t1 = (lo - origin) * inverse;
      const t2 = (hi - origin) * inverse;
      if (t1 < t2) {
        if (t1 > tmin) tmin = t1;
        if (t2 < tmax) tmax = t2;
      } else {
        if (t2 > tmin) tmin = t2;
        if (t1 < tmax) tmax = t1;
      }
    }
  }
  return tmax >= tmin && tmax >= 0;
}

// ---------------------------------------------------------------------------------------------
