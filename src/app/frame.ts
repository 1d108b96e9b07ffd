import type { App } from './startup';

/** One processed frame, in its fixed order: every reader of the water height runs after the level is set. */
export function runFrame(app: App, _step: number, time: number, _raw: number): void {
  const { state, stage } = app;
  // 6. Light intensities from heat, disco lights from LIGHTS.
  stage.updateLights(state, time);
  // 18. Draw.
  stage.renderFrame(0);
}
