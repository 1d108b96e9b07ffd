import {
  ConeGeometry,
  CylinderGeometry,
  Group,
  IcosahedronGeometry,
  LatheGeometry,
  Mesh,
  MeshStandardMaterial,
  SphereGeometry,
  TorusGeometry,
  Vector2,
  type BufferGeometry,
  type Object3D,
} from 'three';
import { RoundedBoxGeometry } from 'three/addons/geometries/RoundedBoxGeometry.js';
import { mergeStaticMeshes } from './mergeStatic';

/**
 * The mirror wall's shelves and the spa items on them, as data: the materials, the four shelves,
 * the fifteen items and how each kind of item is put together. The wall's builder places them.
 */

type Vec3 = readonly [number, number, number];

/** The wall line from which the shelves' depths are measured; the room's back wall is at −6.5. */
export const WALL_Z = -6.46;

interface MaterialSpec {
  colour: number;
  roughness: number;
  metalness?: number;
  opacity?: number;
}

const MATERIAL_SPECS = {
  shelfWood: { colour: 0x5c4632, roughness: 0.72 },
  darkWood: { colour: 0x3e2f22, roughness: 0.8 },
  brass: { colour: 0xb08d4a, roughness: 0.35, metalness: 0.7 },
  ceramic: { colour: 0xd8cfc0, roughness: 0.55 },
  soil: { colour: 0x2e2418, roughness: 1 },
  terracotta: { colour: 0xa8623d, roughness: 0.65 },
  blueGlass: { colour: 0x7fa8b8, roughness: 0.15, metalness: 0.1, opacity: 0.72 },
  amberGlass: { colour: 0xc08a3e, roughness: 0.2, metalness: 0.05, opacity: 0.8 },
  towel1: { colour: 0x8fa8b5, roughness: 0.95 },
  towel2: { colour: 0xd7c9a8, roughness: 0.95 },
  towel3: { colour: 0xa8bfb2, roughness: 0.95 },
  towel4: { colour: 0xc9b6c4, roughness: 0.95 },
  driedStem: { colour: 0x6b5a3e, roughness: 0.9 },
  seedHead: { colour: 0x4a3a28, roughness: 1 },
  driedBell: { colour: 0xb5793a, roughness: 0.95 },
  leaf: { colour: 0x3e6b3a, roughness: 0.6 },
  plantStem: { colour: 0x4a7a44, roughness: 0.6 },
  petal: { colour: 0xf5d7e2, roughness: 0.5 },
  blossomHeart: { colour: 0xd46a9c, roughness: 0.5 },
} as const satisfies Record<string, MaterialSpec>;

export type MaterialName = keyof typeof MATERIAL_SPECS;
export type ShelfMaterials = Record<MaterialName, MeshStandardMaterial>;
type TowelName = 'towel1' | 'towel2' | 'towel3' | 'towel4';
type GlassName = 'blueGlass' | 'amberGlass';

/** One of each, shared by every part that wears it. */
export function makeShelfMaterials(): ShelfMaterials {
  const out = {} as ShelfMaterials;
  for (const [name, spec] of Object.entries(MATERIAL_SPECS) as [MaterialName, MaterialSpec][]) {
    out[name] = new MeshStandardMaterial({
      color: spec.colour,
      roughness: spec.roughness,
      metalness: spec.metalness ?? 0,
      transparent: spec.opacity !== undefined,
      opacity: spec.opacity ?? 1,
    });
  }
  return out;
}

export interface ShelfSpec {
  name: string;
  /** Board centre x and height; the board's depth is WALL_Z + BOARD_SETBACK + dz. */
  x: number;
  y: number;
  dz: number;
}

export const SHELVES: readonly ShelfSpec[] = [
  { name: 'left lower', x: -3.7, y: 0.62, dz: 0.12 },
  { name: 'left upper', x: -3.7, y: 1.4, dz: -0.08 },
  { name: 'right lower', x: 3.7, y: 0.62, dz: 0.12 },
  { name: 'right upper', x: 3.7, y: 1.4, dz: -0.08 },
];

export const BOARD = { width: 2.1, height: 0.07, depth: 0.4, segments: 2, radius: 0.02 } as const;
const BOARD_SETBACK = 0.22;
/** dx, dy, dz: a bracket's centre from its board's centre, one each side. */
export const BRACKET = {
  width: 0.06,
  height: 0.3,
  depth: 0.32,
  segments: 2,
  radius: 0.015,
  dx: 0.82,
  dy: -0.17,
  dz: -0.06,
} as const;
/** Item spots are measured from this far left of the board's centre. */
const SPOT_ORIGIN = -0.86;

