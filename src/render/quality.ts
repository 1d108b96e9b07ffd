import type { Object3D } from 'three';
import { materialsOf } from './materials';

/** The four levels the user chooses between; the name is also what is stored and shown. */
export type QualityLevel = 'low' | 'medium' | 'high' | 'uhigh';

/** Profiles are numbered 0, 2 and 3 (there is no 1); a larger number is cheaper. */
export type ProfileNumber = 0 | 2 | 3;

/** The downgrade imposed by the frame-rate watch: 0 for none. */
export type AutoLevel = 0 | 2 | 3;

export interface QualityProfile {
  /** Renderer pixel ratio. */
  readonly pr: number;
  readonly shadows: boolean;
  /** Multiplier of the bubble target count. */
  readonly bubbleScale: number;
  /** Frame cap in frames per second; 0 for none. */
  readonly maxFps: number;
  /** Multiplier of the radius of jet-spawned bubbles. */
  readonly sizeScale: number;
  /** Multiplier of the candle flames' glow height. */
  readonly glowScale: number;
}

export type QualityProfiles = Readonly<Record<ProfileNumber, QualityProfile>>;

/** The line logged each time a profile is applied (the shell passes it to standard output). */
export function qualityLine(n: ProfileNumber, p: QualityProfile): string {
  return `[SOAKWELL] quality level ${n} (pr ${p.pr}, shadows ${p.shadows}, bubbles x${p.bubbleScale})`;
}

export const QUALITY_STORAGE_KEY = 'soakwell.quality';
/**
 * Where an earlier build kept the frame-rate watch's downgrade. It is never read: one slow first window
 * (a hidden window, a busy machine, a first launch compiling shaders) would hold a capable machine at a
 * lower profile at every start. Storing a level removes it.
 */
export const OLD_DOWNGRADE_STORAGE_KEY = 'soakwell.quality.downgrade';

/** The order the mirror cycles through, wrapping from the last to the first. */
export const LEVEL_ORDER: readonly QualityLevel[] = ['low', 'medium', 'high', 'uhigh'];

/** `uhigh` draws like `high`; the real mirror and the night dome follow the level, not the profile. */
export const LEVEL_PROFILE: Readonly<Record<QualityLevel, ProfileNumber>> = {
  low: 3,
  medium: 2,
  high: 0,
  uhigh: 0,
};

const DEFAULT_LEVEL: QualityLevel = 'medium';
/** The cheapest profile: coarse geometry and no post-processing at all. */
const CHEAPEST_PROFILE: ProfileNumber = 3;
/** Profile 0 draws at the display's own pixel ratio, but no finer than this. */
const MAX_PIXEL_RATIO = 2;
/** At or above this pixel ratio edges are fine enough without FXAA. */
const FXAA_BELOW_PIXEL_RATIO = 1.4;

/** Seconds of processed frames gathered before a rate is judged. */
const WATCH_WINDOW = 2;
const FIRST_RATE_CHEAPEST = 20;
const FIRST_RATE_CHEAPER = 30;
const LATER_RATE_CHEAPEST = 18;
/**
 * A later judgement ignores windows closing within this many clock seconds of the last profile
 * application: switching shadows or the light set rebuilds shaders, and that one stall must not
 * read as a slow machine.
 */
const SETTLE_SECONDS = 4;

const MODE_TAG_MS = 1800;
const HIDDEN_CLASS = 'hidden';

/** The profile table. Profile 0's pixel ratio is the display's, so the table is made once that is known. */
export function qualityProfiles(devicePixelRatio: number): QualityProfiles {
  return {
    0: { pr: Math.min(devicePixelRatio, MAX_PIXEL_RATIO), shadows: true, bubbleScale: 1, maxFps: 0, sizeScale: 1, glowScale: 1 },
    2: { pr: 0.9, shadows: true, bubbleScale: 0.55, maxFps: 30, sizeScale: 1.3, glowScale: 1.15 },
    3: { pr: 0.7, shadows: false, bubbleScale: 0.4, maxFps: 24, sizeScale: 1.5, glowScale: 1.3 },
  };
}

export function isQualityLevel(value: string | null | undefined): value is QualityLevel {
  return value != null && (LEVEL_ORDER as readonly string[]).includes(value);
}

/** The level the user chose last; a foreign value stays in storage until the user chooses, it is only not used. */
function readStoredLevel(storage: Pick<Storage, 'getItem'> | null): QualityLevel {
  let level: string | null = null;
  try {
    level = storage?.getItem(QUALITY_STORAGE_KEY) ?? null;
  } catch {
    // Storage refused on reading: the default level.
  }
  return isQualityLevel(level) ? level : DEFAULT_LEVEL;
}

