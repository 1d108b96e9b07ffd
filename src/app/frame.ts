import { nightDomeFadeTarget } from '../fx/nightDome';
import type { App } from './startup';

/** How much the jets and the bubbles each stir the water. */
const turbulence = (jets: number, bubbles: number): number => Math.min(1, 0.75 * jets + 0.25 * bubbles);

/** One processed frame, in its fixed order: every reader of the water height runs after the level is set. */
export function runFrame(app: App, step: number, time: number, raw: number): void {
  const { state, stage, water, nightDome } = app;
  // 1. Redraw the shadow map only when a prop moved.
  if (app.placer.consumeShadowDirty()) stage.renderer.shadowMap.needsUpdate = true;
  // 2. Water level from DRAIN.
  water.setLevel(state.drain);
  // 3. Water animation.
  water.update(time, turbulence(state.jets, state.bubbles), state.heat);
  // 4. Bubbles.
  app.bubbles.update(step, time, state, water.surfaceY, app.tub.jets);
  // 5. Steam.
  app.steam.update(step, time, state.heat, water.surfaceY);
  // 6. Light intensities from heat, disco lights from LIGHTS.
  stage.updateLights(state, time);
  // 7. Repeated victory bursts.
  app.victory.updateVictoryBursts(time);
  // 8. Ambience sound.
  app.sound.ambience(time, step, state.bubbles, state.jets);
  // 9. Joystick tilt.
  app.rig.update(step);
  // 10. Candles.
  app.candles.update(time, water.surfaceY, water.tubRadius);
  // 11. Puddle decal.
  app.puddleDecal.sync(app.room.puddles, time);
  // 12. Prop settling.
  app.placer.updateSupport(step, time);
  // 13. Night-dome fade from the zoom before this frame's camera update.
  const fade = nightDomeFadeTarget(app.quality.userLevel, app.cameraRig.currentZoom);
  // 14. Night dome and orbs, handed on to the water.
  nightDome.setFadeTarget(fade);
  nightDome.update(step, time);
  water.setOrbFade(fade);
  water.setOrbPositions(nightDome.orbPositions);
  // 15. Jet shadows ride just above the water.
  app.jetShadows.position.y = water.surfaceY + 0.012;
  // 16. Frame-rate watch, which may lower the profile from this frame's drawing on; a bench run may hold it.
  if (!app.bench.hold) app.quality.measureFrame(raw, time);
  // 17. What the keyboard and assistive technology are shown: the chosen prop's outline, the
  // console's slider values as the rig left them.
  app.keys.update();
  app.hud.touchConsole.followState();
  // 18. Camera.
  app.cameraRig.updateCamera(step);
  // 19. Draw.
  stage.renderFrame(app.quality.activeProfile);
}
