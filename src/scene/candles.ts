import {
  AdditiveBlending,
  ConeGeometry,
  CylinderGeometry,
  Group,
  Mesh,
  MeshBasicMaterial,
  MeshStandardMaterial,
  PointLight,
  SphereGeometry,
  Sprite,
  SpriteMaterial,
  Vector3,
  type Object3D,
} from 'three';
import { random } from '../app/random';
import { drawAsBatch } from './batchedCopies';
import { mergeStaticMeshes } from './mergeStatic';
import { tagsOf } from './tags';
import { makeFlameTexture } from '../render/textures';

/**
 * Eleven candles that light the room, and the yellow duck. Every frame the candle set puts out
 * flames that end up under water, relights dark candles from a burning neighbour and lets the
 * flames flicker with their lights following.
 */

export interface CandleSpec {
  foot: [number, number, number];
  /** Body radius and height, metres. */
  r: number;
  h: number;
  /** The point light's intensity at a flicker of 1. */
  light: number;
}

// Two on bench 1, two on the right pod's top, one on the floor, six on the mirror wall's shelves.
export const CANDLES: readonly CandleSpec[] = [
  { foot: [-4.42, 0.34, -1.95], r: 0.05, h: 0.16, light: 2.2 },
  { foot: [-4.2, 0.34, -1.78], r: 0.065, h: 0.1, light: 0.9 },
  { foot: [3.3, 1.12, 0.98], r: 0.055, h: 0.14, light: 1.6 },
  { foot: [3.46, 1.12, 1.3], r: 0.07, h: 0.09, light: 1.4 },
  { foot: [3.06, 0.02, 1.72], r: 0.04, h: 0.19, light: 1.2 },
  { foot: [-4.1, 0.655, -6.32], r: 0.045, h: 0.13, light: 1.1 },
  { foot: [-3.35, 0.655, -6.2], r: 0.05, h: 0.11, light: 1 },
  { foot: [3.35, 0.655, -6.32], r: 0.045, h: 0.12, light: 1 },
  { foot: [4.1, 0.655, -6.2], r: 0.05, h: 0.14, light: 1.1 },
  { foot: [-4.1, 1.435, -6.32], r: 0.04, h: 0.11, light: 0.9 },
  { foot: [4.1, 1.435, -6.2], r: 0.045, h: 0.12, light: 0.9 },
];

const WAX = 0xe6d9c4;
const WAX_TOP = 0xf2e8d6;
const BODY_SEGMENTS = 20;
const BODY_FLARE = 1.06;
const TOP = { radius: 0.8, height: 0.012 } as const;
const FLAME_WIDTH = 0.11;
const FLAME_HEIGHT = 0.16;
/** Sprite centre above the body's top. */
const FLAME_LIFT = 0.075;
const FLAME_RENDER_ORDER = 3;
const HIT_RADIUS = 0.2;
const LIGHT = { colour: 0xffa050, distance: 5, decay: 2, heightShare: 0.8 } as const;

/** A flame goes out inside a circle this much narrower than the water disc ... */
const SUBMERGE_INSET = 0.05;
/** ... and more than this below the surface. */
const SUBMERGE_DEPTH = 0.01;
/** A dark flame relights from a burning one strictly nearer than this. */
const RELIGHT_DISTANCE = 1.1;
/** Boundaries are compared with this slack so that exactly-on-the-line cases don't hinge on rounding. */
const BOUNDARY_EPS = 1e-9;
const LIGHT_LEVEL = { share: 0.35, floor: 0.75 } as const;

const DUCK_POSITION: [number, number, number] = [4.5, 1.53, -6.28];
const DUCK_YELLOW = 0xffd21f;
const DUCK_BEAK = 0xff8c00;
const DUCK_EYE = 0x101010;

export interface FlameRecord {
  sprite: Sprite;
  /** Vertical scale at a flicker of 1: 0.16 × the glow scale. */
  base: number;
  /** The sprite's resting height in its candle group. */
  baseY: number;
  seed: number;
  lit: boolean;
  light: PointLight;
}