/** The board centre, its top and where item spots start, for one shelf. */
export function shelfFrame(shelf: ShelfSpec): { z: number; top: number; spotOrigin: number } {
  return { z: WALL_Z + BOARD_SETBACK + shelf.dz, top: shelf.y + BOARD.height / 2, spotOrigin: shelf.x + SPOT_ORIGIN };
}

export type ItemSpec = { shelf: number; spot: number } & (
  | { kind: 'rolledTowel'; towel: TowelName }
  | { kind: 'towelStack'; towel: TowelName; h: number }
  | { kind: 'bottle'; glass: GlassName; h: number; r: number }
  | { kind: 'soapDispenser' | 'jugVase' | 'driedStemsVase' | 'floweringPlant' }
);

/** In build order; spot is the offset from the shelf's spot origin. */
export const SHELF_ITEMS: readonly ItemSpec[] = [
  { shelf: 0, spot: 0, kind: 'rolledTowel', towel: 'towel1' },
  { shelf: 0, spot: 0.5, kind: 'rolledTowel', towel: 'towel2' },
  { shelf: 0, spot: 1.1, kind: 'towelStack', towel: 'towel3', h: 0.13 },
  // Beside the taller stack, in the board's free stretch, rather than inside it.
  { shelf: 0, spot: 1.6, kind: 'towelStack', towel: 'towel4', h: 0.1 },
  { shelf: 1, spot: 0, kind: 'towelStack', towel: 'towel4', h: 0.12 },
  { shelf: 1, spot: 0.5, kind: 'bottle', glass: 'blueGlass', h: 0.2, r: 0.045 },
  { shelf: 1, spot: 0.95, kind: 'soapDispenser' },
  { shelf: 1, spot: 1.5, kind: 'driedStemsVase' },
  { shelf: 2, spot: 0.35, kind: 'jugVase' },
  { shelf: 2, spot: 0.95, kind: 'bottle', glass: 'amberGlass', h: 0.24, r: 0.055 },
  { shelf: 2, spot: 1.4, kind: 'bottle', glass: 'blueGlass', h: 0.2, r: 0.045 },
  { shelf: 3, spot: 0.15, kind: 'rolledTowel', towel: 'towel3' },
  { shelf: 3, spot: 0.6, kind: 'soapDispenser' },
  { shelf: 3, spot: 1.05, kind: 'bottle', glass: 'amberGlass', h: 0.22, r: 0.05 },
  { shelf: 3, spot: 1.55, kind: 'floweringPlant' },
];

const ROLLED_TOWEL = { radius: 0.13, length: 0.36, segments: 14, forward: 0.02 } as const;
const TOWEL_STACK = { width: 0.44, depth: 0.3, segments: 2, radius: 0.03 } as const;

/** Where an item's holder stands at start-up. */
export function holderPosition(item: ItemSpec): Vec3 {
  const { z, top, spotOrigin } = shelfFrame(SHELVES[item.shelf]);
  const x = spotOrigin + item.spot;
  switch (item.kind) {
    case 'rolledTowel':
      return [x, top + ROLLED_TOWEL.radius, z + ROLLED_TOWEL.forward];
    case 'towelStack':
      return [x, top + item.h / 2, z];
    default:
      return [x, top, z];
  }
}

/** A mesh placed and turned inside its item; turns are Euler angles in the default x-y-z order. */
interface PartSpec {
  geometry: BufferGeometry;
  material: MaterialName;
  at: Vec3;
  turn?: Vec3;
  scale?: Vec3;
}

function part(spec: PartSpec, materials: ShelfMaterials): Mesh {
  const mesh = new Mesh(spec.geometry, materials[spec.material]);
  mesh.position.set(...spec.at);
  if (spec.turn) mesh.rotation.set(...spec.turn);
  if (spec.scale) mesh.scale.set(...spec.scale);
  return mesh;
}

function lathe(points: readonly (readonly [number, number])[], segments: number): LatheGeometry {
  return new LatheGeometry(
    points.map(([r, y]) => new Vector2(r, y)),
    segments,
  );
}

function bottleParts(glass: GlassName, h: number, r: number): PartSpec[] {
  const neck = 0.42 * r;
  const cap = 0.46 * r;
  return [
    { geometry: new CylinderGeometry(r, 1.08 * r, h, 12), material: glass, at: [0, h / 2, 0] },
    { geometry: new CylinderGeometry(neck, neck, 0.05, 10), material: glass, at: [0, h + 0.025, 0] },
    { geometry: new CylinderGeometry(cap, cap, 0.035, 10), material: 'darkWood', at: [0, h + 0.065, 0] },
  ];
}

