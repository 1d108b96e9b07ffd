import { AmbientLight, DirectionalLight, HemisphereLight, LinearSRGBColorSpace, PointLight, type Scene } from 'three';
import type { SimState } from '../app/state';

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
