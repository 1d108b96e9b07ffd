import { FrontSide, Mesh, RingGeometry, ShaderMaterial, Vector3, type Vector3Like } from 'three';
import { tagsOf } from '../scene/tags';

/** The small hole in the middle keeps the ring from having a degenerate centre fan. */
const INNER_RADIUS = 0.02;
const FINE_SEGMENTS = { angular: 72, radial: 18 };
const COARSE_SEGMENTS = { angular: 48, radial: 12 };

/** Fraction of the remaining gap closed per rendered frame, so the water lags the controls a little. */
const EASE_PER_FRAME = 0.06;
const START_HEAT = 0.5;

const WATER_RENDER_ORDER = 1;
const ORB_COUNT = 3;

/** One object holds every uniform the water shader reads. */
function createWaterUniforms() {
  return {
    uTime: { value: 0 },
    uTurb: { value: 0 },
    uHeat: { value: START_HEAT },
    uOrbPos: { value: Array.from({ length: ORB_COUNT }, () => new Vector3()) },
    uOrbFade: { value: 0 },
  };
}

export type WaterUniforms = ReturnType<typeof createWaterUniforms>;

const waterVertexShader = /* glsl */ `
uniform float uTime;
uniform float uTurb;

varying vec3 vNormal;
varying vec3 vView;
varying vec2 vUv;
varying vec3 vWorld;

// The clock times the present speed factor, not an accumulated phase.
float wave(float x, float z) {
  float s = uTime * (0.7 + 0.9 * uTurb);
  float a = 0.012 + 0.03 * uTurb;
  return a * (0.5 * sin(1.1 * x + 1.6 * s)
    + 0.45 * sin(1.4 * z - 1.3 * s)
    + 0.4 * sin(0.8 * x + 1.2 * z + 1.1 * s)
    + (0.1 + 0.3 * uTurb) * sin(2.3 * x - 1.9 * z + 2.0 * s));
}

void main() {
  const float eps = 0.07;
  float h0 = wave(position.x, position.z);
  float hx = wave(position.x + eps, position.z);
  float hz = wave(position.x, position.z + eps);

  vec3 lifted = vec3(position.x, h0, position.z);
  // The mesh is never turned or scaled, so the forward-difference normal is already a world normal.
  vNormal = normalize(vec3(-(hx - h0) / eps, 1.0, -(hz - h0) / eps));
  vUv = uv;
  vec4 world = modelMatrix * vec4(lifted, 1.0);
  vWorld = world.xyz;
  vView = cameraPosition - vWorld;
  gl_Position = projectionMatrix * viewMatrix * world;
}
`;

const waterFragmentShader = /* glsl */ `
uniform float uTime;
uniform float uTurb;
uniform float uHeat;
uniform vec3 uOrbPos[${ORB_COUNT}];
uniform float uOrbFade;

varying vec3 vNormal;
varying vec3 vView;
varying vec2 vUv;
varying vec3 vWorld;

void main() {
  vec3 n = normalize(vNormal);
  vec3 v = normalize(vView);
  vec3 lightDir = normalize(vec3(0.35, 0.85, 0.4));
  vec3 warmDir = normalize(vec3(-0.72, 0.32, -0.5));
  float T = uTime;

  float fresnel = pow(1.0 - max(dot(v, n), 0.0), 3.0);
  float d = clamp(length(vWorld.xz) / 2.0, 0.0, 1.0);

  // Two drifting ripple patterns bend the normal used for the highlights.
  vec2 p = 3.1 * vWorld.xz + vec2(0.03 * T, 0.01 * T);
  vec2 q = 4.6 * vWorld.xz + vec2(-0.02 * T, 0.025 * T);
  float r1 = sin(7.0 * p.x + 1.6 * sin(5.0 * p.y)) * cos(6.0 * p.y + 1.6 * sin(4.0 * p.x));
  float r2 = sin(8.0 * q.x + 1.6 * sin(6.0 * q.y)) * cos(7.0 * q.y + 1.6 * sin(5.0 * q.x));
  vec3 rn = normalize(n + 0.28 * vec3(r1, 0.0, r2));

  vec3 deep = mix(vec3(0.10, 0.52, 0.64), vec3(0.04, 0.60, 0.58), uHeat);
  vec3 shallow = mix(vec3(0.62, 0.88, 0.92), vec3(0.52, 0.90, 0.86), uHeat);
  vec3 colour = mix(deep, shallow, clamp(0.08 + 0.45 * d + 0.35 * fresnel, 0.0, 0.9));

  colour += vec3(0.78, 0.9, 0.94) * 0.22 * fresnel;

  float spec = pow(max(dot(reflect(-lightDir, rn), v), 0.0), 140.0);
  colour += min(spec * (0.4 + 0.6 * uTurb), 0.3) * vec3(1.0, 0.95, 0.85);

  vec3 H = normalize(warmDir + v);
  float w = dot(rn, H);
  float warmBase = 0.45 * pow(max(w, 0.0), 120.0);
  float glint = w >= 0.985 ? 1.8 * pow(max(w, 0.0), 200.0) : 0.0;
  colour += (warmBase + glint) * vec3(1.0, 0.69, 0.4);

  float k = sin(61.0 * vUv.x + 2.2 * sin(47.0 * vUv.y) + 2.6 * T)
    * sin(53.0 * vUv.y + 2.0 * sin(41.0 * vUv.x) - 2.1 * T);
  colour += vec3(smoothstep(0.8, 0.98, k) * uTurb * 0.08);

  float m = sin(0.9 * vWorld.x + 0.35 * T) * sin(0.7 * vWorld.z - 0.28 * T);
  colour += vec3(0.9, 0.97, 1.0) * 0.07 * smoothstep(0.55, 1.0, m);

  colour = mix(colour, vec3(0.97, 0.985, 0.985), 0.6 * smoothstep(0.3, 1.0, uHeat));

  if (uOrbFade > 0.001) {
    vec3 orbColour[${ORB_COUNT}];
    orbColour[0] = vec3(1.0, 0.85, 0.65);
    orbColour[1] = vec3(0.6, 0.85, 1.0);
    orbColour[2] = vec3(1.0, 0.7, 0.85);
    for (int i = 0; i < ${ORB_COUNT}; i++) {
      vec3 o = uOrbPos[i] - vWorld;
      float dist = length(o);
      vec3 L = o / max(dist, 0.001);
      vec3 Hi = normalize(L + v);
      // The smooth wave normal, not the rippled one, so the glints stay round.
      float nh = max(dot(n, Hi), 0.0);
      float att = 1.0 / (1.0 + 0.06 * dist * dist);
      colour += orbColour[i] * (3.0 * pow(nh, 90.0) + 0.12 * pow(nh, 8.0)) * att * uOrbFade;
    }
  }

  // Left unclamped. The renderer's tone mapping and sRGB encoding follow, so the canvas shows what the
  // output pass makes of the post-processing picture; drawn into a linear buffer both chunks do nothing.
  gl_FragColor = vec4(colour, 0.93);
  #include <tonemapping_fragment>
  #include <colorspace_fragment>
}
`;