export interface CandleSet {
  /** The eleven candles in list order, then the duck. */
  movables: Object3D[];
  candles: Group[];
  /** One per candle, in list order. */
  flames: FlameRecord[];
  update(t: number, surfaceY?: number, tubRadius?: number): void;
  setGlowScale(scale: number): void;
}

function buildDuck(): Group {
  const yellow = new MeshStandardMaterial({ color: DUCK_YELLOW, roughness: 0.4 });
  const beakMaterial = new MeshStandardMaterial({ color: DUCK_BEAK, roughness: 0.5 });
  const eyeMaterial = new MeshStandardMaterial({ color: DUCK_EYE, roughness: 0.3 });

  const duck = new Group();
  duck.name = 'duck';
  const body = new Mesh(new SphereGeometry(0.12, 20, 16), yellow);
  body.scale.set(1.15, 0.9, 1);
  const head = new Mesh(new SphereGeometry(0.075, 16, 12), yellow);
  head.position.set(0, 0.115, 0.085);
  const beak = new Mesh(new ConeGeometry(0.032, 0.07, 10), beakMaterial);
  beak.position.set(0, 0.1, 0.17);
  beak.rotation.x = Math.PI / 2;
  const tail = new Mesh(new ConeGeometry(0.05, 0.1, 8), yellow);
  tail.position.set(0, 0.03, -0.12);
  tail.rotation.x = -Math.PI / 2.6;
  const eyeGeometry = new SphereGeometry(0.014, 8, 8);
  const leftEye = new Mesh(eyeGeometry, eyeMaterial);
  leftEye.position.set(0.045, 0.15, 0.11);
  const rightEye = new Mesh(eyeGeometry, eyeMaterial);
  rightEye.position.set(-0.045, 0.15, 0.11);
  duck.add(body, head, beak, tail, leftEye, rightEye);

  mergeStaticMeshes(duck);
  duck.position.set(...DUCK_POSITION);
  tagsOf(duck).floats = true;
  return duck;
}

/**
 * @param batched draw each kind of part once for all the candles (a GPU's choice: one draw each instead
 * of eleven); a software renderer draws them one by one, since a batch's programs cost it more to
 * build than its draws save
 */
