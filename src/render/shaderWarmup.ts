import { type Material, MeshPhysicalMaterial, type Object3D, type PerspectiveCamera, type Scene, ShaderMaterial, Vector4, type WebGLRenderTarget, type WebGLRenderer } from 'three';
import type { EffectComposer } from 'three/addons/postprocessing/EffectComposer.js';
import type { RenderPass } from 'three/addons/postprocessing/RenderPass.js';
import type { ContextWatch } from './contextWatch';
import { materialsOf } from './materials';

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

/** What the warm-up draws with: the stage's renderer, scene, camera and post-processing chain. */
export interface WarmupTarget {
  readonly renderer: WebGLRenderer;
  readonly scene: Scene;
  readonly camera: PerspectiveCamera;
  readonly composer: EffectComposer;
  /** The chain's scene pass, switched off while the passes after it are drawn ahead. */
  readonly renderPass: RenderPass;
  readonly context: ContextWatch;
}

/**
 * Builds shader programs before they are needed: every program of the first frame in pieces
 * (`plan`), and those of objects and lights hidden most of the time whenever they may show, so that
 * no frame stalls on compiling.
 */
export class ShaderWarmup {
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
  private readonly renderer: WebGLRenderer;
  private readonly scene: Scene;
  private readonly camera: PerspectiveCamera;
  private readonly composer: EffectComposer;
  private readonly renderPass: RenderPass;
  private readonly context: ContextWatch;

  constructor(target: WarmupTarget) {
    this.renderer = target.renderer;
    this.scene = target.scene;
    this.camera = target.camera;
    this.composer = target.composer;
    this.renderPass = target.renderPass;
    this.context = target.context;
  }

  /** A restored context comes back without any program: everything built ahead is built again. */
  forgetBuilt(): void {
    this.standbyBuiltFor = null;
    this.standbyLitFor = null;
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

  /** Before each frame: builds what the standby objects and lights need for the way it is drawn. */
  beforeFrame(direct: boolean): void {
    this.compileStandby(direct);
    this.planStandbyLights(direct);
  }

  /**
   * The pieces that build every shader program the next frame draws with, for the given drawing path
   * and the current shadow switch: the shadow pass first (the scene's shaders are then built sampling the
   * real shadow map), one piece per group of materials that share a program, then the
   * post-processing chain. Run in order, each to its end, before that frame.
   */
  plan(direct: boolean): ShaderPiece[] {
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
    // A material a batch shares with plain meshes draws with two programs, one for each.
    (object as { isBatchedMesh?: boolean }).isBatchedMesh === true,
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
