import {
  ACESFilmicToneMapping,
  Color,
  Fog,
  type Object3D,
  PCFShadowMap,
  PerspectiveCamera,
  PMREMGenerator,
  Scene,
  SRGBColorSpace,
  Vector2,
  WebGLRenderer,
} from 'three';
import { EffectComposer } from 'three/addons/postprocessing/EffectComposer.js';
import { OutputPass } from 'three/addons/postprocessing/OutputPass.js';
import { RenderPass } from 'three/addons/postprocessing/RenderPass.js';
import { ShaderPass } from 'three/addons/postprocessing/ShaderPass.js';
import { UnrealBloomPass } from 'three/addons/postprocessing/UnrealBloomPass.js';
import { RoomEnvironment } from 'three/addons/environments/RoomEnvironment.js';
import { FXAAShader } from 'three/addons/shaders/FXAAShader.js';
import type { SimState } from '../app/state';
import { ContextWatch } from './contextWatch';
import { createFixedLights, type FixedLights, updateLights } from './fixedLights';
import { installPointLightLoop, softwareRenderer } from './pointLightLoop';
import { type ShaderPiece, ShaderWarmup } from './shaderWarmup';

const BACKGROUND = 0x0d1117;
const FOG_NEAR = 9;
const FOG_FAR = 22;
const EXPOSURE = 1.12;
const ENVIRONMENT_SIGMA = 0.04;
const ENVIRONMENT_INTENSITY = 0.22;
const FOV_LANDSCAPE = 42;
const BLOOM = { strength: 0.22, radius: 0.65, threshold: 0.9 };
const FXAA_MAIN = 'gl_FragColor = ApplyFXAA( tDiffuse, resolution.xy, vUv );';

/**
 * FXAA that ends as the output pass does, with the renderer's tone mapping and colour conversion
 * (three.js's own chunks, which it supplies to a material drawn onto the canvas): one full-screen pass
 * in place of two wherever FXAA runs. FXAA still sees the linear colours it saw before the output pass.
 */
function fxaaOutputShader(): typeof FXAAShader {
  if (!FXAAShader.fragmentShader.includes(FXAA_MAIN)) throw new Error('FXAA shader: three.js changed its main line');
  const fragmentShader = FXAAShader.fragmentShader.replace(
    FXAA_MAIN,
    `${FXAA_MAIN}\n\t\t\t#include <tonemapping_fragment>\n\t\t\t#include <colorspace_fragment>`,
  );
  return { ...FXAAShader, name: 'FXAAOutputShader', fragmentShader };
}
/** The profile that draws straight to the canvas, bypassing the whole post-processing chain. */
export const DIRECT_PROFILE = 3;

/**
 * Whether the browser gives a canvas no WebGL 2 context at all. Asked only once making the stage has
 * failed, to tell a browser without WebGL from a fault of the program's own.
 */
export function webGlMissing(doc: Document = document): boolean {
  return doc.createElement('canvas').getContext('webgl2') === null;
}

/** What every picture is made with: renderer, scene, camera, post-processing chain and the fixed lights. */
export class Stage {
  readonly renderer: WebGLRenderer;
  readonly scene = new Scene();
  readonly camera: PerspectiveCamera;
  readonly composer: EffectComposer;
  readonly bloomPass: UnrealBloomPass;
  /** FXAA with the output's tone mapping and colour conversion; the output pass runs only without it. */
  readonly fxaaPass: ShaderPass;
  /** Made when a level first draws the chain without FXAA (a display of pixel ratio 1.4 or more at profile 0). */
  private outputPass: OutputPass | null = null;
  readonly lights: FixedLights;
  /** Whether the lit shaders skip the point lights out of a fragment's reach: on a GPU, not in software. */
  readonly skipsUnreachedLights: boolean;
  /**
   * Whether the props' repeated parts (the candles', the shelf items') are drawn as batches: on a GPU,
   * where each draw costs; a software renderer spends more on building the batches' own programs (a
   * first start's second) than their draws save it.
   */
  readonly batchesRepeatedParts: boolean;
  /** The WebGL context's losses and restores. */
  readonly context: ContextWatch;
  /** Builds shader programs ahead: the first frame's, and those of what is hidden most of the time. */
  private readonly warmup: ShaderWarmup;
  private readonly renderPass: RenderPass;

