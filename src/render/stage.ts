import {
  ACESFilmicToneMapping,
  AmbientLight,
  Color,
  DirectionalLight,
  Fog,
  HemisphereLight,
  LinearSRGBColorSpace,
  type Material,
  MeshPhysicalMaterial,
  type Object3D,
  PCFShadowMap,
  PerspectiveCamera,
  PMREMGenerator,
  PointLight,
  Scene,
  ShaderMaterial,
  SRGBColorSpace,
  Vector2,
  Vector4,
  type WebGLRenderTarget,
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
import { materialsOf } from './materials';
import { installPointLightLoop } from './pointLightLoop';

const BACKGROUND = 0x0d1117;
const FOG_NEAR = 9;
const FOG_FAR = 22;
const EXPOSURE = 1.12;
const ENVIRONMENT_SIGMA = 0.04;
const ENVIRONMENT_INTENSITY = 0.22;
const FOV_LANDSCAPE = 42;
const BLOOM = { strength: 0.22, radius: 0.65, threshold: 0.9 };
/** The profile that draws straight to the canvas, bypassing the whole post-processing chain. */
export const DIRECT_PROFILE = 3;
/** Drawing ahead of the first frame touches this many pixels of its target: enough to build and run every shader. */
const AHEAD_PIXELS = 1;
/** Metres below the floor where the camera looks away while the shadow map is drawn ahead. */
const LOOK_AWAY_DEPTH = 1000;
/**
 * The longest wait, in ms, for an idle moment to build the next piece of the standby lights' shaders: a
 * page drawing in software every moment may have none.
 */
const IDLE_TIMEOUT_MS = 500;

/**
 * One piece of building the shaders ahead of the first frame: `compile` builds the programs of a few
 * materials (in the background where the engine compiles in parallel), `draw` then draws with them
 * once into a single pixel, so that the engine's own first-use work is done too.
 */
export interface ShaderPiece {
  compile(): Promise<unknown>;
  draw(): void;
}

/** The room's fixed lights, by name; `updateLights` drives some of them every processed frame. */
export interface FixedLights {
  keyLight: DirectionalLight;
  overheadLight: PointLight;
  warmLight: PointLight;
  blueLight: PointLight;
  rimLight: PointLight;
  ambientLight: AmbientLight;
  hemiLight: HemisphereLight;
  discoLightA: PointLight;
  discoLightB: PointLight;
}

/** Creates the fixed lights in their table order and adds them (and the key light's target) to the scene. */
export function createFixedLights(scene: Scene): FixedLights {
  const keyLight = new DirectionalLight(0xffd9a8, 2.4);
  keyLight.position.set(3.5, 6.5, 4.5);
  keyLight.target.position.set(0, 0, 0);
  keyLight.castShadow = true;
  keyLight.shadow.mapSize.set(1024, 1024);
  const shadowCamera = keyLight.shadow.camera;
  shadowCamera.left = -5;
  shadowCamera.right = 5;
  shadowCamera.top = 5;
  shadowCamera.bottom = -5;
  shadowCamera.near = 1;
  shadowCamera.far = 18;
  shadowCamera.updateProjectionMatrix();
  keyLight.shadow.normalBias = 0.03;
  keyLight.shadow.bias = -0.0004;

  const point = (color: number, intensity: number, range: number, x: number, y: number, z: number): PointLight => {
    const light = new PointLight(color, intensity, range, 2);
    light.position.set(x, y, z);
    return light;
  };

  const lights: FixedLights = {
    keyLight,
    overheadLight: point(0xffc080, 40, 0, 0.4, 4.4, 2.6),
    warmLight: point(0xff9a4d, 1.5, 9, -2.4, 1.3, 1.3),
    blueLight: point(0x5a7cff, 18, 0, -4, 2.4, 2.5),
    rimLight: point(0x89f0ff, 20, 0, 6, 3.6, -4.2),
    ambientLight: new AmbientLight(0x39415a, 1.15),
    hemiLight: new HemisphereLight(0x5a6a80, 0x2a1c10, 0),
    discoLightA: point(0xff4477, 0, 0, -2.6, 3.2, 0.5),
    discoLightB: point(0x44ffcc, 0, 0, 2.6, 3.2, -1.2),
  };
  scene.add(keyLight, keyLight.target);
  scene.add(lights.overheadLight, lights.warmLight, lights.blueLight, lights.rimLight);
  scene.add(lights.ambientLight, lights.hemiLight, lights.discoLightA, lights.discoLightB);
  return lights;
}

const fract = (x: number): number => x - Math.floor(x);

/** Heat dims the room's warm key lights; LIGHTS drives the two disco lights, which always stand 0.4 turns apart in hue. */
export function updateLights(lights: FixedLights, state: SimState, time: number): void {
  lights.overheadLight.intensity = 40 - 12 * state.heat;
  lights.keyLight.intensity = 2.4 - 0.5 * state.heat;
  lights.blueLight.intensity = 18 - 6 * state.heat;
  if (state.lights > 0.05) {
    const h = fract(time * 0.18 * (0.3 + state.lights));
    // The hue is used as linear RGB as it comes out, unlike the sRGB hex colours of the table.
    lights.discoLightA.color.setHSL(h, 0.85, 0.55, LinearSRGBColorSpace);
    lights.discoLightB.color.setHSL(fract(h + 0.4), 0.85, 0.55, LinearSRGBColorSpace);
    const pulse = 0.7 + 0.3 * Math.sin(time * 4 * state.lights);
    lights.discoLightA.intensity = state.lights * 60 * pulse;
    lights.discoLightB.intensity = state.lights * 55 * pulse;
  } else {
    lights.discoLightA.intensity = 0;
    lights.discoLightB.intensity = 0;
  }
}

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
  readonly fxaaPass: ShaderPass;
  readonly lights: FixedLights;
  /** The WebGL context's losses and restores. */
  readonly context: ContextWatch;
  /** Objects hidden most of the time whose shaders are built ahead; see `keepCompiled`. */
  private readonly standby: StandbyObject[] = [];
  /** The way of drawing their shaders were last built for; null before the first build. */
  private standbyBuiltFor: DrawingSetup | null = null;
  /** Lights hidden most of the time; see `keepLightsCompiled`. */
  private readonly standbyLights: Object3D[] = [];
  private standbyLightsWanted: () => boolean = () => false;
  /** The way of drawing the standby lights' shaders are built for; null while not wanted. */
  private standbyLitFor: DrawingSetup | null = null;
  /** One object per program still to build with the standby lights shown. */
  private standbyLitQueue: Object3D[] = [];
  private standbyLitScheduled = false;
  private readonly renderPass: RenderPass;

  /**
   * Throws when no WebGL context can be created (`webGlMissing` then tells so), and when three.js's
   * shaders no longer fit the point-light loop.
   * @param pixelRatio the ratio the quality levels will apply first, so that the canvas is sized once
   */
  constructor(host: HTMLElement, pixelRatio: number) {
    installPointLightLoop();
    const width = window.innerWidth;
    const height = window.innerHeight;

    this.renderer = new WebGLRenderer({ antialias: true, powerPreference: 'high-performance' });
    const renderer = this.renderer;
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
      this.standbyBuiltFor = null;
      this.standbyLitFor = null;
    });

    this.composer = new EffectComposer(renderer);
    this.renderPass = new RenderPass(this.scene, this.camera);
    this.composer.addPass(this.renderPass);
    this.bloomPass = new UnrealBloomPass(new Vector2(width, height), BLOOM.strength, BLOOM.radius, BLOOM.threshold);
    this.composer.addPass(this.bloomPass);
    this.fxaaPass = new ShaderPass(FXAAShader);
    this.composer.addPass(this.fxaaPass);
    this.composer.addPass(new OutputPass());
    this.updateFxaaResolution();

    this.lights = createFixedLights(this.scene);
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

  /**
   * Keeps the shaders of an object that stays hidden most of the time built for the way the scene is
   * drawn now, so the frame in which it first shows does not stall on compiling them; built only while
   * `wanted` says it may show (the frame after that changes builds them), so that where it never
   * shows its programs take neither start-up time nor memory.
   */
  keepCompiled(object: Object3D, wanted: () => boolean): void {
    this.standby.push({ object, wanted, built: false });
  }

  /**
   * Keeps lights out of every shader while they are hidden (the renderer builds the number of lights
   * into each lit program), yet has the programs with them shown built ahead, in idle moments after a
   * frame, whenever `wanted` says they may show: they then show without a stall. Where they never show,
   * those programs are not built at all. The lights' own `visible` stays their owner's.
   */
  keepLightsCompiled(lights: readonly Object3D[], wanted: () => boolean): void {
    this.standbyLights.push(...lights);
    this.standbyLightsWanted = wanted;
    this.standbyLitFor = null;
  }

  /** True once every lit program with the standby lights shown is built for the way the scene is drawn now. */
  get standbyLightsBuilt(): boolean {
    return this.standbyLitFor !== null && this.standbyLitQueue.length === 0;
  }

  /** The cheapest profile draws straight to the multisampled canvas; every other one goes through the chain. */
  renderFrame(activeProfile: number): void {
    // Nothing can be built or drawn until the context is back; its restore asks for every build again.
    if (this.context.lost) return;
    const direct = activeProfile === DIRECT_PROFILE;
    this.compileStandby(direct);
    this.planStandbyLights(direct);
    if (direct) {
      this.renderer.render(this.scene, this.camera);
    } else {
      this.composer.render();
    }
  }

  /**
   * The pieces that build every shader program the next frame draws with, for the given profile and
   * the current shadow switch: the shadow pass first (the scene's shaders are then built sampling the
   * real shadow map), one piece per group of materials that share a program, then the
   * post-processing chain. Run in order, each to its end, before that frame.
   */
  planShadersAhead(activeProfile: number): ShaderPiece[] {
    const direct = activeProfile === DIRECT_PROFILE;
    const drawn = new Set<Material>();
    const objects: Object3D[] = [];
    this.scene.traverseVisible((object) => {
      objects.push(object);
      for (const material of materialsOf(object)) drawn.add(material);
    });
    this.collectWantedStandby(objects);
    const groups = groupByProgram(objects);

    const pieces: ShaderPiece[] = [];
    const nothingToCompile = (): Promise<void> => Promise.resolve();
    if (this.renderer.shadowMap.enabled) pieces.push({ compile: nothingToCompile, draw: () => this.drawShadowsAhead(direct) });
    for (const group of groups.values()) {
      // Materials only of hidden standby objects are compiled, not drawn.
      const shown = [...group.materials].some((material) => drawn.has(material));
      pieces.push({
        compile: () => this.compileAhead(group.objects, direct),
        draw: () => (shown ? this.drawAhead(direct, drawn, group.materials) : undefined),
      });
    }
    if (!direct) pieces.push({ compile: nothingToCompile, draw: () => this.drawPostAhead() });
    return pieces;
  }

  /** Where the engine compiles in parallel the programs build in the background; elsewhere here and now. */
  private compileAhead(objects: readonly Object3D[], direct: boolean): Promise<unknown> {
    const renderer = this.renderer;
    const parallel = renderer.extensions.has('KHR_parallel_shader_compile');
    const pending: Promise<unknown>[] = [];
    this.atFrameTarget(direct, () => {
      for (const object of objects) {
        if (parallel) pending.push(renderer.compileAsync(object, this.camera, this.scene));
        else renderer.compile(object, this.camera, this.scene);
      }
    });
    return Promise.all(pending);
  }

  /**
   * Runs a build with the renderer aimed where frames draw, the canvas or the chain's read buffer
   * (a shader depends on its target), and aims it back where it was.
   */
  private atFrameTarget(direct: boolean, build: () => void): void {
    const renderer = this.renderer;
    const previous = renderer.getRenderTarget();
    renderer.setRenderTarget(direct ? null : this.composer.readBuffer);
    try {
      build();
    } finally {
      renderer.setRenderTarget(previous);
    }
  }

  /** Draws only the given materials' objects, into one pixel of the first frame's target; the shadow map stays as it is. */
  private drawAhead(direct: boolean, drawn: ReadonlySet<Material>, shown: ReadonlySet<Material>): void {
    const hidden: Material[] = [];
    for (const material of drawn) {
      if (material.visible && !shown.has(material)) {
        material.visible = false;
        hidden.push(material);
      }
    }
    const shadowMap = this.renderer.shadowMap;
    const shadowPending = shadowMap.needsUpdate;
    shadowMap.needsUpdate = false;
    try {
      this.drawScenePixel(direct, this.camera);
    } finally {
      shadowMap.needsUpdate = shadowPending;
      for (const material of hidden) material.visible = true;
    }
  }

  /**
   * Draws the shadow map alone, building its shaders: the camera looks away for it, so the scene
   * pass draws nothing. (A camera of its own would be one more object, and objects' ids feed the
   * floating props' bobbing.) The map is then current, and the first frame draws with it: only a
   * dragged prop redraws it, as in every later frame.
   */
  private drawShadowsAhead(direct: boolean): void {
    const { camera } = this;
    const position = camera.position.clone();
    const quaternion = camera.quaternion.clone();
    camera.position.set(0, -LOOK_AWAY_DEPTH, 0);
    camera.lookAt(0, -2 * LOOK_AWAY_DEPTH, 0);
    const shadowMap = this.renderer.shadowMap;
    shadowMap.needsUpdate = true;
    try {
      this.drawScenePixel(direct, camera);
    } finally {
      camera.position.copy(position);
      camera.quaternion.copy(quaternion);
      camera.updateMatrixWorld();
    }
  }

  /** Every enabled pass after the scene's, each into one pixel, the last one onto the canvas as in a frame. */
  private drawPostAhead(): void {
    const restore = [this.composer.renderTarget1, this.composer.renderTarget2].map((target) => limitToPixel(target));
    const screen = this.limitCanvasToPixel();
    this.renderPass.enabled = false;
    try {
      this.composer.render(0);
    } finally {
      this.renderPass.enabled = true;
      screen();
      for (const undo of restore) undo();
    }
  }

  /**
   * One pixel of the first frame's target: the chain's read buffer, which every frame clears, or the
   * canvas, which is hidden until the first frame, so nothing drawn ahead is ever seen.
   */
  private drawScenePixel(direct: boolean, camera: PerspectiveCamera): void {
    // The limit goes on before the target is aimed at: the renderer reads a target's viewport then.
    const restore = direct ? this.limitCanvasToPixel() : limitToPixel(this.composer.readBuffer);
    this.atFrameTarget(direct, () => {
      try {
        this.renderer.render(this.scene, camera);
      } finally {
        restore();
      }
    });
  }

  private limitCanvasToPixel(): () => void {
    const renderer = this.renderer;
    const scissor = renderer.getScissor(new Vector4());
    const test = renderer.getScissorTest();
    renderer.setScissor(0, 0, AHEAD_PIXELS, AHEAD_PIXELS);
    renderer.setScissorTest(true);
    return () => {
      renderer.setScissor(scissor);
      renderer.setScissorTest(test);
    };
  }

  /**
   * Queues the build of the standby lights' programs when the drawing path or shadow switch changed (a
   * shadow change lets go of every program), or drops it when they can no longer show.
   */
  private planStandbyLights(direct: boolean): void {
    if (this.standbyLights.length === 0 || !this.standbyLightsWanted()) {
      this.standbyLitFor = null;
      this.standbyLitQueue = [];
      return;
    }
    const shadows = this.renderer.shadowMap.enabled;
    if (isDrawnAs(this.standbyLitFor, direct, shadows)) return;
    this.standbyLitFor = { direct, shadows };
    // Lit materials, hidden ones too: an unlit material keeps the program it was first drawn with
    // whatever the lights, so a second one for it would only take memory. The standby objects' unlit
    // materials are not drawn yet: their first draw, with the lights shown, picks its program then.
    const objects: Object3D[] = [];
    this.scene.traverse((object) => {
      if (materialsOf(object).some(needsLights)) objects.push(object);
    });
    this.collectWantedStandby(objects);
    this.standbyLitQueue = [...groupByProgram(objects).values()].flatMap((group) => group.objects);
    this.scheduleStandbyLit();
  }

  private scheduleStandbyLit(): void {
    if (this.standbyLitScheduled || this.standbyLitQueue.length === 0) return;
    this.standbyLitScheduled = true;
    if (typeof requestIdleCallback === 'function') requestIdleCallback(this.buildStandbyLitPiece, { timeout: IDLE_TIMEOUT_MS });
    else setTimeout(this.buildStandbyLitPiece, 0);
  }

  /**
   * Builds up to one new program per idle moment (on a software renderer one can take a frame's time);
   * materials whose program another one already built cost next to nothing.
   */
  private readonly buildStandbyLitPiece = (): void => {
    this.standbyLitScheduled = false;
    const setup = this.standbyLitFor;
    // A lost context builds nothing; its restore plans the queue afresh.
    if (setup === null || this.context.lost) return;
    const renderer = this.renderer;
    const shown = this.standbyLights.map((light) => light.visible);
    for (const light of this.standbyLights) light.visible = true;
    try {
      this.atFrameTarget(setup.direct, () => {
        const programs = renderer.info.programs?.length ?? 0;
        while (this.standbyLitQueue.length > 0 && (renderer.info.programs?.length ?? 0) === programs) {
          renderer.compile(this.standbyLitQueue.shift()!, this.camera, this.scene);
        }
      });
    } finally {
      this.standbyLights.forEach((light, i) => (light.visible = shown[i]!));
    }
    this.scheduleStandbyLit();
  };

  /**
   * A shader depends on the shadow switch and on its target: the chain's buffers are linear and leave
   * tone mapping to the output pass, the canvas is not. The real mirror's target is linear too, so it
   * shares the chain's shaders; only at UHIGH lowered to the direct path (a machine too slow for it)
   * does the dome's first showing in the mirror still build one.
   */
  private compileStandby(direct: boolean): void {
    const renderer = this.renderer;
    const shadows = renderer.shadowMap.enabled;
    if (!isDrawnAs(this.standbyBuiltFor, direct, shadows)) {
      this.standbyBuiltFor = { direct, shadows };
      for (const entry of this.standby) entry.built = false;
    }
    for (const entry of this.standby) {
      if (entry.built || !entry.wanted()) continue;
      entry.built = true;
      // The scene is the target: its lights, fog and environment are what the shaders are built with.
      this.atFrameTarget(direct, () => renderer.compile(entry.object, this.camera, this.scene));
    }
  }

  /** Adds every object of the standby objects that may show now, hidden ones included. */
  private collectWantedStandby(objects: Object3D[]): void {
    for (const { object, wanted } of this.standby) {
      if (wanted()) object.traverse((child) => objects.push(child));
    }
  }
}

