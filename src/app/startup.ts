import { FrameClock, FrameLoop } from './frameLoop';
import { createSimState, type SimState } from './state';
import { Stage } from '../render/stage';

/** Everything start-up builds, handed to the frame loop and the test hooks. */
export interface App {
  state: SimState;
  launchTime: number;
  stage: Stage;
  loop: FrameLoop;
}

/** The frame order lives in ./frame; start-up passes it in so that the two read as separate lists. */
export type FrameRunner = (app: App, step: number, time: number, raw: number) => void;

/**
 * Builds the whole program once, top to bottom. Returns null when no WebGL context can be
 * created: then nothing else is built and the page keeps its static overlay.
 */
export function startSoakwell(runFrame: FrameRunner): App | null {
  // 1. The shared state record.
  const state = createSimState();
  // 3. The soak time counts from here.
  const launchTime = performance.now() / 1000;
  // 4. Renderer, scene, camera, environment, post-processing and fixed lights.
  let stage: Stage;
  try {
    stage = new Stage(document.getElementById('stage')!);
  } catch {
    return null;
  }
  stage.camera.position.set(1.3, 5.7, 7.2);
  stage.camera.lookAt(0.2, 0.5, 0);

  // 21. The frame clock, not running until the first callback.
  const clock = new FrameClock();
  const app: App = { state, launchTime, stage, loop: undefined as unknown as FrameLoop };
  app.loop = new FrameLoop((step, time, raw) => runFrame(app, step, time, raw), clock);

  // 20. Window resize.
  window.addEventListener('resize', () => {
    stage.resize();
    stage.camera.updateProjectionMatrix();
  });

  // 23. Hand the frame callback to the renderer's animation loop.
  stage.renderer.setAnimationLoop(app.loop.onAnimationFrame);
  return app;
}