export function buildCandles(scene: Object3D, { batched = true }: { batched?: boolean } = {}): CandleSet {
  const wax = new MeshStandardMaterial({ color: WAX, roughness: 0.55 });
  const waxTop = new MeshStandardMaterial({ color: WAX_TOP, roughness: 0.5 });
  const flameTexture = makeFlameTexture();
  // Enlarges the pick target; hit by rays (which ignore a material's visibility), never drawn.
  const hitMaterial = new MeshBasicMaterial({ colorWrite: false, depthWrite: false, visible: false });
  const hitGeometry = new SphereGeometry(HIT_RADIUS, 8, 8);

  const candles: Group[] = [];
  const flames: FlameRecord[] = [];
  const bodies: Mesh[] = [];
  const tops: Mesh[] = [];
  CANDLES.forEach((spec, i) => {
    const { r, h } = spec;
    const group = new Group();
    group.name = `candle${i + 1}`;

    const body = new Mesh(new CylinderGeometry(r, BODY_FLARE * r, h, BODY_SEGMENTS), wax);
    body.position.y = h / 2;
    body.castShadow = true;

    const top = new Mesh(new CylinderGeometry(TOP.radius * r, TOP.radius * r, TOP.height, BODY_SEGMENTS), waxTop);
    top.position.y = h + TOP.height / 2;

    const sprite = new Sprite(
      new SpriteMaterial({ map: flameTexture, transparent: true, blending: AdditiveBlending, depthWrite: false }),
    );
    sprite.scale.set(FLAME_WIDTH, FLAME_HEIGHT, 1);
    sprite.position.y = h + FLAME_LIFT;
    sprite.renderOrder = FLAME_RENDER_ORDER;

    const hit = new Mesh(hitGeometry, hitMaterial);
    hit.position.y = h / 2;
    tagsOf(hit).noPlace = true;
    tagsOf(hit).hitProxy = true;

    const light = new PointLight(LIGHT.colour, spec.light, LIGHT.distance, LIGHT.decay);
    light.position.y = LIGHT.heightShare * h;
    light.castShadow = false;
    light.userData.base = spec.light;

    group.add(body, top, sprite, hit, light);
    bodies.push(body);
    tops.push(top);
    group.position.set(...spec.foot);
    const tags = tagsOf(group);
    tags.candleTop = h;
    tags.baseOffset = 0;
    scene.add(group);

    candles.push(group);
    flames.push({ sprite, base: FLAME_HEIGHT, baseY: h + FLAME_LIFT, seed: random() * 100, lit: true, light });
  });

  const duck = buildDuck();
  scene.add(duck);
  // Each kind of part drawn once for all eleven candles; made after the duck, whose id feeds its bobbing.
  if (batched) {
    drawAsBatch(bodies, wax, scene);
    drawAsBatch(tops, waxTop, scene);
    const flameLook = new MeshBasicMaterial({ map: flameTexture, transparent: true, blending: AdditiveBlending, depthWrite: false });
    drawAsBatch(
      flames.map((flame) => flame.sprite),
      flameLook,
      scene,
      { faceCamera: true },
    );
  }

  const flamePositions = flames.map(() => new Vector3());

  function submerged(p: Vector3, surfaceY: number, tubRadius: number): boolean {
    return (
      Math.sqrt(p.x * p.x + p.z * p.z) < tubRadius - SUBMERGE_INSET - BOUNDARY_EPS && p.y < surfaceY - SUBMERGE_DEPTH - BOUNDARY_EPS
    );
  }

  function update(t: number, surfaceY = -Infinity, tubRadius = 0): void {
    for (let i = 0; i < flames.length; i++) flames[i].sprite.getWorldPosition(flamePositions[i]);

    for (let i = 0; i < flames.length; i++) {
      if (flames[i].lit && submerged(flamePositions[i], surfaceY, tubRadius)) flames[i].lit = false;
    }

    // In list order, so a flame relit here already lights the ones after it in the same pass.
    const reachSq = (RELIGHT_DISTANCE - BOUNDARY_EPS) ** 2;
    for (let i = 0; i < flames.length; i++) {
      const flame = flames[i];
      if (flame.lit || submerged(flamePositions[i], surfaceY, tubRadius)) continue;
      for (let j = 0; j < flames.length; j++) {
        if (j !== i && flames[j].lit && flamePositions[i].distanceToSquared(flamePositions[j]) < reachSq) {
          flame.lit = true;
          break;
        }
      }
    }

    let sum = 0;
    for (const flame of flames) {
      flame.sprite.visible = flame.lit;
      if (!flame.lit) {
        flame.light.intensity = 0;
        continue;
      }
      const flicker = 1 + 0.14 * Math.sin(11 * t + flame.seed) + 0.09 * Math.sin(23 * t + 2 * flame.seed);
      flame.sprite.scale.set(FLAME_WIDTH * flicker, flame.base * flicker, 1);
      flame.sprite.position.y = flame.baseY + 0.0015 * Math.sin(13 * t + flame.seed);
      sum += flicker;
    }

    const level = (sum / Math.max(1, flames.length)) * LIGHT_LEVEL.share + LIGHT_LEVEL.floor;
    for (const flame of flames) {
      if (flame.lit) flame.light.intensity = (flame.light.userData.base as number) * level;
    }
  }

  function setGlowScale(scale: number): void {
    for (const flame of flames) flame.base = FLAME_HEIGHT * scale;
  }

  return { movables: [...candles, duck], candles, flames, update, setGlowScale };
}