/** An object kept compiled while hidden (`keepCompiled`). */
interface StandbyObject {
  readonly object: Object3D;
  readonly wanted: () => boolean;
  /** Its shaders are built for `standbyBuiltFor`. */
  built: boolean;
}

/** What a scene shader is built for besides its material: the drawing path and the shadow switch. */
interface DrawingSetup {
  readonly direct: boolean;
  readonly shadows: boolean;
}

function isDrawnAs(setup: DrawingSetup | null, direct: boolean, shadows: boolean): boolean {
  return setup !== null && setup.direct === direct && setup.shadows === shadows;
}

/** The objects' materials grouped by the program they draw with, with one object per material to build it. */
function groupByProgram(objects: readonly Object3D[]): Map<string, { objects: Object3D[]; materials: Set<Material> }> {
  const groups = new Map<string, { objects: Object3D[]; materials: Set<Material> }>();
  for (const object of objects) {
    for (const material of materialsOf(object)) {
      const key = programKey(object, material);
      let group = groups.get(key);
      if (group === undefined) groups.set(key, (group = { objects: [], materials: new Set() }));
      // One object per material is enough to build its program; the draw then reaches every object.
      if (!group.materials.has(material)) group.objects.push(object);
      group.materials.add(material);
    }
  }
  return groups;
}

