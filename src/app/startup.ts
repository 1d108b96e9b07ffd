import type { Group } from 'three';
import type { BenchSwitches } from './benchMarks';
import { FrameClock, FrameLoop } from './frameLoop';
import { buildShadersAhead, nextPaint } from './loadingSteps';
import { createPropPlacer } from './placement';
import { createSimState, type SimState } from './state';
import { SoundEngine } from '../audio/soundEngine';
import { BubbleSystem } from '../fx/bubbles';
import { NightDome, nightDomeCanShow } from '../fx/nightDome';
import { SteamSystem } from '../fx/steam';
import { WaterSurface } from '../fx/water';
import { CameraRig } from '../input/cameraRig';
import { ControlRig } from '../input/controlRig';
import { KeyView } from '../input/keyView';
import { PointerRouter } from '../input/pointerRouter';
import type { PropPlacer } from '../input/propPlacer';
import { browserQualityPlatform, Quality, startPixelRatio } from '../render/quality';
import { Stage, webGlMissing } from '../render/stage';
import { buildCandles, type CandleSet } from '../scene/candles';
import { buildMirrorWall, makePendingSwan, type MirrorWall } from '../scene/mirrorWall';
import { PuddleDecal } from '../scene/puddleDecal';
import { buildRoom, type RoomModel } from '../scene/room';
import { buildJetShadows, buildTub, TUB_RADIUS, WATER_BASE_Y, WATER_DEPTH, WATER_RADIUS, type TubModel } from '../scene/tub';
import { Hud, markStoredQuality, openOverlayToInput, toggleMute } from '../ui/hud';
import { type LoadingState, SETUP_STEPS } from '../ui/loading';
import { swanMenu } from '../ui/swanMenu';
import { Victory } from '../ui/victory';

/** Everything start-up builds, handed to the frame loop and the test hooks. */
export interface App {
  state: SimState;
  sound: SoundEngine;
  launchTime: number;
  stage: Stage;
  tub: TubModel;
  water: WaterSurface;
  jetShadows: Group;
  bubbles: BubbleSystem;
  steam: SteamSystem;
  rig: ControlRig;
  candles: CandleSet;
  mirrorWall: MirrorWall;
  room: RoomModel;
  puddleDecal: PuddleDecal;
  nightDome: NightDome;
  placer: PropPlacer;
  cameraRig: CameraRig;
  router: PointerRouter;
  keys: KeyView;
  victory: Victory;
  hud: Hud;
  quality: Quality;
  loop: FrameLoop;
  bench: BenchSwitches;
}

/** The frame order lives in ./frame; start-up passes it in so that the two read as separate lists. */
export type FrameRunner = (app: App, step: number, time: number, raw: number) => void;

/** Bursts start just above the tub's inner floor. */
const BURST_FLOOR_Y = 0.16;

/**
 * Builds the whole program once, top to bottom, letting the page paint between the heavy pieces so
 * that the window shows the overlay and the loading card's progress all along. Resolves with null
 * when no WebGL context can be created: then nothing else is built and the page keeps its static
 * overlay. Any other failure rejects with its cause.
 */