  /**
   * Throws when no WebGL context can be created (`webGlMissing` then tells so), and when three.js's
   * shaders no longer fit the point-light loop.
   * @param pixelRatio the ratio the quality levels will apply first, so that the canvas is sized once
   */
  constructor(host: HTMLElement, pixelRatio: number) {
    const width = window.innerWidth;
    const height = window.innerHeight;

    this.renderer = new WebGLRenderer({ antialias: true, powerPreference: 'high-performance' });
    const renderer = this.renderer;
    // Before any shader is built: a program keeps the chunk it was built from.
    const gpu = !softwareRenderer(renderer.getContext(), location.search);
    this.skipsUnreachedLights = gpu;
    this.batchesRepeatedParts = gpu;
    installPointLightLoop(undefined, this.skipsUnreachedLights);
    renderer.setPixelRatio(pixelRatio);
    renderer.setSize(width, height);
    renderer.toneMapping = ACESFilmicToneMapping;
    renderer.toneMappingExposure = EXPOSURE;
    renderer.outputColorSpace = SRGBColorSpace;
    renderer.shadowMap.type = PCFShadowMap;
    renderer.shadowMap.autoUpdate = false;
    renderer.shadowMap.needsUpdate = true;
    renderer.shadowMap.enabled = false;
    host.appendChild(renderer.domElement);
    renderer.domElement.addEventListener('contextmenu', (event) => event.preventDefault());
    this.context = new ContextWatch(renderer.domElement, () => renderer.getContext().isContextLost());

    this.scene.background = new Color(BACKGROUND);
    this.scene.fog = new Fog(BACKGROUND, FOG_NEAR, FOG_FAR);

    this.camera = new PerspectiveCamera(FOV_LANDSCAPE, width / height, 0.1, 60);

    // The environment map is prefiltered by a separate call, so that start-up can paint in between.
    this.scene.environmentIntensity = ENVIRONMENT_INTENSITY;
    // A restored context comes back empty: the prefiltered map, the on-demand shadow map and the
    // shaders built ahead exist only on the GPU, so they are made again (three.js restores the rest).
    renderer.domElement.addEventListener('webglcontextrestored', () => {
      this.prefilterEnvironment();
      renderer.shadowMap.needsUpdate = true;
      this.warmup.forgetBuilt();
    });

    this.composer = new EffectComposer(renderer);
    this.renderPass = new RenderPass(this.scene, this.camera);
    this.composer.addPass(this.renderPass);
    this.bloomPass = new UnrealBloomPass(new Vector2(width, height), BLOOM.strength, BLOOM.radius, BLOOM.threshold);
    this.composer.addPass(this.bloomPass);
    this.fxaaPass = new ShaderPass(fxaaOutputShader());
    this.composer.addPass(this.fxaaPass);
    this.updateFxaaResolution();

    this.lights = createFixedLights(this.scene);
    const { scene, camera, composer, renderPass, context } = this;
    this.warmup = new ShaderWarmup({ renderer, scene, camera, composer, renderPass, context });
  }

  /** The room's reflections: start-up calls it once after the constructor, before anything is drawn. */
  prefilterEnvironment(): void {
    const pmrem = new PMREMGenerator(this.renderer);
    const room = new RoomEnvironment();
    this.scene.environment?.dispose();
    this.scene.environment = pmrem.fromScene(room, ENVIRONMENT_SIGMA).texture;
    // Only the prefiltered map is kept; the room drawn into it would hold its buffers for good.
    room.dispose();
    pmrem.dispose();
  }

  updateLights(state: SimState, time: number): void {
    updateLights(this.lights, state, time);
  }

  updateFxaaResolution(): void {
    const p = this.renderer.getPixelRatio();
    this.fxaaPass.material.uniforms['resolution']!.value.set(1 / (window.innerWidth * p), 1 / (window.innerHeight * p));
  }

  /** False after the window changed size without the resize steps having run. */
  fitsWindow(): boolean {
    const size = this.renderer.getSize(new Vector2());
    return size.x === window.innerWidth && size.y === window.innerHeight;
  }

  /** The first three resize steps; the caller finishes with the camera framing. */
  resize(): void {
    const width = window.innerWidth;
    const height = window.innerHeight;
    this.camera.aspect = width / height;
    this.renderer.setSize(width, height);
    // Resized even while the direct path is active, so a higher profile finds it ready.
    this.composer.setSize(width, height);
    this.updateFxaaResolution();
  }

  /** @see ShaderWarmup.keepCompiled */
  keepCompiled(object: Object3D, wanted: () => boolean): void {
    this.warmup.keepCompiled(object, wanted);
  }

  /** @see ShaderWarmup.keepLightsCompiled */
  keepLightsCompiled(lights: readonly Object3D[], wanted: () => boolean): void {
    this.warmup.keepLightsCompiled(lights, wanted);
  }

  /** True once every lit program with the standby lights shown is built for the way the scene is drawn now. */
  get standbyLightsBuilt(): boolean {
    return this.warmup.standbyLightsBuilt;
  }

  /** The cheapest profile draws straight to the multisampled canvas; every other one goes through the chain. */
  renderFrame(activeProfile: number): void {
    // Nothing can be built or drawn until the context is back; its restore asks for every build again.
    if (this.context.lost) return;
    const direct = activeProfile === DIRECT_PROFILE;
    if (!direct) this.outputPassUnlessFxaa();
    this.warmup.beforeFrame(direct);
    if (direct) {
      this.renderer.render(this.scene, this.camera);
    } else {
      this.composer.render();
    }
  }

  /** The FXAA pass is the last one where it runs; the quality levels switch it alone. */
  private outputPassUnlessFxaa(): void {
    const needed = !this.fxaaPass.enabled;
    if (needed && this.outputPass === null) {
      this.outputPass = new OutputPass();
      this.composer.addPass(this.outputPass);
    }
    if (this.outputPass !== null) this.outputPass.enabled = needed;
  }

  /**
   * The pieces that build every shader program the next frame draws with at the given profile: run
   * in order, each to its end, before that frame (see `ShaderWarmup.plan`).
   */
  planShadersAhead(activeProfile: number): ShaderPiece[] {
    if (activeProfile !== DIRECT_PROFILE) this.outputPassUnlessFxaa();
    return this.warmup.plan(activeProfile === DIRECT_PROFILE);
  }
}
