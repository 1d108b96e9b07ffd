import {
  BackSide,
  CylinderGeometry,
  DoubleSide,
  Group,
  LatheGeometry,
  Mesh,
  MeshBasicMaterial,
  MeshPhysicalMaterial,
  MeshStandardMaterial,
  PlaneGeometry,
  Vector2,
  Vector3,
} from 'three';
import { mergeStaticMeshes } from './mergeStatic';
import { RoundedBoxGeometry } from 'three/examples/jsm/geometries/RoundedBoxGeometry.js';
import { makeJetShadowTexture, makePlankTexture } from '../render/textures';

/** Metres. Steam starts within TUB_RADIUS - 0.3. */
export const TUB_RADIUS = 2;
/** The water disc's radius, reaching just under the lip. */
export const WATER_RADIUS = TUB_RADIUS + 0.06;
/** Height of the water surface with the tub drained. */
export const WATER_BASE_Y = 0.38;
/** Rise of the surface from empty to full. */
export const WATER_DEPTH = 0.58;

const DEG = Math.PI / 180;

/** One run of the shell's profile: a quarter-ish ellipse sampled at equal angles. */
interface ProfileArc {
  cx: number;
  cy: number;
  rx: number;
  ry: number;
  /** Degrees. */
  from: number;
  to: number;
  points: number;
}

const INNER_FLOOR_Y = 0.14;
const INNER_FLOOR_EDGE = 1.55;
const INNER_WALL: ProfileArc = { cx: 1.55, cy: 0.96, rx: 0.49, ry: 0.82, from: -90, to: -6, points: 24 };
const LIP_INNER_EDGE = new Vector2(2.08, 1.0);
const RIM: ProfileArc = { cx: 2.21, cy: 1.0, rx: 0.13, ry: 0.09, from: 180, to: 0, points: 22 };
/** Cubic Bezier control points (r, y) of the outer wall, from the rim down to the floor. */
const OUTER_WALL = [
  [2.34, 1.0],
  [2.46, 0.78],
  [2.46, 0.38],
  [2.24, 0.1],
] as const;
const OUTER_WALL_STEPS = 40;
const UNDERSIDE_EDGE = 1.3;
const LATHE_SEGMENTS = 72;

const SHELL_COLOUR = 0xeef2f6;

const SKIRT = { radiusTop: 2.42, radiusBottom: 2.36, height: 0.4, segments: 64, y: 0.24, repeatX: 9 };

interface StepBox {
  size: readonly [number, number, number];
  centre: readonly [number, number, number];
  receivesShadow: boolean;
}

const STEPS: readonly StepBox[] = [
  { size: [2, 0.3, 0.95], centre: [0, 0.15, 2.72], receivesShadow: true },
  { size: [1.7, 0.3, 0.65], centre: [0, 0.43, 2.5], receivesShadow: false },
];
const STEP_SEGMENTS = 3;
const STEP_CORNER = 0.07;
const STEP_REPEAT_X = 2;

const JET_COUNT = 8;
const JET_RING_RADIUS = 1.89;
const JET_Y = 0.42;
/** Rise of a jet's direction per unit of its horizontal run: 26.6° upwards. */
const JET_RISE = 0.5;
const NOZZLE = { radiusTop: 0.05, radiusBottom: 0.065, height: 0.1, segments: 16 };
const BRASS = 0xd9a441;

const INNER_CENTER = new Vector3(0, 0.5, 0);

const JET_SHADOW_SIZE = { x: 1.3, z: 1 };
const JET_SHADOW_OPACITY = 0.42;
const JET_SHADOW_RENDER_ORDER = 1.5;

/** A jet nozzle: its centre and the unit direction its water leaves in. */
export interface Jet {
  pos: Vector3;
  dir: Vector3;
}

export interface TubModel {
  /** The tub with skirt, steps and nozzles; the caller adds it to the scene. */
  group: Group;
  /** The eight jets, in order around the tub from +x towards +z. */
  jets: Jet[];
  /** The tub's inner centre; victory bursts start above its x and z. */
  innerCenter: Vector3;
}

function addArc(points: Vector2[], arc: ProfileArc): void {
  // The arc's start point is already the profile's previous point.
  for (let i = 1; i <= arc.points; i++) {
    const a = (arc.from + ((arc.to - arc.from) * i) / arc.points) * DEG;
    points.push(new Vector2(arc.cx + arc.rx * Math.cos(a), arc.cy + arc.ry * Math.sin(a)));
  }
}

function addBezier(points: Vector2[], steps: number): void {
  const [p0, p1, p2, p3] = OUTER_WALL;
  // Equal steps of the curve parameter, not of arc length; t = 0 is the rim's last point.
  for (let k = 1; k <= steps; k++) {
    const t = k / steps;
    const s = 1 - t;
    const w0 = s * s * s;
    const w1 = 3 * s * s * t;
    const w2 = 3 * s * t * t;
    const w3 = t * t * t;
    points.push(
      new Vector2(
        w0 * p0[0] + w1 * p1[0] + w2 * p2[0] + w3 * p3[0],
        w0 * p0[1] + w1 * p1[1] + w2 * p2[1] + w3 * p3[1],
      ),
    );
  }
}

