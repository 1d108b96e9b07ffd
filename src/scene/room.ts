import {
  BufferGeometry,
  Float32BufferAttribute,
  Group,
  Mesh,
  MeshBasicMaterial,
  MeshStandardMaterial,
  PlaneGeometry,
  type Object3D,
} from 'three';
import { RoundedBoxGeometry } from 'three/examples/jsm/geometries/RoundedBoxGeometry.js';
import { random } from '../app/random';
import { BACKDROP_RENDER_ORDER } from '../render/materials';
import { makeGridTexture, makePlankTexture } from '../render/textures';
import { mergeStaticMeshes } from './mergeStatic';

/**
 * The dim spa hall around the tub: a tiled floor, three tiled walls (the camera's side stays
 * open), two wooden benches and five wet puddles. The puddles are drawn by the decal; here they
 * are only invisible discs that the prop placer picks and drags.
 */

const FLOOR_SIZE = 26;
const FLOOR_TILES = { size: 256, cells: 4, fill: '#26221e', line: '#171412', repeat: 6 } as const;

const WALL_SIZE = { width: 26, height: 9 } as const;
const WALL_TILES = { size: 256, cells: 8, fill: '#1a2029', line: '#12161d', repeatX: 5, repeatY: 3 } as const;
const WALLS: readonly { centre: [number, number, number]; turnY: number }[] = [
  { centre: [0, 4.5, -6.5], turnY: 0 },
  { centre: [-7.5, 4.5, 0], turnY: Math.PI / 2 },
  { centre: [7.5, 4.5, 0], turnY: -Math.PI / 2 },
];

const BENCH_SIZE = { x: 0.62, y: 0.34, z: 1.5 } as const;
const BENCH_SEGMENTS = 3;
const BENCH_CORNER = 0.06;
const BENCH_PLANK_REPEAT_X = 2;
const BENCHES: readonly { centre: [number, number, number]; turnY: number }[] = [
  { centre: [-4.35, 0.17, -2.1], turnY: 0.21 },
  { centre: [4.55, 0.17, -1.85], turnY: -0.31 },
];

/** Proxies float just above the floor so a drop onto one reads as landing on the wet patch. */
const PUDDLE_Y = 0.012;
const PUDDLES: readonly { cx: number; cz: number; radius: number; sx: number }[] = [
  { cx: 2.6, cz: -2.6, radius: 0.75, sx: 1.35 },
  { cx: -1.85, cz: 2.5, radius: 0.5, sx: 1 },
  { cx: 4.6, cz: 2.8, radius: 0.45, sx: 0.8 },
  { cx: -3.4, cz: 1.2, radius: 0.6, sx: 1.1 },
  { cx: 5.2, cz: 0.4, radius: 0.4, sx: 0.7 },
];

const OUTLINE_RIM_POINTS = 48;
/** Wobble amplitudes: base + a uniform share of the spread, per harmonic. */
const WOBBLE_AMPLITUDES: readonly [number, number][] = [
  [0.09, 0.08],
  [0.05, 0.06],
  [0.03, 0.04],
];

export type Triple = [number, number, number];

/** One puddle's shape: where it started, its size and stretch, and its three-harmonic wobble. */
export interface PuddleParams {
  cx: number;
  cz: number;
  radius: number;
  sx: number;
  a: Triple;
  phase: Triple;
}

export interface PuddleOutline {
  geometry: BufferGeometry;
  wobble: { a: Triple; phase: Triple };
}

export interface RoomModel {
  /** Bench 1, bench 2, then the five puddle proxies. */
  movables: Object3D[];
  benches: Mesh[];
  puddles: Mesh[];
  puddleParams: PuddleParams[];
  floor: Mesh;
}

/**
 * A flat fan lying in the x-z plane, facing up: the centre, then 49 rim points (the last
 * repeats the first) at radius·k(θ), where k sums three sines with fresh random phases and
 * amplitudes. The decal draws the same shape from the returned wobble.
 */
