import { ShaderChunk } from 'three';
import { installPointLightLoop, LIGHTS_CHUNK } from '../render/pointLightLoop';
import { type ProfileNumber, qualityLine } from '../render/quality';
import { POD_POSES, type PodPose } from '../scene/controlPods';
import { RANDOM_VERDICTS } from '../ui/victory';
import { seededRandom, setRandom, type RandomSource } from './random';
import type { SimState } from './state';
import type { App } from './startup';

/** What the test build exposes as `window.soakwellTest`: stepped frames instead of a free-running loop. */
export interface SoakwellTest {
  pause(): void;
  resume(): void;
  /** Runs that many animation callbacks through the frame loop with the given raw delta, drawing included. */
  step(frames: number, rawDeltaSeconds: number): void;
  state: SimState;
  /** Draw calls and triangles of the last stepped frame, all passes together; shader programs built so far. */
  info(): { calls: number; triangles: number; programs: number };
  setRandom(source: RandomSource): void;
  /** The seeded generator in place of the product's, so that a run repeats exactly. */
  seedRandom(seed: number): void;
  app: App;
  /** The product's own tables, so that tests compare with them rather than with copies. */
  tables: SoakwellTables;
}

export interface SoakwellTables {
  /** The line logged when each profile is applied, with this page's profiles (its pixel ratio). */
  qualityLines: Record<ProfileNumber, string>;
  /** The verdicts the result card picks from when no rule holds, in order. */
  randomVerdicts: readonly string[];
  /** three.js's lights chunk with the GPU's point-light loop (the one that skips lights out of reach). */
  skippingLightsChunk: string;
  /** Where the control pods stand in either layout, left pod first. */
  podPoses: Record<'landscape' | 'portrait', readonly [PodPose, PodPose]>;
}

declare global {
  interface Window {
    soakwellTest?: SoakwellTest;
  }
}

export function installTestHooks(app: App): void {
  const { renderer } = app.stage;
  // The composer draws several passes a frame; counted by hand, info() covers the whole stepped frame.
  renderer.info.autoReset = false;
  window.soakwellTest = {
    pause: () => renderer.setAnimationLoop(null),
    resume: () => renderer.setAnimationLoop(app.loop.onAnimationFrame),
    step(frames, rawDeltaSeconds) {
      for (let i = 0; i < frames; i++) {
        renderer.info.reset();
        app.loop.tick(rawDeltaSeconds);
      }
    },
    state: app.state,
    info: () => ({
      calls: renderer.info.render.calls,
      triangles: renderer.info.render.triangles,
      programs: renderer.info.programs?.length ?? 0,
    }),
    setRandom,
    seedRandom: (seed) => setRandom(seededRandom(seed)),
    app,
    tables: {
      qualityLines: profileLines(app),
      randomVerdicts: RANDOM_VERDICTS,
      skippingLightsChunk: skippingLightsChunk(),
      podPoses: POD_POSES,
    },
  };
}

function skippingLightsChunk(): string {
  const chunks = { [LIGHTS_CHUNK]: (ShaderChunk as unknown as Record<string, string>)[LIGHTS_CHUNK]! };
  installPointLightLoop(chunks, true);
  return chunks[LIGHTS_CHUNK]!;
}

function profileLines(app: App): Record<ProfileNumber, string> {
  const { profiles } = app.quality;
  return { 0: qualityLine(0, profiles[0]), 2: qualityLine(2, profiles[2]), 3: qualityLine(3, profiles[3]) };
}