export async function startSoakwell(runFrame: FrameRunner, loading: LoadingState, bench: BenchSwitches): Promise<App | null> {
  // The overlay and the loading card are the page's own; the chip marks the stored level, and the
  // page paints all of it before anything heavy runs.
  markStoredQuality();
  await nextPaint();
  // Each step's name is painted before its work starts, so the card changes at least once a step.
  const showStep = async (text: string): Promise<void> => {
    loading.setupStep(text);
    await nextPaint();
  };

  // 1. The shared state record.
  const state = createSimState();
  // 2. The sound engine, silent until its first resume.
  const sound = new SoundEngine();
  // 3. The soak time counts from here.
  const launchTime = performance.now() / 1000;
  // 4. Renderer, scene, camera, environment, post-processing and fixed lights; the canvas is made
  // at the size the stored level will give it.
  const qualityPlatform = browserQualityPlatform();
  let stage: Stage;
  try {
    stage = new Stage(document.getElementById('stage')!, startPixelRatio(qualityPlatform));
  } catch (error) {
    // Only a browser without WebGL gets its own message; any other fault is the program's, and throws on.
    if (webGlMissing()) return null;
    throw error;
  }
  const { scene } = stage;
  await showStep(SETUP_STEPS.lighting);
  stage.prefilterEnvironment();
  await showStep(SETUP_STEPS.tub);

  // 5. Tub.
  const tub = buildTub();
  scene.add(tub.group);
  // 6. Water.
  const water = new WaterSurface(WATER_RADIUS, WATER_BASE_Y, WATER_DEPTH);
  water.mesh.renderOrder = 1;
  scene.add(water.mesh);
  // 7. Jet shadows.
  const jetShadows = buildJetShadows(tub.jets);
  scene.add(jetShadows);
  // 8. Bubbles, each pop counted.
  const bubbles = new BubbleSystem(BURST_FLOOR_Y);
  bubbles.onPopped(() => {
    state.bubblesPopped += 1;
  });
  scene.add(bubbles.mesh);
  // 9. Steam.
  const steam = new SteamSystem(TUB_RADIUS - 0.3);
  steam.addTo(scene);
  await showStep(SETUP_STEPS.furnishing);
  // 10. Control rig.
  const rig = new ControlRig(state, sound);
  scene.add(rig.group);
  // 11. Candles and duck.
  const candles = buildCandles(scene, { batched: stage.batchesRepeatedParts });
  // 12. Mirror wall.
  const mirrorWall = buildMirrorWall(scene, { batched: stage.batchesRepeatedParts });
  // 13. Room.
  const room = buildRoom(scene);
  // 14. Puddle decal.
  const puddleDecal = new PuddleDecal(scene, room.puddleParams);
  // 15. Night dome.
  const nightDome = new NightDome(scene);
  // The room is built; the page paints before the rest.
  await showStep(SETUP_STEPS.props);

  // 16. Prop placer over every movable prop, with what they rest on.
  const placer = createPropPlacer({ room, tub, water, candles, rig, mirrorWall }, stage.camera);

  // 17. Camera rig, then the framing for the window's orientation.
  const cameraRig = new CameraRig(stage.camera, stage.lights.hemiLight, { rig, placer });
  // The desktop's reduced-motion setting (GTK's gtk-enable-animations on WebKitGTK) stops the fling.
  const reducedMotion = window.matchMedia?.('(prefers-reduced-motion: reduce)');
  cameraRig.reducedMotion = () => reducedMotion?.matches ?? false;
  cameraRig.applyFraming();

  // 21 (early). The frame loop with its clock, made before the quality levels that set its frame cap;
  // the clock starts at the first callback, so making it early changes nothing.
  const loop = new FrameLoop((step, time, raw) => runFrame(app, step, time, raw), new FrameClock());
  const quality = new Quality({ stage, loop, water, bubbles, candles, mirrorWall }, qualityPlatform);
  // The night dome shows only when the user zooms far out at the finest level. Where it can, its
  // shaders are built ahead of that, and the orbs' lights, which stay out of the room's shaders until
  // the dome shows, have the shaders with them built after the first frame; elsewhere neither is built.
  const domeCanShow = (): boolean => nightDomeCanShow(quality.userLevel);
  stage.keepCompiled(nightDome.group, domeCanShow);
  stage.keepLightsCompiled(nightDome.orbLights, domeCanShow);

  // 18. Input handlers on the canvas.
  const router = new PointerRouter(stage.renderer.domElement, cameraRig, sound, {
    rig,
    props: placer,
    mirror: mirrorWall,
    towels: mirrorWall,
    quality,
    swanMenu,
  });
  router.install();

  // 19. The overlay with its touch console and the victory result.
  const victory = new Victory(state, sound, bubbles, water, tub.innerCenter, () => loop.time);
  const hud = new Hud(state, launchTime, sound, {
    onVictory: victory.onVictory,
    onToggleMute: () => toggleMute(sound),
    onSetQuality: quality.onSetQuality,
    onMakeSwan: () => makePendingSwan(mirrorWall, router),
  });
  router.targets.console = hud;

  // The 3D view from the keyboard: orbit, zoom, and the props chosen, moved and laid down by keys.
  const keys = new KeyView(
    stage.renderer.domElement,
    cameraRig,
    placer,
    {
      towelStacks: mirrorWall.towelStacks,
      openSwanMenu: (index, x, y) => {
        router.pendingTowel = index;
        swanMenu.show(x, y);
      },
      openConsole: hud.openConsole,
      cycleQuality: () => {
        quality.cycleQualityLevel();
        return quality.userLevel;
      },
      resume: () => sound.resume(),
    },
    document.getElementById('viewAnnounce') ?? { textContent: '' },
    scene,
  );
  keys.install();

  // 20. Window resize; a resize while the room was being built is caught up at once.
  const onResize = (): void => {
    stage.resize();
    cameraRig.applyFraming();
  };
  window.addEventListener('resize', onResize);
  if (!stage.fitsWindow()) onResize();

  const app: App = {
    state, sound, launchTime, stage, tub, water, jetShadows, bubbles, steam, rig, candles, mirrorWall,
    room, puddleDecal, nightDome, placer, cameraRig, router, keys, victory, hud, quality, loop, bench,
  };

  // 22. The stored quality level.
  quality.start();

  // Every shader program the first frame draws with, for the applied profile, built in pieces with
  // the page painting between them and the loading card counting them. The first piece draws the
  // shadow map with the props where they stand now; a prop moved after it (the window turned to
  // portrait meanwhile) has the first frame draw it again.
  placer.consumeShadowDirty();
  await buildShadersAhead(() => stage.planShadersAhead(quality.activeProfile), loading, stage.context);

  // 23. Hand the frame callback to the renderer's animation loop.
  stage.renderer.setAnimationLoop(loop.onAnimationFrame);
  // Everything a press can reach is built: the overlay takes presses from here on.
  openOverlayToInput();
  return app;
}
