import {
  AdditiveBlending,
  BackSide,
  BufferAttribute,
  BufferGeometry,
  Group,
  Mesh,
  PointLight,
  Points,
  PointsMaterial,
  ShaderMaterial,
  SphereGeometry,
  Sprite,
  SpriteMaterial,
  Vector3,
  type Object3D,
} from 'three';
import { random } from '../app/random';
import type { QualityLevel } from '../render/quality';
import { makeGlowTexture } from '../render/textures';

export const SPARKLE_COUNT = 150;
export const ORB_COUNT = 3;
export const DOME_RADIUS = 18;
export const ORB_COLORS = [0xffd9a0, 0x9ad8ff, 0xff9fc4] as const;

const DOME_SEGMENTS_AROUND = 32;
const DOME_SEGMENTS_DOWN = 16;

/** Below this fade everything is hidden, so the effect costs nothing to draw. */
const SHOWN_ABOVE = 0.005;
/** Fraction of the gap to the target closed per second. */
const FADE_RATE = 2.5;
const ORB_FOLLOW_RATE = 1.5;

const SPARKLE_SIZE = 0.13;
const SPARKLE_COLOR = 0xfff0cf;
const SPARKLE_OPACITY = 0.5;
/** Sparkles spawn over a disc of this radius around the tub's axis. */
const SPARKLE_DISC = 9;
const SPARKLE_START_Y = 0.3;
const SPARKLE_START_SPAN = 10.5;
const SPARKLE_RESPAWN_Y = 10.5;
const SPARKLE_RESPAWN_SPAN = 1.2;
/** A sparkle sinking below this starts again at the top. */
const SPARKLE_FLOOR = 0.25;
const FALL_MIN = 0.25;
const FALL_SPREAD = 0.35;

const ORB_START_SCALE = 0.95;
const ORB_OPACITY_GAIN = 1.2;
const ORB_RANGE = 11;
const ORB_DECAY = 2;
/** Light intensity at full fade: 30, 40 and 50 candela. */
const ORB_INTENSITY_BASE = 30;
const ORB_INTENSITY_STEP = 10;
/** Each orb follows its own sparkle: 7, 68 and 129. */
const ORB_SPARKLE_FIRST = 7;
const ORB_SPARKLE_STRIDE = 61;

/** The camera's eased zoom factor over which the sky fades in; only the finest level shows it. */
const FADE_ZOOM_FROM = 1.15;
const FADE_ZOOM_TO = 1.38;
const FADE_LEVEL: QualityLevel = 'uhigh';

const TAU = Math.PI * 2;
const fract = (x: number): number => x - Math.floor(x);

/** 0 for x at or below a, 1 at or above b, the cubic ease between. */
function smoothstep(x: number, a: number, b: number): number {
  if (x <= a) return 0;
  if (x >= b) return 1;
  const u = (x - a) / (b - a);
  return u * u * (3 - 2 * u);
}

/** Whether the dome can show at all at this level: elsewhere its lit shaders are never needed. */
export function nightDomeCanShow(userLevel: QualityLevel): boolean {
  return userLevel === FADE_LEVEL;
}

/**
 * The fade target for this frame, handed both to the dome and to the water's orb glints.
 * @param currentZoom the camera's eased zoom factor (larger is farther out), before this frame's camera update
 */
export function nightDomeFadeTarget(userLevel: QualityLevel, currentZoom: number): number {
  return nightDomeCanShow(userLevel) ? smoothstep(currentZoom, FADE_ZOOM_FROM, FADE_ZOOM_TO) : 0;
}

/** One object holds every uniform the dome shader reads. */
function createDomeUniforms() {
  return { uFade: { value: 0 } };
}

const domeVertexShader = /* glsl */ `
varying vec3 vDir;

void main() {
  // The dome is centred on its origin, so the model-space position is the direction to the point.
  vDir = position;
  gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
}
`;