/** The materials whose programs the renderer builds with the scene's lights and switches when their number changes. */
function needsLights(material: Material): boolean {
  const m = material as Material & Partial<Record<'isMeshLambertMaterial' | 'isMeshToonMaterial' | 'isMeshPhongMaterial' | 'isMeshStandardMaterial' | 'isShadowMaterial' | 'isShaderMaterial' | 'lights', boolean>>;
  return (
    m.isMeshLambertMaterial === true ||
    m.isMeshToonMaterial === true ||
    m.isMeshPhongMaterial === true ||
    m.isMeshStandardMaterial === true ||
    m.isShadowMaterial === true ||
    (m.isShaderMaterial === true && m.lights === true)
  );
}

/**
 * What decides which program a material draws with, as far as the materials of this scene differ:
 * materials with one key share a program. A guess that splits or joins wrongly only makes the
 * pieces of the build ahead uneven; every piece's drawing builds whatever its compiling missed.
 */
function programKey(object: Object3D, material: Material): string {
  const textures = Object.entries(material)
    .filter(([, value]) => (value as { isTexture?: boolean } | null)?.isTexture === true)
    .map(([name]) => name)
    .sort();
  const shader = material instanceof ShaderMaterial ? [material.vertexShader, material.fragmentShader, JSON.stringify(material.defines)] : [];
  const physical =
    material instanceof MeshPhysicalMaterial
      ? [material.clearcoat > 0, material.transmission > 0, material.sheen > 0, material.iridescence > 0]
      : [];
  const { geometry } = object as { geometry?: { attributes: Record<string, unknown> } };
  const attributes = geometry?.attributes ?? {};
  const flags = material as Material & { fog?: boolean; sizeAttenuation?: boolean; flatShading?: boolean };
  return [
    material.type,
    material.customProgramCacheKey(),
    ...shader,
    ...textures,
    material.transparent,
    material.side,
    material.vertexColors,
    material.alphaTest > 0,
    material.toneMapped,
    flags.fog,
    flags.sizeAttenuation,
    flags.flatShading,
    (object as { isInstancedMesh?: boolean }).isInstancedMesh === true,
    'normal' in attributes,
    'tangent' in attributes,
    ...physical,
  ].join('|');
}

/** Limits a render target's drawing to one pixel; returns the undo. */
function limitToPixel(target: WebGLRenderTarget): () => void {
  const scissor = target.scissor.clone();
  const test = target.scissorTest;
  target.scissor.set(0, 0, AHEAD_PIXELS, AHEAD_PIXELS);
  target.scissorTest = true;
  return () => {
    target.scissor.copy(scissor);
    target.scissorTest = test;
  };
}
