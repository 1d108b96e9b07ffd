import { Mesh, MeshStandardMaterial, PlaneGeometry, Vector4, type Object3D } from 'three';
import type { PuddleParams } from './room';

/**
 * One shiny, transparent plane over the floor whose shader paints every puddle as a soft wet
 * patch at its proxy's position. The patches slowly change shape (two harmonics turn) and
 * merge where their fields add up; the proxies themselves are never drawn.
 */

/** Slots in the shader's arrays; further puddles are neither drawn nor synced. */
export const MAX_PUDDLES = 8;

const DECAL_SIZE = { x: 15, z: 12 } as const;
const DECAL_Y = 0.008;
const DECAL_RENDER_ORDER = 1.2;
const DECAL_COLOUR = 0x51606e;

export interface PuddleUniforms {
  uPuddles: { value: Vector4[] };
  uWobbleA: { value: Vector4[] };
  uWobbleB: { value: Vector4[] };
  uCount: { value: number };
  uTime: { value: number };
}

const decalVertexPars = /* glsl */ `
varying vec3 vWPos;
`;

const decalVertexMain = /* glsl */ `
vWPos = (modelMatrix * vec4(transformed, 1.0)).xyz;
#include <project_vertex>
`;

const decalFragmentPars = /* glsl */ `
uniform vec4 uPuddles[${MAX_PUDDLES}];
uniform vec4 uWobbleA[${MAX_PUDDLES}];
uniform vec4 uWobbleB[${MAX_PUDDLES}];
uniform int uCount;
uniform float uTime;
varying vec3 vWPos;

// Summed wetness of all puddles at p (world x, z): 1 at a centre, 0 beyond 1.22 of its rim.
float puddleField(vec2 p) {
  float f = 0.0;
  for (int i = 0; i < ${MAX_PUDDLES}; i++) {
    if (i >= uCount) break;
    vec4 pd = uPuddles[i];
    vec3 a = uWobbleA[i].xyz;
    vec3 ph = uWobbleB[i].xyz;
    vec2 local = vec2((p.x - pd.x) / pd.w, p.y - pd.y);
    float d = length(local) / pd.z;
    // Same angle convention as the proxy's outline: from +x towards +z.
    float ang = atan(local.y, local.x);
    float k = 1.0 + a.x * sin(ang + ph.x + 0.12 * uTime)
                  + a.y * sin(2.0 * ang + ph.y - 0.07 * uTime)
                  + a.z * sin(3.0 * ang + ph.z);
    d = d / max(k, 0.2);
    f += 1.0 - clamp(d / 1.22, 0.0, 1.0);
  }
  return f;
}
`;

// Right at the start: most of the floor is dry, and a software renderer skips the whole lighting of a
// block of pixels all discarded, which the output chunk would have computed only to throw away.
const decalFragmentEarly = /* glsl */ `
#include <clipping_planes_fragment>
float puddleF = puddleField(vWPos.xz);
float puddleAlpha = smoothstep(0.3, 0.62, puddleF);
if (puddleAlpha < 0.004) discard;
`;

const decalFragmentOutput = /* glsl */ `
// Cool wet sheen: pale at the rim, deeper and bluer where the water stands thicker.
outgoingLight *= mix(vec3(0.85, 0.92, 1.0), vec3(0.6, 0.7, 0.82), clamp(0.8 * puddleF, 0.0, 1.0));
diffuseColor.a *= puddleAlpha * 0.85;
#include <opaque_fragment>
`;

/** The parts of three.js's shader record that the hook edits. */
export interface EditableShader {
  uniforms: Record<string, { value: unknown }>;
  vertexShader: string;
  fragmentShader: string;
}

function replaceOnce(source: string, anchor: string, replacement: string): string {
  if (!source.includes(anchor)) throw new Error(`puddle decal: shader anchor ${anchor} missing`);
  return source.replace(anchor, replacement);
}

export class PuddleDecal {
  readonly mesh: Mesh<PlaneGeometry, MeshStandardMaterial>;
  readonly material: MeshStandardMaterial;
  readonly uniforms: PuddleUniforms;

  constructor(scene: Object3D, params: readonly PuddleParams[]) {
    const slots = () => Array.from({ length: MAX_PUDDLES }, () => new Vector4());
    this.uniforms = {
      uPuddles: { value: slots() },
      uWobbleA: { value: slots() },
      uWobbleB: { value: slots() },
      uCount: { value: 0 },
      uTime: { value: 0 },
    };

    this.material = new MeshStandardMaterial({
      color: DECAL_COLOUR,
      roughness: 0.1,
      metalness: 0.35,
      envMapIntensity: 1.1,
      transparent: true,
      depthWrite: false,
      polygonOffset: true,
      polygonOffsetFactor: -2,
      polygonOffsetUnits: -4,
    });
    this.material.onBeforeCompile = (shader) => this.patchShader(shader);
    this.material.customProgramCacheKey = () => 'soakwell-puddle-decal';

    this.mesh = new Mesh(new PlaneGeometry(DECAL_SIZE.x, DECAL_SIZE.z), this.material);
    this.mesh.name = 'puddleDecal';
    this.mesh.rotation.x = -Math.PI / 2;
    this.mesh.position.y = DECAL_Y;
    this.mesh.renderOrder = DECAL_RENDER_ORDER;
    this.mesh.castShadow = false;
    this.mesh.receiveShadow = false;
    scene.add(this.mesh);

    this.setParams(params);
  }

  /** Shares the uniform records with the compiled program, so later writes reach the shader. */
  patchShader(shader: EditableShader): void {
    Object.assign(shader.uniforms, this.uniforms);
    shader.vertexShader = replaceOnce(shader.vertexShader, '#include <common>', `#include <common>\n${decalVertexPars}`);
    shader.vertexShader = replaceOnce(shader.vertexShader, '#include <project_vertex>', decalVertexMain);
    shader.fragmentShader = replaceOnce(
      shader.fragmentShader,
      '#include <common>',
      `#include <common>\n${decalFragmentPars}`,
    );
    shader.fragmentShader = replaceOnce(shader.fragmentShader, '#include <clipping_planes_fragment>', decalFragmentEarly);
    shader.fragmentShader = replaceOnce(shader.fragmentShader, '#include <opaque_fragment>', decalFragmentOutput);
  }

  setParams(params: readonly PuddleParams[]): void {
    // The shader's loop stops at its eight slots, whatever the count says.
    this.uniforms.uCount.value = params.length;
    for (let n = 0; n < Math.min(params.length, MAX_PUDDLES); n++) {
      const p = params[n];
      this.uniforms.uPuddles.value[n].set(p.cx, p.cz, p.radius, p.sx);
      this.uniforms.uWobbleA.value[n].set(p.a[0], p.a[1], p.a[2], 0);
      this.uniforms.uWobbleB.value[n].set(p.phase[0], p.phase[1], p.phase[2], 0);
    }
  }

  /** Every frame: the wet patches follow their (possibly dragged) proxies. */
  sync(puddles: readonly Object3D[], time: number): void {
    const slots = this.uniforms.uPuddles.value;
    const n = Math.min(puddles.length, MAX_PUDDLES);
    for (let i = 0; i < n; i++) {
      slots[i].x = puddles[i].position.x;
      slots[i].y = puddles[i].position.z;
    }
    this.uniforms.uTime.value = time;
  }
}