const domeFragmentShader = /* glsl */ `
uniform float uFade;

varying vec3 vDir;

void main() {
  float h = clamp(normalize(vDir).y, 0.0, 1.0);
  // Lighter at the horizon, darker at the zenith, with soft horizontal bands.
  vec3 colour = mix(vec3(0.05, 0.07, 0.11), vec3(0.015, 0.02, 0.05), pow(h, 0.7));
  colour += vec3(0.04, 0.05, 0.08) * (0.5 + 0.5 * sin(14.0 * h));
  // No fog or lighting of its own. The renderer's tone mapping and sRGB encoding follow, so the canvas
  // shows what the output pass makes of the post-processing picture; into a linear buffer they do nothing.
  gl_FragColor = vec4(colour, uFade * (0.22 + 0.4 * h));
  #include <tonemapping_fragment>
  #include <colorspace_fragment>
}
`;

/** Places sparkle i at a fresh random spot on the disc, at a height drawn from [y0, y0 + span). */
function placeOnDisc(pos: Float32Array, i: number, y0: number, span: number): void {
  const rho = Math.sqrt(random()) * SPARKLE_DISC;
  const theta = random() * TAU;
  pos[3 * i] = Math.cos(theta) * rho;
  pos[3 * i + 1] = y0 + random() * span;
  pos[3 * i + 2] = Math.sin(theta) * rho;
}

/**
 * The night sky over the room when the user zooms far out at the finest level: a dark banded
 * hemisphere, sparkles sinking like snow and three coloured orbs that drift among them, each
 * lighting the room. One fade value drives all of it; below a trace it is hidden.
 */
export class NightDome {
  /** Dome, sparkles and orb sprites; shown only while the fade is above a trace. */
  readonly group = new Group();
  readonly domeMat: ShaderMaterial;
  readonly pos = new Float32Array(SPARKLE_COUNT * 3);
  readonly seeds = new Float32Array(SPARKLE_COUNT);
  readonly points: Points<BufferGeometry, PointsMaterial>;
  readonly ptsMat: PointsMaterial;
  readonly orbPositions: readonly Vector3[];
  readonly orbSprites: readonly Sprite[];
  /**
   * Outside `group`, shown and hidden with it. The renderer compiles the number of lights into
   * every lit shader, so hidden they cost the room's shaders nothing; the stage builds the lit
   * shaders with them ahead (`Stage.keepLightsCompiled`) wherever the dome can show.
   */
  readonly orbLights: readonly PointLight[];
  fade = 0;
  fadeTarget = 0;
  private readonly uniforms = createDomeUniforms();
  private readonly positionAttribute: BufferAttribute;

  constructor(scene: Object3D) {
    this.domeMat = new ShaderMaterial({
      uniforms: this.uniforms,
      vertexShader: domeVertexShader,
      fragmentShader: domeFragmentShader,
      side: BackSide,
      transparent: true,
      depthWrite: false,
      fog: false,
    });
    const domeGeometry = new SphereGeometry(DOME_RADIUS, DOME_SEGMENTS_AROUND, DOME_SEGMENTS_DOWN, 0, TAU, 0, Math.PI / 2);
    this.group.add(new Mesh(domeGeometry, this.domeMat));

    for (let i = 0; i < SPARKLE_COUNT; i++) {
      placeOnDisc(this.pos, i, SPARKLE_START_Y, SPARKLE_START_SPAN);
      this.seeds[i] = random() * TAU;
    }
    const geometry = new BufferGeometry();
    this.positionAttribute = new BufferAttribute(this.pos, 3);
    geometry.setAttribute('position', this.positionAttribute);
    this.ptsMat = new PointsMaterial({
      size: SPARKLE_SIZE,
      sizeAttenuation: true,
      map: makeGlowTexture(),
      color: SPARKLE_COLOR,
      transparent: true,
      opacity: 0,
      blending: AdditiveBlending,
      depthWrite: false,
    });
    this.points = new Points(geometry, this.ptsMat);
    // The sparkles wander out of whatever bounds their start positions had.
    this.points.frustumCulled = false;
    this.group.add(this.points);

    const orbTexture = makeGlowTexture();
    const orbPositions: Vector3[] = [];
    const orbSprites: Sprite[] = [];
    const orbLights: PointLight[] = [];
    for (let i = 0; i < ORB_COUNT; i++) {
      const position = new Vector3((i - 1) * 2.2, 4.5 + 1.6 * i, -1.2);
      const sprite = new Sprite(
        new SpriteMaterial({
          map: orbTexture,
          color: ORB_COLORS[i],
          transparent: true,
          opacity: 0,
          blending: AdditiveBlending,
          depthWrite: false,
        }),
      );
      sprite.position.copy(position);
      sprite.scale.setScalar(ORB_START_SCALE);
      const light = new PointLight(ORB_COLORS[i], 0, ORB_RANGE, ORB_DECAY);
      light.position.copy(position);
      light.visible = false;
      orbPositions.push(position);
      orbSprites.push(sprite);
      orbLights.push(light);
      this.group.add(sprite);
    }
    this.orbPositions = orbPositions;
    this.orbSprites = orbSprites;
    this.orbLights = orbLights;

    this.group.visible = false;
    scene.add(this.group);
    scene.add(...orbLights);
  }

