import {
  CylinderGeometry,
  Group,
  Mesh,
  MeshBasicMaterial,
  MeshStandardMaterial,
  PlaneGeometry,
  PointLight,
  SphereGeometry,
  type BufferGeometry,
  type Intersection,
  type Material,
  type Object3D,
  type Raycaster,
} from 'three';
import { RoundedBoxGeometry } from 'three/addons/geometries/RoundedBoxGeometry.js';
import { Reflector } from 'three/addons/objects/Reflector.js';
import {
  BOARD,
  BRACKET,
  SHELF_ITEMS,
  SHELVES,
  WALL_Z,
  buildItem,
  makeShelfMaterials,
  makeSwanKit,
  shelfFrame,
  type ShelfMaterials,
} from './shelfItems';
import { BACKDROP_RENDER_ORDER } from '../render/materials';
import { drawAsBatch } from './batchedCopies';
import { mergeStaticMeshes } from './mergeStatic';

/**
 * The back wall: a brass-framed mirror between two sconces, four shelves of movable spa items, and
 * the towel stacks that fold into swans. The mirror is a live reflection only at the top quality
 * level; elsewhere a dark metal panel that shows the environment map stands in for it.
 */

const MIRROR = { width: 4.14, height: 2.025, centreY: 1.1 } as const;
/** Each layer sits 0.015 in front of the one behind it, so none of them fight in the depth buffer. */
const REAL_MIRROR_Z = WALL_Z + 0.06;
const FAKE_MIRROR_Z = WALL_Z + 0.045;
const REFLECTOR = { clipBias: 0.003, textureSize: 512, colour: 0xffffff } as const;
const FAKE_MIRROR = { colour: 0x36414c, metalness: 0.95, roughness: 0.32, envMapIntensity: 1.3 } as const;
const FRAME = { width: 4.356, height: 2.26, depth: 0.08, segments: 2, radius: 0.03, z: WALL_Z - 0.01 } as const;

const SCONCE_XS = [-2.45, 2.45] as const;
const SCONCE_BULB = 0xffdf9e;
const SCONCE_LIGHT = { colour: 0xffc87a, intensity: 3.2, distance: 4.5, decay: 2, y: 1.53, z: WALL_Z + 0.35 } as const;

interface SconcePart {
  geometry: () => BufferGeometry;
  /** Brass unless the part is the bulb. */
  bulb?: boolean;
  y: number;
  z: number;
  /** Lies along z rather than standing upright. */
  alongZ?: boolean;
  stretchY?: number;
}

const SCONCE_PARTS: readonly SconcePart[] = [
  // The smaller face toward the room.
  { geometry: () => new CylinderGeometry(0.09, 0.11, 0.03, 12), y: 1.42, z: WALL_Z + 0.03, alongZ: true },
  { geometry: () => new CylinderGeometry(0.015, 0.015, 0.22, 8), y: 1.42, z: WALL_Z + 0.13, alongZ: true },
  { geometry: () => new CylinderGeometry(0.05, 0.04, 0.06, 12), y: 1.44, z: WALL_Z + 0.25 },
  { geometry: () => new SphereGeometry(0.042, 8, 8), bulb: true, y: 1.51, z: WALL_Z + 0.25, stretchY: 1.9 },
];

/** A swan's group origin sits this far above the board, so its body floats just clear of it. */
const SWAN_LIFT = 0.05;

/** One folded towel stack that can still become a swan. */
export interface TowelStack {
  /** The stack's box, inside its holder. */
  mesh: Mesh;
  /** Top of the board it was built on. */
  boardTop: number;
  /** Its holder's x and z at start-up: where its swan will sit. */
  px: number;
  pz: number;
  done: boolean;
}

export interface TowelStackHit {
  distance: number;
  /** Among all the towel stacks, folded or not. */
  index: number;
}

export interface MirrorWall {
  /** The mirror, frame and fake mirror, holding the shelf group. */
  group: Group;
  /** Boards, brackets, item holders, sconces and the swans. */
  shelfGroup: Group;
  /** The four boards, lower-left, upper-left, lower-right, upper-right. */
  placementMeshes: Mesh[];
  /** The fifteen item holders in build order; each is a movable prop. */
  shelfMovables: Group[];
  towelStacks: readonly TowelStack[];
  /** Shows the live reflection when real, else the metal panel. */
  setMirrorReal(real: boolean): void;
  /** Nearest hit on either mirror, shown or not; null when the ray misses both. */
  hitMirrorDistance(raycaster: Raycaster): number | null;
  /** Nearest unfolded towel stack on the ray, or null. */
  hitTowelStack(raycaster: Raycaster): TowelStackHit | null;
  /** Folds towel stack `index` into a swan; false (and nothing changes) if there is no such unfolded stack. */
  makeSwan(index: number): boolean;
}

