/*
 * What the unit tests and the Node benches share in place of a DOM and of start-up: canvases
 * that paint nothing, and the room built as start-up builds it. No Vitest here: the benches
 * bundle this file too.
 */
import { PerspectiveCamera, Scene } from 'three';
import { createSimState } from '../../src/app/state';
import { WaterSurface } from '../../src/fx/water';
import { ControlRig } from '../../src/input/controlRig';
import type { CanvasFactory, Paint2D } from '../../src/render/textures';
import { buildCandles } from '../../src/scene/candles';
import { buildMirrorWall } from '../../src/scene/mirrorWall';
import { buildRoom } from '../../src/scene/room';
import { buildTub, WATER_BASE_Y, WATER_DEPTH, WATER_RADIUS } from '../../src/scene/tub';

/** A 2D context that accepts every call and draws nothing: no test or bench using it looks at pixels. */
const silentContext = new Proxy(
  {},
  { get: (_t, key) => (key === 'createRadialGradient' ? () => ({ addColorStop() {} }) : () => undefined), set: () => true },
) as Paint2D;

/** Canvases whose painters run to the end on a context that draws nothing. */
export const silentCanvas: CanvasFactory = (width, height) => ({ width, height, getContext: () => silentContext });

/** Canvases with no 2D context: the textures stay blank and no painter runs. */
export const blankCanvas: CanvasFactory = (width, height) => ({ width, height, getContext: () => null });

/**
 * The room with everything start-up puts in it, seen from the landscape camera, world matrices
 * up to date. The prop placer is left to the caller, which may want to time it.
 */
export function buildRoomScene() {
  const scene = new Scene();
  const camera = new PerspectiveCamera(42, 1280 / 800, 0.1, 200);
  camera.position.set(1.3, 5.7, 7.2);
  camera.lookAt(0.2, 0.5, 0);
  const tub = buildTub();
  scene.add(tub.group);
  const water = new WaterSurface(WATER_RADIUS, WATER_BASE_Y, WATER_DEPTH);
  scene.add(water.mesh);
  const rig = new ControlRig(createSimState(), { click() {} }, { width: 1280, height: 800 });
  scene.add(rig.group);
  const candles = buildCandles(scene);
  const mirrorWall = buildMirrorWall(scene);
  const room = buildRoom(scene);
  scene.updateMatrixWorld(true);
  return { scene, camera, handles: { room, tub, water, candles, rig, mirrorWall } };
}
