import {
  BoxGeometry,
  type BufferGeometry,
  CylinderGeometry,
  Group,
  Mesh,
  MeshBasicMaterial,
  MeshStandardMaterial,
  SphereGeometry,
} from 'three';
import { RoundedBoxGeometry } from 'three/examples/jsm/geometries/RoundedBoxGeometry.js';
import type { ControlField } from '../app/state';
import { layFlat, makeLabel, makeMetalTexture } from '../render/textures';
import { tagsOf } from './tags';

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

export interface PodPose {
  readonly position: readonly [number, number, number];
  /** Euler x, y, z in XYZ order; the small x and z make the pod stand a little askew. */
  readonly rotation: readonly [number, number, number];
}

/** Where the pods stand in either layout, left pod first, then right. */
export const POD_POSES: Record<'landscape' | 'portrait', readonly [PodPose, PodPose]> = {
  landscape: [
    { position: [-3.4, 0, 0.59], rotation: [0.012, 0.45, 0.016] },
    { position: [3.46, 0, 1.1], rotation: [-0.01, -0.5, -0.012] },
  ],
  portrait: [
    { position: [-1.95, 0, -2.5], rotation: [0.02, 0.9, 0.02] },
    { position: [1.95, 0, -2.45], rotation: [-0.014, -0.9, -0.014] },
  ],
};

/** A joystick's meshes: the pivot tilts the shaft, the ball and the invisible pick sphere around the ball. */
export interface JoystickMeshes {
  readonly key: ControlField;
  /** Tilts about its local x axis. */
  readonly pivot: Group;
  readonly shaft: Mesh;
  /** The red ball on top of the shaft. */
  readonly ball: Mesh;
  readonly pick: Mesh;
}

/** A knob's meshes, all inside its group, whose rotation about local z shows the value. */
export interface KnobMeshes {
  readonly key: ControlField;
  readonly group: Group;
  readonly body: Mesh;
  readonly indicator: Mesh;
  readonly pick: Mesh;
}

/** The two control pods as built, standing at the origin until posed. */
export interface ControlPods {
  /** Holds both pods; the caller adds it to the scene. */
  readonly group: Group;
  /** Left pod, then right. */
  readonly pods: readonly [Group, Group];
  /** JETS, then DRAIN. */
  readonly joysticks: readonly JoystickMeshes[];
  /** BUBBLES, HEAT, LIGHTS. */
  readonly knobs: readonly KnobMeshes[];
}

/** Builds the two excavator-style control pods: bodies, joysticks, knobs, their labels and pick spheres. */
export function buildControlPods(): ControlPods {
  const group = new Group();
  const geometries = createGeometries();
  // Colour writes, depth writes and depth test all off: never seen, still hit by rays.
  // Rays ignore a material's visibility: the spheres are hit, never drawn.
  const pickMaterial = new MeshBasicMaterial({ colorWrite: false, depthWrite: false, depthTest: false, visible: false });
  const joysticks: JoystickMeshes[] = [];
  const knobs: KnobMeshes[] = [];

  const buildPod = (side: PodSide): Group => {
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
      if (control.kind === 'joy') joysticks.push(buildJoystick(pod, control.key, geometries, materials, pickMaterial));
      else knobs.push(buildKnob(pod, control.key, control.x ?? 0, geometries, materials, pickMaterial));
    }
    return pod;
  };

  const pods = [buildPod('left'), buildPod('right')] as const;
  group.add(...pods);
  return { group, pods, joysticks, knobs };
}

function buildJoystick(
  pod: Group,
  key: ControlField,
  geometries: PodGeometries,
  materials: PodMaterials,
  pickMaterial: MeshBasicMaterial,
): JoystickMeshes {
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
  return { key, pivot, shaft, ball, pick };
}

function buildKnob(
  pod: Group,
  key: ControlField,
  x: number,
  geometries: PodGeometries,
  materials: PodMaterials,
  pickMaterial: MeshBasicMaterial,
): KnobMeshes {
  const group = new Group();
  group.position.set(x, KNOB_Y, KNOB_Z);
  const body = new Mesh(geometries.knobBody, materials.knobBody);
  body.rotation.x = Math.PI / 2; // axis out of the front face
  const indicator = new Mesh(geometries.indicator, materials.gold);
  indicator.position.set(0, 0.06, 0.05);
  const pick = makePickSphere(geometries.pick, pickMaterial);
  group.add(body, indicator, pick);
  pod.add(group);

  const label = makeLabel(key.toUpperCase());
  label.position.set(x, KNOB_LABEL_Y, KNOB_LABEL_Z);
  pod.add(label);
  return { key, group, body, indicator, pick };
}

interface PodMaterials {
  body: MeshStandardMaterial;
  gold: MeshStandardMaterial;
  shaft: MeshStandardMaterial;
  ball: MeshStandardMaterial;
  knobBody: MeshStandardMaterial;
}

interface PodGeometries {
  body: BufferGeometry;
  joyBase: BufferGeometry;
  shaft: BufferGeometry;
  ball: BufferGeometry;
  knobBody: BufferGeometry;
  indicator: BufferGeometry;
  pick: BufferGeometry;
}

/** Shared by both pods: they are identical in shape. */
function createGeometries(): PodGeometries {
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