function buildSconce(x: number, brass: Material, bulb: Material): Object3D[] {
  const parts: Object3D[] = SCONCE_PARTS.map((spec) => {
    const mesh = new Mesh(spec.geometry(), spec.bulb ? bulb : brass);
    mesh.position.set(x, spec.y, spec.z);
    if (spec.alongZ) mesh.rotation.x = Math.PI / 2;
    if (spec.stretchY) mesh.scale.y = spec.stretchY;
    return mesh;
  });
  const light = new PointLight(SCONCE_LIGHT.colour, SCONCE_LIGHT.intensity, SCONCE_LIGHT.distance, SCONCE_LIGHT.decay);
  light.position.set(x, SCONCE_LIGHT.y, SCONCE_LIGHT.z);
  parts.push(light);
  return parts;
}

function buildShelves(shelfGroup: Group, materials: ShelfMaterials): Mesh[] {
  const boardGeometry = new RoundedBoxGeometry(BOARD.width, BOARD.height, BOARD.depth, BOARD.segments, BOARD.radius);
  const bracketGeometry = new RoundedBoxGeometry(
    BRACKET.width,
    BRACKET.height,
    BRACKET.depth,
    BRACKET.segments,
    BRACKET.radius,
  );
  return SHELVES.map((shelf) => {
    const { z } = shelfFrame(shelf);
    const board = new Mesh(boardGeometry, materials.shelfWood);
    board.name = `shelf board ${shelf.name}`;
    board.position.set(shelf.x, shelf.y, z);
    shelfGroup.add(board);
    for (const side of [-1, 1]) {
      const bracket = new Mesh(bracketGeometry, materials.darkWood);
      bracket.position.set(shelf.x + side * BRACKET.dx, shelf.y + BRACKET.dy, z + BRACKET.dz);
      shelfGroup.add(bracket);
    }
    return board;
  });
}

/**
 * The shelf items' parts of one material (glass, wood, towels) drawn as one batch across the items,
 * which move apart; a towel stack's box leaves its batch when it becomes a swan.
 */
function batchAlike(holders: readonly Group[], scene: Object3D): void {
  const alike = new Map<string, Mesh[]>();
  for (const holder of holders) {
    holder.traverse((object) => {
      const mesh = object as Mesh;
      if (mesh.isMesh !== true || Array.isArray(mesh.material)) return;
      // One batch holds geometries of the same layout only.
      const layout = `${Object.keys(mesh.geometry.attributes).sort().join(',')}|${mesh.geometry.index === null}`;
      const key = `${mesh.material.uuid}|${mesh.castShadow}|${mesh.receiveShadow}|${mesh.renderOrder}|${layout}`;
      const list = alike.get(key);
      if (list) list.push(mesh);
      else alike.set(key, [mesh]);
    });
  }
  for (const parts of alike.values()) {
    if (parts.length > 1) drawAsBatch(parts, parts[0]!.material as Material, scene);
  }
}