  setFadeTarget(f: number): void {
    this.fadeTarget = f;
  }

  /**
   * @param dt frame step in seconds
   * @param time clock seconds, for the sideways drift
   */
  update(dt: number, time: number): void {
    // Judged on the fade before this step, so showing and hiding lag the fade by one frame.
    const shown = this.fade > SHOWN_ABOVE;
    this.group.visible = shown;
    const fade = this.fade + (this.fadeTarget - this.fade) * Math.min(1, FADE_RATE * dt);
    this.fade = fade;

    this.uniforms.uFade.value = fade;
    this.ptsMat.opacity = SPARKLE_OPACITY * fade;
    const spriteOpacity = Math.min(1, ORB_OPACITY_GAIN * fade);
    for (let i = 0; i < ORB_COUNT; i++) {
      this.orbSprites[i].material.opacity = spriteOpacity;
      // A hidden dome lights nothing and leaves the room's shaders without its lights.
      this.orbLights[i].visible = shown;
      this.orbLights[i].intensity = shown ? (ORB_INTENSITY_BASE + ORB_INTENSITY_STEP * i) * fade : 0;
    }

    const pos = this.pos;
    const sink = dt * (0.5 + 0.7 * fade);
    for (let i = 0; i < SPARKLE_COUNT; i++) {
      const s = this.seeds[i];
      const v = FALL_MIN + fract(s) * FALL_SPREAD;
      const y = pos[3 * i + 1] - v * sink;
      pos[3 * i + 1] = y;
      pos[3 * i] = pos[3 * i] + Math.sin(0.5 * time + s) * dt * 0.12;
      pos[3 * i + 2] = pos[3 * i + 2] + Math.cos(0.4 * time + 1.7 * s) * dt * 0.1;
      if (y < SPARKLE_FLOOR) placeOnDisc(pos, i, SPARKLE_RESPAWN_Y, SPARKLE_RESPAWN_SPAN);
    }
    this.positionAttribute.needsUpdate = true;

    const follow = Math.min(1, ORB_FOLLOW_RATE * dt);
    for (let i = 0; i < ORB_COUNT; i++) {
      const j = (ORB_SPARKLE_FIRST + ORB_SPARKLE_STRIDE * i) % SPARKLE_COUNT;
      const orb = this.orbPositions[i];
      orb.x += (pos[3 * j] - orb.x) * follow;
      orb.y += (pos[3 * j + 1] - orb.y) * follow;
      orb.z += (pos[3 * j + 2] - orb.z) * follow;
      const sprite = this.orbSprites[i];
      sprite.position.copy(orb);
      sprite.scale.setScalar((0.5 + 0.25 * (i % 2)) * (0.4 + 0.6 * fade));
      this.orbLights[i].position.copy(orb);
    }
  }
}