export function makePuddleOutline(radius: number): PuddleOutline {
  const phase: Triple = [random() * 2 * Math.PI, random() * 2 * Math.PI, random() * 2 * Math.PI];
  const a = WOBBLE_AMPLITUDES.map(([base, spread]) => base + random() * spread) as Triple;

  const positions = [0, 0, 0];
  for (let j = 0; j <= OUTLINE_RIM_POINTS; j++) {
    // The closing point repeats the first exactly, so the fan has no hairline seam.
    const theta = (2 * Math.PI * (j % OUTLINE_RIM_POINTS)) / OUTLINE_RIM_POINTS;
    const k =
      1 + a[0] * Math.sin(theta + phase[0]) + a[1] * Math.sin(2 * theta + phase[1]) + a[2] * Math.sin(3 * theta + phase[2]);
    positions.push(radius * k * Math.cos(theta), 0, radius * k * Math.sin(theta));
  }
  const normals: number[] = [];
  for (let v = 0; v < positions.length / 3; v++) normals.push(0, 1, 0);
  const indices: number[] = [];
  // Angles run from +x towards +z, which is clockwise seen from above; (centre, next, this) faces up.
  for (let j = 1; j <= OUTLINE_RIM_POINTS; j++) indices.push(0, j + 1, j);

  const geometry = new BufferGeometry();
  geometry.setAttribute('position', new Float32BufferAttribute(positions, 3));
  geometry.setAttribute('normal', new Float32BufferAttribute(normals, 3));
  geometry.setIndex(indices);
  return { geometry, wobble: { a, phase } };
}

export function buildRoom(scene: Object3D): RoomModel {
  const floorTiles = makeGridTexture(FLOOR_TILES.size, FLOOR_TILES.cells, FLOOR_TILES.fill, FLOOR_TILES.line);
  floorTiles.repeat.set(FLOOR_TILES.repeat, FLOOR_TILES.repeat);
  const floor = new Mesh(
    new PlaneGeometry(FLOOR_SIZE, FLOOR_SIZE),
    new MeshStandardMaterial({ map: floorTiles, roughness: 1, metalness: 0, envMapIntensity: 0.15 }),
  );
  floor.name = 'floor';
  floor.rotation.x = -Math.PI / 2;
  floor.receiveShadow = true;
  scene.add(floor);

  const wallTiles = makeGridTexture(WALL_TILES.size, WALL_TILES.cells, WALL_TILES.fill, WALL_TILES.line);
  wallTiles.repeat.set(WALL_TILES.repeatX, WALL_TILES.repeatY);
  const wallMaterial = new MeshStandardMaterial({ map: wallTiles, roughness: 0.85, metalness: 0, envMapIntensity: 0.2 });
  const wallGeometry = new PlaneGeometry(WALL_SIZE.width, WALL_SIZE.height);
  const walls = new Group();
  walls.name = 'walls';
  for (const wall of WALLS) {
    const mesh = new Mesh(wallGeometry, wallMaterial);
    mesh.position.set(...wall.centre);
    mesh.rotation.y = wall.turnY;
    mesh.renderOrder = BACKDROP_RENDER_ORDER;
    walls.add(mesh);
  }
  mergeStaticMeshes(walls);
  scene.add(walls);

  const benchPlanks = makePlankTexture();
  benchPlanks.repeat.set(BENCH_PLANK_REPEAT_X, 1);
  const benchMaterial = new MeshStandardMaterial({ map: benchPlanks, roughness: 0.72, metalness: 0 });
  const benchGeometry = new RoundedBoxGeometry(BENCH_SIZE.x, BENCH_SIZE.y, BENCH_SIZE.z, BENCH_SEGMENTS, BENCH_CORNER);
  const benches = BENCHES.map((bench, i) => {
    const mesh = new Mesh(benchGeometry, benchMaterial);
    mesh.name = `bench${i + 1}`;
    mesh.position.set(...bench.centre);
    mesh.rotation.y = bench.turnY;
    mesh.castShadow = true;
    mesh.receiveShadow = true;
    scene.add(mesh);
    return mesh;
  });

  // Hit by rays (which ignore a material's visibility), never drawn: the decal shows the wet patch where the proxy lies.
  const invisible = new MeshBasicMaterial({ colorWrite: false, depthWrite: false, visible: false });
  const puddles: Mesh[] = [];
  const puddleParams: PuddleParams[] = [];
  PUDDLES.forEach((spec, i) => {
    const outline = makePuddleOutline(spec.radius);
    const proxy = new Mesh(outline.geometry, invisible);
    proxy.name = `puddle${i + 1}`;
    proxy.position.set(spec.cx, PUDDLE_Y, spec.cz);
    proxy.scale.set(spec.sx, 1, 1);
    scene.add(proxy);
    puddles.push(proxy);
    puddleParams.push({ ...spec, a: outline.wobble.a, phase: outline.wobble.phase });
  });

  return { movables: [...benches, ...puddles], benches, puddles, puddleParams, floor };
}