/** @param batched draw the shelf items' parts of one material as one batch (see `buildCandles`) */
export function buildMirrorWall(scene: Object3D, { batched = true }: { batched?: boolean } = {}): MirrorWall {
  const materials = makeShelfMaterials();
  const group = new Group();
  group.name = 'mirror wall';
  const shelfGroup = new Group();
  shelfGroup.name = 'shelves';

  const mirrorGeometry = new PlaneGeometry(MIRROR.width, MIRROR.height);
  const realMirror = new Reflector(mirrorGeometry, {
    clipBias: REFLECTOR.clipBias,
    textureWidth: REFLECTOR.textureSize,
    textureHeight: REFLECTOR.textureSize,
    color: REFLECTOR.colour,
  });
  realMirror.position.set(0, MIRROR.centreY, REAL_MIRROR_Z);

  const frame = new Mesh(
    new RoundedBoxGeometry(FRAME.width, FRAME.height, FRAME.depth, FRAME.segments, FRAME.radius),
    materials.brass,
  );
  frame.position.set(0, MIRROR.centreY, FRAME.z);

  const fakeMirror = new Mesh(
    mirrorGeometry,
    new MeshStandardMaterial({
      color: FAKE_MIRROR.colour,
      metalness: FAKE_MIRROR.metalness,
      roughness: FAKE_MIRROR.roughness,
      envMapIntensity: FAKE_MIRROR.envMapIntensity,
    }),
  );
  fakeMirror.position.set(0, MIRROR.centreY, FAKE_MIRROR_Z);
  realMirror.renderOrder = BACKDROP_RENDER_ORDER;
  fakeMirror.renderOrder = BACKDROP_RENDER_ORDER;

  group.add(realMirror, frame, fakeMirror, shelfGroup);

  const placementMeshes = buildShelves(shelfGroup, materials);

  const shelfMovables: Group[] = [];
  const towelStacks: TowelStack[] = [];
  for (const item of SHELF_ITEMS) {
    const { holder, stackBox } = buildItem(item, materials);
    shelfGroup.add(holder);
    shelfMovables.push(holder);
    if (stackBox) {
      towelStacks.push({
        mesh: stackBox,
        boardTop: shelfFrame(SHELVES[item.shelf]).top,
        px: holder.position.x,
        pz: holder.position.z,
        done: false,
      });
    }
  }

  const bulb = new MeshBasicMaterial({ color: SCONCE_BULB });
  for (const x of SCONCE_XS) shelfGroup.add(...buildSconce(x, materials.brass, bulb));

  // The frame, brackets and sconces never move; the panels, boards and props are the handle's.
  mergeStaticMeshes(group, { keep: [fakeMirror, ...placementMeshes, ...shelfMovables] });
  scene.add(group);
  if (batched) batchAlike(shelfMovables, scene);
  // Hit tests can come before the first frame brings the world matrices up to date.
  group.updateMatrixWorld(true);

  const makeSwanGroup = makeSwanKit();
  const mirrors = [realMirror, fakeMirror];
  const hits: Intersection[] = [];

  function setMirrorReal(real: boolean): void {
    realMirror.visible = real;
    fakeMirror.visible = !real;
  }

  function hitMirrorDistance(raycaster: Raycaster): number | null {
    hits.length = 0;
    // The ray test ignores visibility, so the hidden mirror counts as well: the distance does not
    // depend on the quality level.
    raycaster.intersectObjects(mirrors, false, hits);
    const nearest = hits.length > 0 ? hits[0].distance : null;
    hits.length = 0;
    return nearest;
  }

  function hitTowelStack(raycaster: Raycaster): TowelStackHit | null {
    let best: TowelStackHit | null = null;
    for (let index = 0; index < towelStacks.length; index++) {
      const stack = towelStacks[index];
      if (stack.done) continue;
      hits.length = 0;
      raycaster.intersectObject(stack.mesh, false, hits);
      if (hits.length > 0 && (best === null || hits[0].distance < best.distance)) {
        best = { distance: hits[0].distance, index };
      }
    }
    hits.length = 0;
    return best;
  }

  function makeSwan(index: number): boolean {
    const stack: TowelStack | undefined = towelStacks[index];
    if (!stack || stack.done) return false;
    stack.done = true;
    // The holder stays behind, empty, among the placer's props.
    stack.mesh.removeFromParent();
    stack.mesh.geometry.dispose();
    const swan = makeSwanGroup();
    swan.position.set(stack.px, stack.boardTop + SWAN_LIFT, stack.pz);
    shelfGroup.add(swan);
    swan.updateMatrixWorld(true);
    return true;
  }

  setMirrorReal(false);

  return {
    group,
    shelfGroup,
    placementMeshes,
    shelfMovables,
    towelStacks,
    setMirrorReal,
    hitMirrorDistance,
    hitTowelStack,
    makeSwan,
  };
}

/** Where the swan menu keeps the pressed towel stack; the pointer router carries it. */
export interface PendingTowel {
  pendingTowel: number;
}

/**
 * The "Make a swan" button: folds the pending stack, if any, and forgets it. The overlay closes
 * the menu either way.
 */
export function makePendingSwan(wall: Pick<MirrorWall, 'makeSwan'>, pending: PendingTowel): void {
  if (pending.pendingTowel >= 0) {
    wall.makeSwan(pending.pendingTowel);
    pending.pendingTowel = -1;
  }
}