/** The shell's cross-section as (radius, height) points, from the inner floor over the rim to the underside. */
export function tubProfile(): Vector2[] {
  const points = [new Vector2(0, INNER_FLOOR_Y), new Vector2(INNER_FLOOR_EDGE, INNER_FLOOR_Y)];
  addArc(points, INNER_WALL);
  points.push(LIP_INNER_EDGE.clone());
  addArc(points, RIM);
  addBezier(points, OUTER_WALL_STEPS);
  points.push(new Vector2(UNDERSIDE_EDGE, 0), new Vector2(0, 0));
  return points;
}

/** The eight jets around the inner wall, each aimed at the tub's axis and upwards. */
export function tubJets(): Jet[] {
  const jets: Jet[] = [];
  for (let i = 0; i < JET_COUNT; i++) {
    const phi = (i * 2 * Math.PI) / JET_COUNT;
    const c = Math.cos(phi);
    const s = Math.sin(phi);
    jets.push({
      pos: new Vector3(JET_RING_RADIUS * c, JET_Y, JET_RING_RADIUS * s),
      dir: new Vector3(-c, JET_RISE, -s).normalize(),
    });
  }
  return jets;
}

export function buildTub(): TubModel {
  const group = new Group();
  group.name = 'tub';

  const shell = new Mesh(
    new LatheGeometry(tubProfile(), LATHE_SEGMENTS),
    new MeshPhysicalMaterial({
      color: SHELL_COLOUR,
      roughness: 0.22,
      metalness: 0,
      clearcoat: 0.7,
      clearcoatRoughness: 0.25,
      // The lathe closes on the axis at both ends, so it is a solid seen only from outside, and its
      // faces turned inwards always hide behind outward ones. Its winding makes the outward faces the
      // back faces. Drawing only those saves shading the hidden ones (a tenth of LOW's frame on a
      // software renderer), and their shadow lookups are offset out of the wall, where drawn
      // double-sided they were offset into it and the lit wall shadowed itself. The shadow pass
      // takes both faces, as before.
      side: BackSide,
      shadowSide: DoubleSide,
    }),
  );
  shell.castShadow = true;
  shell.receiveShadow = true;
  group.add(shell);

  const skirtPlanks = makePlankTexture();
  skirtPlanks.repeat.set(SKIRT.repeatX, 1);
  const skirt = new Mesh(
    new CylinderGeometry(SKIRT.radiusTop, SKIRT.radiusBottom, SKIRT.height, SKIRT.segments, 1, true),
    new MeshStandardMaterial({ map: skirtPlanks, roughness: 0.72, metalness: 0.05 }),
  );
  skirt.position.y = SKIRT.y;
  skirt.castShadow = true;
  group.add(skirt);

  // Both steps share one plank painting and material; the skirt's grain differs from theirs.
  const stepPlanks = makePlankTexture();
  stepPlanks.repeat.set(STEP_REPEAT_X, 1);
  const stepMaterial = new MeshStandardMaterial({ map: stepPlanks, roughness: 0.7, metalness: 0.05 });
  for (const step of STEPS) {
    const [w, h, d] = step.size;
    const mesh = new Mesh(new RoundedBoxGeometry(w, h, d, STEP_SEGMENTS, STEP_CORNER), stepMaterial);
    mesh.position.set(...step.centre);
    mesh.castShadow = true;
    mesh.receiveShadow = step.receivesShadow;
    group.add(mesh);
  }

  const jets = tubJets();
  const nozzleGeometry = new CylinderGeometry(NOZZLE.radiusTop, NOZZLE.radiusBottom, NOZZLE.height, NOZZLE.segments);
  const brass = new MeshStandardMaterial({ color: BRASS, roughness: 0.3, metalness: 0.85 });
  const narrowEnd = new Vector3(0, 1, 0);
  for (const jet of jets) {
    const nozzle = new Mesh(nozzleGeometry, brass);
    nozzle.position.copy(jet.pos);
    nozzle.quaternion.setFromUnitVectors(narrowEnd, jet.dir);
    group.add(nozzle);
  }

  // Nothing of the tub moves; its handle holds data, not meshes.
  mergeStaticMeshes(group);
  return { group, jets, innerCenter: INNER_CENTER.clone() };
}

/**
 * Soft dark discs lying on the water over the jets. The frame loop lifts the returned group to
 * just above the water each frame; the discs stay axis-aligned, not turned towards their jets.
 */
export function buildJetShadows(jets: readonly Jet[]): Group {
  const group = new Group();
  group.name = 'jetShadows';
  const geometry = new PlaneGeometry(JET_SHADOW_SIZE.x, JET_SHADOW_SIZE.z);
  const material = new MeshBasicMaterial({
    map: makeJetShadowTexture(),
    transparent: true,
    opacity: JET_SHADOW_OPACITY,
    depthWrite: false,
  });
  for (const jet of jets) {
    const decal = new Mesh(geometry, material);
    decal.rotation.x = -Math.PI / 2;
    decal.position.set(jet.pos.x, 0, jet.pos.z);
    decal.renderOrder = JET_SHADOW_RENDER_ORDER;
    group.add(decal);
  }
  // The discs lie apart, so one draw blends them as the eight did.
  mergeStaticMeshes(group, { blended: true });
  return group;
}