function profileOf(level: QualityLevel, downgrade: AutoLevel): ProfileNumber {
  return Math.max(LEVEL_PROFILE[level], downgrade) as ProfileNumber;
}

/**
 * The pixel ratio that start-up will apply, for the renderer made before the levels are: a canvas
 * made at another ratio would have its multisampled buffers made again at once.
 */
export function startPixelRatio(platform: Pick<QualityPlatform, 'storage' | 'devicePixelRatio'>): number {
  return qualityProfiles(platform.devicePixelRatio)[LEVEL_PROFILE[readStoredLevel(platform.storage)]].pr;
}

/** The part of the renderer stage a profile changes; `Stage` satisfies it. */
export interface QualityStage {
  readonly renderer: { setPixelRatio(value: number): void; readonly shadowMap: { enabled: boolean } };
  readonly composer: { setPixelRatio(value: number): void };
  readonly bloomPass: { enabled: boolean };
  readonly fxaaPass: { enabled: boolean };
  readonly scene: Object3D;
  updateFxaaResolution(): void;
}

/** Everything a profile reaches besides the stage. */
export interface QualityTargets {
  stage: QualityStage;
  /** The frame loop, whose cap the profile sets. */
  loop: { minFrameInterval: number };
  water: { setLOD(low: boolean): void };
  bubbles: { setSphereLOD(low: boolean): void; setQuality(scale: number, sizeScale: number): void };
  candles: { setGlowScale(scale: number): void };
  mirrorWall: { setMirrorReal(real: boolean): void };
}

/** The overlay element that briefly names the level after a mirror press. */
export interface ModeTag {
  textContent: string | null;
  readonly classList: { add(token: string): void; remove(token: string): void };
}

/** What this class takes from the page; unit tests hand in their own. */
export interface QualityPlatform {
  /** Null when the page has no usable storage: the level then lasts for this run only. */
  storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null;
  devicePixelRatio: number;
  modeTag: ModeTag | null;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  info(line: string): void;
}

export function browserQualityPlatform(): QualityPlatform {
  let storage: Storage | null = null;
  try {
    storage = window.localStorage;
  } catch {
    // Storage refused by the host: nothing persists, which the user never needs to see.
  }
  return {
    storage,
    devicePixelRatio: window.devicePixelRatio || 1,
    modeTag: document.getElementById('modeTag'),
    setTimeout: (callback, ms) => window.setTimeout(callback, ms),
    clearTimeout: (handle) => window.clearTimeout(handle as number),
    info: (line) => console.info(line),
  };
}

/**
 * The chosen quality level, the profile it selects, and the frame-rate watch that lowers the
 * profile on a slow machine until the user chooses a level again.
 */
export class Quality {
  readonly profiles: QualityProfiles;
  private level: QualityLevel = DEFAULT_LEVEL;
  private downgrade: AutoLevel = 0;
  private judgedOnce = false;
  private applied: ProfileNumber = LEVEL_PROFILE[DEFAULT_LEVEL];
  private fpsFrames = 0;
  private fpsTime = 0;
  private modeTagTimer: unknown = null;
  /** The clock time of the last measured frame: input handlers run between frames, at that time. */
  private clockTime = 0;
  /** The clock time of the last profile application. */
  private settleMark = 0;

  constructor(
    private readonly targets: QualityTargets,
    private readonly platform: QualityPlatform = browserQualityPlatform(),
  ) {
    this.profiles = qualityProfiles(platform.devicePixelRatio);
  }

  get userLevel(): QualityLevel {
    return this.level;
  }

  get autoLevel(): AutoLevel {
    return this.downgrade;
  }

  get firstCheckDone(): boolean {
    return this.judgedOnce;
  }

  /** The profile applied last; the drawing reads it. */
  get activeProfile(): ProfileNumber {
    return this.applied;
  }

  /** Start-up: the stored level, no downgrade and a watch waiting for its first judgement; the profile applied once. */
  start(): void {
    this.level = readStoredLevel(this.platform.storage);
    this.downgrade = 0;
    this.judgedOnce = false;
    this.applyProfile(this.effectiveProfile());
  }

  effectiveProfile(): ProfileNumber {
    return profileOf(this.level, this.downgrade);
  }

  /** A QUALITY button, also the one already chosen: clears any downgrade and watches afresh. */
  readonly onSetQuality = (level: QualityLevel): void => {
    this.level = level;
    this.downgrade = 0;
    this.judgedOnce = false;
    this.store();
    this.applyProfile(this.effectiveProfile());
  };

