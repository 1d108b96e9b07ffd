/**
 * The floor of the shell benches: the least a three.js page costs in this shell. One lit cube, drawn
 * with the product's renderer options on a canvas the size of the window, so that a figure of the
 * product measured beside this one shows what the room itself costs.
 */
import {
  ACESFilmicToneMapping,
  AmbientLight,
  BoxGeometry,
  Color,
  DirectionalLight,
  Mesh,
  MeshStandardMaterial,
  PerspectiveCamera,
  Scene,
  SRGBColorSpace,
  WebGLRenderer,
} from 'three';

const BACKGROUND = 0x0d1117;
const EXPOSURE = 1.12;
const FOV = 42;
const SPIN = 0.7; // radians per second about each of two axes, so that every drawn frame differs
const FIRST_FRAME_MARK = '[SOAKWELL] mark first frame';

const renderer = new WebGLRenderer({ antialias: true, powerPreference: 'high-performance' });
renderer.setPixelRatio(Math.min(window.devicePixelRatio, 2));
renderer.setSize(window.innerWidth, window.innerHeight);
renderer.toneMapping = ACESFilmicToneMapping;
renderer.toneMappingExposure = EXPOSURE;
renderer.outputColorSpace = SRGBColorSpace;
document.body.appendChild(renderer.domElement);

const scene = new Scene();
scene.background = new Color(BACKGROUND);
const camera = new PerspectiveCamera(FOV, window.innerWidth / window.innerHeight, 0.1, 60);
camera.position.set(0, 1.2, 4);
camera.lookAt(0, 0, 0);

const cube = new Mesh(new BoxGeometry(1.4, 1.4, 1.4), new MeshStandardMaterial({ color: 0xd9a441, roughness: 0.45 }));
scene.add(cube);
const keyLight = new DirectionalLight(0xffd9a8, 2.4);
keyLight.position.set(3.5, 6.5, 4.5);
scene.add(keyLight, new AmbientLight(0x39415a, 1.15));

window.addEventListener('resize', () => {
  camera.aspect = window.innerWidth / window.innerHeight;
  camera.updateProjectionMatrix();
  renderer.setSize(window.innerWidth, window.innerHeight);
});

let drawn = 0;
renderer.setAnimationLoop((time: number) => {
  // The callback after the first drawn frame comes once that frame has been presented.
  if (drawn === 1) console.debug(FIRST_FRAME_MARK);
  cube.rotation.set((time / 1000) * SPIN, (time / 1000) * SPIN, 0);
  renderer.render(scene, camera);
  drawn += 1;
});