function soapDispenserParts(): PartSpec[] {
  return [
    { geometry: new RoundedBoxGeometry(0.13, 0.27, 0.09, 2, 0.03), material: 'ceramic', at: [0, 0.135, 0] },
    { geometry: new CylinderGeometry(0.045, 0.05, 0.06, 10), material: 'brass', at: [0, 0.3, 0] },
  ];
}

const JUG_PROFILE = [
  [0.001, 0],
  [0.1, 0],
  [0.16, 0.08],
  [0.17, 0.18],
  [0.12, 0.3],
  [0.07, 0.33],
  [0.075, 0.37],
] as const;

function jugVaseParts(): PartSpec[] {
  return [
    { geometry: lathe(JUG_PROFILE, 18), material: 'terracotta', at: [0, 0, 0] },
    { geometry: new TorusGeometry(0.1, 0.02, 8, 14, 1.4 * Math.PI), material: 'terracotta', at: [0.14, 0.24, 0] },
  ];
}

const STEM_VASE_PROFILE = [
  [0.001, 0],
  [0.09, 0],
  [0.12, 0.1],
  [0.085, 0.22],
  [0.06, 0.3],
  [0.065, 0.34],
] as const;
const DRIED_STEM_COUNT = 7;

function driedStemsVaseParts(): PartSpec[] {
  const stem = new CylinderGeometry(0.006, 0.008, 0.3, 5);
  const seedHead = new IcosahedronGeometry(0.035, 0);
  const bell = new ConeGeometry(0.03, 0.09, 5);
  const parts: PartSpec[] = [{ geometry: lathe(STEM_VASE_PROFILE, 16), material: 'ceramic', at: [0, 0, 0] }];
  for (let k = 0; k < DRIED_STEM_COUNT; k++) {
    const theta = (2 * Math.PI * k) / DRIED_STEM_COUNT;
    const rho = 0.16 + 0.06 * (k % 3);
    const c = Math.cos(theta);
    const s = Math.sin(theta);
    const lift = 0.05 * (k % 2);
    // Leans outward: the stem's foot stays near the vase's mouth, its tip reaches rho out.
    parts.push({
      geometry: stem,
      material: 'driedStem',
      at: [0.4 * rho * c, 0.44 + lift, 0.4 * rho * s],
      turn: [rho * s, 0, -rho * c],
    });
    parts.push(
      k % 2 === 0
        ? { geometry: seedHead, material: 'seedHead', at: [rho * c, 0.6 + lift, rho * s] }
        : { geometry: bell, material: 'driedBell', at: [rho * c, 0.6 + lift, rho * s], turn: [Math.PI, 0, 0] },
    );
  }
  return parts;
}

const POT_PROFILE = [
  [0.001, 0],
  [0.1, 0],
  [0.13, 0.14],
  [0.115, 0.15],
] as const;
/** (a, t) per leaf: a sets where it sits around the stem, 6·t its tilt. */
const LEAVES = [
  [0.5, 0.1],
  [-0.7, 0.12],
  [2.4, 0.08],
  [-2.2, 0.09],
] as const;
const BLOSSOM_COUNT = 4;
const PETAL_COUNT = 5;

function floweringPlant(materials: ShelfMaterials): Object3D[] {
  const leaf = new SphereGeometry(0.09, 8, 6);
  const parts: PartSpec[] = [
    { geometry: lathe(POT_PROFILE, 14), material: 'terracotta', at: [0, 0, 0] },
    { geometry: new CylinderGeometry(0.1, 0.1, 0.02, 12), material: 'soil', at: [0, 0.14, 0] },
    ...LEAVES.map(([a, t]): PartSpec => ({
      geometry: leaf,
      material: 'leaf',
      at: [0.09 * Math.cos(a), 0.16, 0.05 * Math.sin(a)],
      turn: [0, 0, 6 * t],
      scale: [1, 0.22, 0.55],
    })),
    {
      geometry: new CylinderGeometry(0.008, 0.01, 0.42, 6),
      material: 'plantStem',
      at: [-0.04, 0.36, 0],
      turn: [0, 0, 0.22],
    },
  ];
  const out: Object3D[] = parts.map((p) => part(p, materials));

  const petal = new SphereGeometry(0.028, 8, 6);
  const heart = new SphereGeometry(0.014, 8, 6);
  for (let k = 0; k < BLOSSOM_COUNT; k++) {
    const y = 0.52 - 0.09 * k;
    const side = 0.03 * (k % 2);
    // Follows the stem's lean down from its tip.
    const blossom = new Group();
    blossom.position.set(-0.04 - (0.52 - y) * 0.22 + side, y, side - 0.01);
    blossom.rotation.y = 0.6 * k;
    for (let q = 0; q < PETAL_COUNT; q++) {
      const phi = (2 * Math.PI * q) / PETAL_COUNT;
      blossom.add(
        part(
          {
            geometry: petal,
            material: 'petal',
            at: [0.032 * Math.cos(phi), 0.032 * Math.sin(phi), 0.01],
            turn: [0, 0, phi + Math.PI / 2],
            scale: [1, 1.5, 0.4],
          },
          materials,
        ),
      );
    }
    blossom.add(part({ geometry: heart, material: 'blossomHeart', at: [0, 0, 0.02] }, materials));
    out.push(blossom);
  }
  return out;
}

