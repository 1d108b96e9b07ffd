import {
  ACESFilmicToneMapping,
  AmbientLight,
  Color,
  DirectionalLight,
  Fog,
  HemisphereLight,
  LinearSRGBColorSpace,
  type Object3D,
  PCFShadowMap,
  PerspectiveCamera,
  PMREMGenerator,
  PointLight,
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

/** What every picture is made with: renderer, scene, camera, post-processing chain and the fixed lights. */
export class Stage {
  readonly renderer: WebGLRenderer;
  readonly scene = new Scene();
  readonly camera: PerspectiveCamera;
  readonly composer: EffectComposer;
  readonly bloomPass: UnrealBloomPass;
  readonly fxaaPass: ShaderPass;
  readonly lights: FixedLights;
  /** Objects hidden most of the time whose shaders are built ahead; see `keepCompiled`. */
  private readonly standby: Object3D[] = [];
  /** The drawing path and shadow switch their shaders were last built for; null before the first build. */
  private standbyDirect: boolean | null = null;
  private standbyShadows = false;

  /** Throws when no WebGL context can be created. */
  constructor(host: HTMLElement) {
    const width = window.innerWidth;
    const height = window.innerHeight;

    this.renderer = new WebGLRenderer({ antialias: true, powerPreference: 'high-performance' });
    const renderer = this.renderer;
    renderer.setPixelRatio(1);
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

    this.scene.background = new Color(BACKGROUND);
    this.scene.fog = new Fog(BACKGROUND, FOG_NEAR, FOG_FAR);

    this.camera = new PerspectiveCamera(FOV_LANDSCAPE, width / height, 0.1, 60);

    this.prefilterEnvironment();
    this.scene.environmentIntensity = ENVIRONMENT_INTENSITY;
    // A restored context comes back empty: the prefiltered map, the on-demand shadow map and the
    // shaders built ahead exist only on the GPU, so they are made again (three.js restores the rest).
    renderer.domElement.addEventListener('webglcontextrestored', () => {
      this.prefilterEnvironment();
      renderer.shadowMap.needsUpdate = true;
      this.standbyDirect = null;
    });

    this.composer = new EffectComposer(renderer);
    this.composer.addPass(new RenderPass(this.scene, this.camera));
    this.bloomPass = new UnrealBloomPass(new Vector2(width, height), BLOOM.strength, BLOOM.radius, BLOOM.threshold);
    this.composer.addPass(this.bloomPass);
    this.fxaaPass = new ShaderPass(FXAAShader);
    this.composer.addPass(this.fxaaPass);
    this.composer.addPass(new OutputPass());
    this.updateFxaaResolution();

    this.lights = createFixedLights(this.scene);
  }

  private prefilterEnvironment(): void {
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
   * drawn now, so the frame in which it first shows does not stall on compiling them.
   */
  keepCompiled(object: Object3D): void {
    this.standby.push(object);
    this.standbyDirect = null;
  }

  /** The cheapest profile draws straight to the multisampled canvas; every other one goes through the chain. */
  renderFrame(activeProfile: number): void {
    const direct = activeProfile === DIRECT_PROFILE;
    this.compileStandby(direct);
    if (direct) {
      this.renderer.render(this.scene, this.camera);
    } else {
      this.composer.render();
    }
  }

  /**
   * A shader depends on the shadow switch and on its target: the chain's buffers are linear and leave
   * tone mapping to the output pass, the canvas is not. The real mirror's target is linear too, so it
   * shares the chain's shaders; only at UHIGH lowered to the direct path (a machine too slow for it)
   * does the dome's first showing in the mirror still build one.
   */
  private compileStandby(direct: boolean): void {
    const renderer = this.renderer;
    const shadows = renderer.shadowMap.enabled;
    if (this.standbyDirect === direct && this.standbyShadows === shadows) return;
    this.standbyDirect = direct;
    this.standbyShadows = shadows;
    const previous = renderer.getRenderTarget();
    renderer.setRenderTarget(direct ? null : this.composer.readBuffer);
    // The scene is the target: its lights, fog and environment are what the shaders are built with.
    for (const object of this.standby) renderer.compile(object, this.camera, this.scene);
    renderer.setRenderTarget(previous);
  }
}