/** A flat ring lying face up at y = 0, its planar texture mapping carried through the turn. */
function buildWaterRing(radius: number, low: boolean): RingGeometry {
  const segments = low ? COARSE_SEGMENTS : FINE_SEGMENTS;
  const ring = new RingGeometry(INNER_RADIUS, radius, segments.angular, segments.radial);
  ring.rotateX(-Math.PI / 2);
  return ring;
}

/**
 * The animated water in the tub. Its mean height is the water level the rest of the
 * program reads; the waves are drawn by the shader only.
 */
export class WaterSurface {
  readonly mesh: Mesh<RingGeometry, ShaderMaterial>;
  readonly material: ShaderMaterial;

  private readonly radius: number;
  private readonly baseY: number;
  private readonly depth: number;
  private readonly uniforms: WaterUniforms;
  private lodLow = false;
  private turb = 0;
  private heat = START_HEAT;

  constructor(radius: number, baseY: number, depth: number) {
    this.radius = radius;
    this.baseY = baseY;
    this.depth = depth;
    this.uniforms = createWaterUniforms();
    this.material = new ShaderMaterial({
      uniforms: this.uniforms,
      vertexShader: waterVertexShader,
      fragmentShader: waterFragmentShader,
      transparent: true,
      depthWrite: false,
      depthTest: true,
      side: FrontSide,
      fog: false,
    });
    this.mesh = new Mesh(buildWaterRing(radius, false), this.material);
    this.mesh.renderOrder = WATER_RENDER_ORDER;
    this.mesh.castShadow = false;
    this.mesh.receiveShadow = false;
    tagsOf(this.mesh).isWaterSurface = true;
    // The tub starts full, so anything placed before the first frame already sees the right level.
    this.setLevel(1);
  }

  /** The mean water level, without waves. */
  get surfaceY(): number {
    return this.mesh.position.y;
  }

  get tubRadius(): number {
    return this.radius;
  }

  /** 0 empties the tub to the base height, 1 fills it. */
  setLevel(drain: number): void {
    this.mesh.position.y = this.baseY + drain * this.depth;
  }

  /**
   * Called once per rendered frame: the easing is a fixed fraction per call, so how fast the
   * water follows the controls depends on the frame rate.
   */
  update(time: number, turbulence: number, heat: number): void {
    this.turb += (turbulence - this.turb) * EASE_PER_FRAME;
    this.heat += (heat - this.heat) * EASE_PER_FRAME;
    this.uniforms.uTime.value = time;
    this.uniforms.uTurb.value = this.turb;
    this.uniforms.uHeat.value = this.heat;
  }

  /** Copies the night-dome orbs' world positions, in order. */
  setOrbPositions(points: readonly Vector3Like[]): void {
    const slots = this.uniforms.uOrbPos.value;
    for (let i = 0; i < ORB_COUNT && i < points.length; i++) slots[i].copy(points[i]);
  }

  setOrbFade(fade: number): void {
    this.uniforms.uOrbFade.value = fade;
  }

  /** Swaps to the coarse ring for the lowest quality profile, freeing the ring it replaces. */
  setLOD(low: boolean): void {
    if (low === this.lodLow) return;
    this.lodLow = low;
    const previous = this.mesh.geometry;
    this.mesh.geometry = buildWaterRing(this.radius, low);
    previous.dispose();
  }
}