/** One item: its holder (the unit the placer moves) and, for a folded towel stack, the stack's box. */
export interface BuiltItem {
  holder: Group;
  stackBox: Mesh | null;
}

export function buildItem(item: ItemSpec, materials: ShelfMaterials): BuiltItem {
  const holder = new Group();
  holder.name = `shelf ${item.kind}`;
  holder.position.set(...holderPosition(item));
  let stackBox: Mesh | null = null;

  switch (item.kind) {
    case 'rolledTowel': {
      const { radius, length, segments } = ROLLED_TOWEL;
      const roll = new CylinderGeometry(radius, radius, length, segments);
      holder.add(part({ geometry: roll, material: item.towel, at: [0, 0, 0], turn: [0, 0, Math.PI / 2] }, materials));
      break;
    }
    case 'towelStack': {
      const { width, depth, segments, radius } = TOWEL_STACK;
      // Its own geometry: it is disposed when the stack becomes a swan.
      stackBox = new Mesh(new RoundedBoxGeometry(width, item.h, depth, segments, radius), materials[item.towel]);
      holder.add(stackBox);
      break;
    }
    case 'bottle':
      holder.add(...bottleParts(item.glass, item.h, item.r).map((p) => part(p, materials)));
      break;
    case 'soapDispenser':
      holder.add(...soapDispenserParts().map((p) => part(p, materials)));
      break;
    case 'jugVase':
      holder.add(...jugVaseParts().map((p) => part(p, materials)));
      break;
    case 'driedStemsVase':
      holder.add(...driedStemsVaseParts().map((p) => part(p, materials)));
      break;
    case 'floweringPlant':
      holder.add(...floweringPlant(materials));
      break;
  }
  // A holder moves as one; only the stack's box goes away (when it becomes a swan).
  mergeStaticMeshes(holder, { keep: stackBox ? [stackBox] : [] });
  return { holder, stackBox };
}

const SWAN_WHITE = { colour: 0xf2ede0, roughness: 0.95 } as const;
const SWAN_BEAK = { colour: 0xe8890c, roughness: 0.5 } as const;

/**
 * Builds the swan's geometries and materials once; each call of the returned maker assembles one
 * more swan from them, facing +x with its body's centre 0.05 above the group's origin.
 */
export function makeSwanKit(): () => Group {
  const white = new MeshStandardMaterial({ color: SWAN_WHITE.colour, roughness: SWAN_WHITE.roughness });
  const beakMaterial = new MeshStandardMaterial({ color: SWAN_BEAK.colour, roughness: SWAN_BEAK.roughness });
  const body = new RoundedBoxGeometry(0.4, 0.1, 0.26, 2, 0.03);
  // Half a ring over the top: the neck curving up from the body into the head.
  const neck = new TorusGeometry(0.07, 0.026, 10, 20, Math.PI);
  const head = new SphereGeometry(0.042, 12, 10);
  const beak = new ConeGeometry(0.018, 0.05, 8);

  return () => {
    const swan = new Group();
    swan.name = 'towel swan';
    const parts: { geometry: BufferGeometry; material: MeshStandardMaterial; at: Vec3; turnZ?: number }[] = [
      { geometry: body, material: white, at: [0, 0.05, 0] },
      { geometry: neck, material: white, at: [0.1, 0.1, 0] },
      { geometry: head, material: white, at: [0.175, 0.175, 0] },
      // The cone points up; a quarter turn about z points it along +x.
      { geometry: beak, material: beakMaterial, at: [0.225, 0.175, 0], turnZ: -Math.PI / 2 },
    ];
    for (const { geometry, material, at, turnZ } of parts) {
      const mesh = new Mesh(geometry, material);
      mesh.position.set(...at);
      mesh.rotation.z = turnZ ?? 0;
      swan.add(mesh);
    }
    mergeStaticMeshes(swan);
    return swan;
  };
}