  /** A press on the mirror: the next level, with the watch left in the state it was. */
  cycleQualityLevel(): void {
    this.level = LEVEL_ORDER[(LEVEL_ORDER.indexOf(this.level) + 1) % LEVEL_ORDER.length];
    this.downgrade = 0;
    this.store();
    this.applyProfile(this.effectiveProfile());
    this.showModeTag();
  }

  /** Runs every step, also for the profile already active: the log line is written each time. */
  applyProfile(n: ProfileNumber): void {
    const p = this.profiles[n];
    const { stage, loop, water, bubbles, candles, mirrorWall } = this.targets;
    this.applied = n;
    stage.renderer.setPixelRatio(p.pr);
    stage.composer.setPixelRatio(p.pr);
    stage.bloomPass.enabled = n === 0;
    stage.fxaaPass.enabled = p.pr < FXAA_BELOW_PIXEL_RATIO && n !== CHEAPEST_PROFILE;
    water.setLOD(n === CHEAPEST_PROFILE);
    bubbles.setSphereLOD(n === CHEAPEST_PROFILE);
    loop.minFrameInterval = p.maxFps > 0 ? 1 / p.maxFps : 0;
    stage.updateFxaaResolution();
    const shadowMap = stage.renderer.shadowMap;
    if (shadowMap.enabled !== p.shadows) {
      shadowMap.enabled = p.shadows;
      // Shadow sampling is compiled into each shader, so every one is rebuilt; the old ones go.
      releaseScenePrograms(stage.scene);
    }
    bubbles.setQuality(p.bubbleScale, p.sizeScale);
    candles.setGlowScale(p.glowScale);
    mirrorWall.setMirrorReal(this.level === 'uhigh');
    this.settleMark = this.clockTime;
    this.platform.info(qualityLine(n, p));
  }

  /**
   * The frame-rate watch, every processed frame.
   * @param raw this callback's own capped delta, not the gathered time
   * @param time the frame clock
   */
  measureFrame(raw: number, time: number): void {
    this.clockTime = time;
    this.fpsFrames += 1;
    this.fpsTime += raw;
    if (this.fpsTime < WATCH_WINDOW) return;
    const rate = this.fpsFrames / this.fpsTime;
    this.fpsFrames = 0;
    this.fpsTime = 0;
    if (!this.judgedOnce) {
      this.judgedOnce = true;
      if (rate < FIRST_RATE_CHEAPEST) this.lower(3);
      else if (rate < FIRST_RATE_CHEAPER) this.lower(2);
    } else if (rate < LATER_RATE_CHEAPEST && this.downgrade < 3 && time > this.settleMark + SETTLE_SECONDS) {
      this.lower(3);
    }
  }

  private lower(downgrade: AutoLevel): void {
    this.downgrade = downgrade;
    this.applyProfile(this.effectiveProfile());
  }

  private readonly hideModeTag = (): void => {
    this.modeTagTimer = null;
    this.platform.modeTag?.classList.add(HIDDEN_CLASS);
  };

  /** Each press restarts the timer, so the tag hides a fixed time after the last press. */
  private showModeTag(): void {
    const tag = this.platform.modeTag;
    if (tag === null) return;
    tag.textContent = this.level.toUpperCase();
    tag.classList.remove(HIDDEN_CLASS);
    if (this.modeTagTimer !== null) this.platform.clearTimeout(this.modeTagTimer);
    this.modeTagTimer = this.platform.setTimeout(this.hideModeTag, MODE_TAG_MS);
  }

  /** The user's choice, the only thing kept; a refused write (full or locked storage) still leaves it applied for this run. */
  private store(): void {
    try {
      this.platform.storage?.setItem(QUALITY_STORAGE_KEY, this.level);
      this.platform.storage?.removeItem(OLD_DOWNGRADE_STORAGE_KEY);
    } catch {
      // Nothing to tell the user: only the next start forgets it.
    }
  }
}

/**
 * Lets go of every material's shader programs, so that the next draw builds them for the new profile.
 * Flagging a material for an update would keep its old programs too (the renderer caches every
 * program a material has used), and a profile left behind rarely comes back: on a software renderer
 * each program holds megabytes. `dispose` frees only the renderer's state of a material, never its
 * textures or uniforms.
 */
function releaseScenePrograms(scene: Object3D): void {
  scene.traverse((object) => {
    for (const material of materialsOf(object)) material.dispose();
  });
}
