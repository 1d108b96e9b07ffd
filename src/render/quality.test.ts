import { afterEach, describe, expect, it, vi } from 'vitest';
import { Mesh, MeshBasicMaterial, MeshStandardMaterial, Scene, type Material } from 'three';
import {
  LEVEL_ORDER,
  OLD_DOWNGRADE_STORAGE_KEY,
  Quality,
  QUALITY_STORAGE_KEY,
  qualityProfiles,
  startPixelRatio,
  type QualityLevel,
  type QualityPlatform,
  type QualityStage,
} from './quality';
import type { Stage } from './stage';

// The real stage must fit where the quality reaches into it.
const stageFits: QualityStage = null as unknown as Stage;
void stageFits;

class FakeStorage {
  readonly items = new Map<string, string>();
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.items.set(key, value);
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
}

function makeFixture(options: { stored?: string; storedDowngrade?: string; devicePixelRatio?: number } = {}) {
  const storage = new FakeStorage();
  if (options.stored !== undefined) storage.setItem(QUALITY_STORAGE_KEY, options.stored);
  if (options.storedDowngrade !== undefined) storage.setItem(OLD_DOWNGRADE_STORAGE_KEY, options.storedDowngrade);
  const hidden = new Set<string>(['hidden']);
  const modeTag = {
    textContent: 'MEDIUM' as string | null,
    classList: { add: (c: string) => void hidden.add(c), remove: (c: string) => void hidden.delete(c) },
  };
  const log: string[] = [];
  const platform: QualityPlatform = {
    storage,
    devicePixelRatio: options.devicePixelRatio ?? 1,
    modeTag,
    setTimeout: (callback, ms) => setTimeout(callback, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    info: (line) => log.push(line),
  };

  const scene = new Scene();
  const single = new MeshStandardMaterial();
  const pair: Material[] = [new MeshStandardMaterial(), new MeshBasicMaterial()];
  scene.add(new Mesh(undefined, single), new Mesh(undefined, pair));

  let rendererRatio = 1;
  const stage = {
    renderer: { setPixelRatio: (r: number) => void (rendererRatio = r), shadowMap: { enabled: false } },
    composer: { setPixelRatio: vi.fn() },
    bloomPass: { enabled: true },
    fxaaPass: { enabled: true },
    scene,
    fxaaRatio: 0,
    // Records the ratio it would size FXAA for, which must already be the new one.
    updateFxaaResolution() {
      stage.fxaaRatio = rendererRatio;
    },
  };
  const targets = {
    stage,
    loop: { minFrameInterval: 0 },
    water: { setLOD: vi.fn() },
    bubbles: { setSphereLOD: vi.fn(), setQuality: vi.fn() },
    candles: { setGlowScale: vi.fn() },
    mirrorWall: { setMirrorReal: vi.fn() },
  };
  const quality = new Quality(targets, platform);
  return { quality, targets, stage, storage, modeTag, hidden, log, materials: [single, ...pair] };
}

/** Closes one frame-rate window at exactly this rate: frames with no delta, then two 1 s frames. */
function closeWindow(quality: Quality, rate: number, time = 10): void {
  const frames = rate * 2;
  for (let i = 0; i < frames - 2; i++) quality.measureFrame(0, time);
  quality.measureFrame(1, time);
  quality.measureFrame(1, time);
}

function started(level: QualityLevel, devicePixelRatio = 1) {
  const fixture = makeFixture({ stored: level, devicePixelRatio });
  fixture.quality.start();
  return fixture;
}

afterEach(() => {
  vi.useRealTimers();
});

describe('quality profiles', () => {
  it.each([
    [3, 0, { pr: 2, shadows: true, bubbleScale: 1, maxFps: 0, sizeScale: 1, glowScale: 1 }],
    [1.25, 0, { pr: 1.25, shadows: true, bubbleScale: 1, maxFps: 0, sizeScale: 1, glowScale: 1 }],
    [3, 2, { pr: 0.9, shadows: true, bubbleScale: 0.55, maxFps: 30, sizeScale: 1.3, glowScale: 1.15 }],
    [3, 3, { pr: 0.7, shadows: false, bubbleScale: 0.4, maxFps: 24, sizeScale: 1.5, glowScale: 1.3 }],
  ] as const)('device ratio %f, profile %i', (devicePixelRatio, n, profile) => {
    expect(qualityProfiles(devicePixelRatio)[n]).toEqual(profile);
  });

  it.each([
    // level, autoLevel 0, 2, 3
    ['low', 3, 3, 3],
    ['medium', 2, 2, 3],
    ['high', 0, 2, 3],
    ['uhigh', 0, 2, 3],
  ] as const)('%s draws at %i, %i, %i with no, a medium and a cheapest downgrade', (level, ...expected) => {
    const seen = [0, 25, 19].map((rate) => {
      const { quality } = started(level);
      if (rate > 0) closeWindow(quality, rate);
      return quality.effectiveProfile();
    });
    expect(seen).toEqual(expected);
  });
});

describe('quality start-up', () => {
  it.each([
    [undefined, 'medium'],
    ['', 'medium'],
    ['ultra', 'medium'],
    ['HIGH', 'medium'],
    ['low', 'low'],
    ['uhigh', 'uhigh'],
  ])('stored %j starts at %s and leaves the stored value alone', (stored, level) => {
    const { quality, storage } = makeFixture({ stored });
    quality.start();
    expect(quality.userLevel).toBe(level);
    expect(storage.items.get(QUALITY_STORAGE_KEY)).toBe(stored);
  });

  it.each([
    // stored level, an earlier build's stored downgrade (ignored), device pixel ratio
    [undefined, undefined, 1],
    ['low', undefined, 1],
    ['high', undefined, 2],
    ['uhigh', '2', 2],
    ['high', '3', 1.5],
    ['ultra', 'x', 1.5],
  ] as const)('the renderer is made at the ratio start-up applies: level %j, old downgrade %j, device ratio %d', (stored, storedDowngrade, devicePixelRatio) => {
    const { quality, stage, storage } = makeFixture({ stored, storedDowngrade, devicePixelRatio });
    const made = startPixelRatio({ storage, devicePixelRatio });
    quality.start();
    expect(made).toBe(stage.fxaaRatio);
  });

  it('starts at medium when the storage refuses to be read, and keeps the level when it refuses a write', () => {
    const { quality, storage } = makeFixture();
    storage.getItem = () => {
      throw new Error('denied');
    };
    storage.setItem = () => {
      throw new Error('quota');
    };
    expect(startPixelRatio({ storage, devicePixelRatio: 1 })).toBe(0.9);
    quality.start();
    expect(quality.activeProfile).toBe(2);
    quality.onSetQuality('high');
    expect(quality.activeProfile).toBe(0);
  });

  it('writes the log line at device ratio 1 at high', () => {
    const { log } = started('high', 1);
    expect(log).toEqual(['[SOAKWELL] quality level 0 (pr 1, shadows true, bubbles x1)']);
  });

  it('writes numbers in their shortest form', () => {
    const { log } = started('medium');
    expect(log).toEqual(['[SOAKWELL] quality level 2 (pr 0.9, shadows true, bubbles x0.55)']);
  });
});

describe('applyProfile', () => {
  it.each([
    // device ratio, level, pixel ratio, bloom, FXAA, frame interval
    [3, 'high', 2, true, false, 0],
    [1.25, 'high', 1.25, true, true, 0],
    [3, 'medium', 0.9, false, true, 1 / 30],
    [1, 'low', 0.7, false, false, 1 / 24],
  ] as const)('device ratio %f at %s: ratio %f, bloom %s, FXAA %s', (dpr, level, pr, bloom, fxaa, interval) => {
    const { stage, targets } = started(level, dpr);
    expect(stage.composer.setPixelRatio).toHaveBeenLastCalledWith(pr);
    expect(stage.fxaaRatio).toBe(pr);
    expect(stage.bloomPass.enabled).toBe(bloom);
    expect(stage.fxaaPass.enabled).toBe(fxaa);
    expect(targets.loop.minFrameInterval).toBe(interval);
  });

  it('lets go of every material\'s programs, lists included, only when the shadow switch changes', () => {
    const { quality, stage, materials } = started('high');
    expect(stage.renderer.shadowMap.enabled).toBe(true);
    // A released material tells the renderer through its dispose event, which frees its programs.
    const released = materials.map(() => 0);
    materials.forEach((m, i) => m.addEventListener('dispose', () => (released[i] += 1)));

    quality.onSetQuality('medium');
    expect(released).toEqual([0, 0, 0]);

    quality.onSetQuality('low');
    expect(stage.renderer.shadowMap.enabled).toBe(false);
    expect(released).toEqual([1, 1, 1]);
  });

  it('reaches the effects with the cheapest detail at profile 3 only', () => {
    const { quality, targets } = started('low');
    expect(targets.water.setLOD).toHaveBeenLastCalledWith(true);
    expect(targets.bubbles.setSphereLOD).toHaveBeenLastCalledWith(true);
    expect(targets.bubbles.setQuality).toHaveBeenLastCalledWith(0.4, 1.5);
    expect(targets.candles.setGlowScale).toHaveBeenLastCalledWith(1.3);
    quality.onSetQuality('medium');
    expect(targets.water.setLOD).toHaveBeenLastCalledWith(false);
    expect(targets.bubbles.setSphereLOD).toHaveBeenLastCalledWith(false);
    expect(targets.bubbles.setQuality).toHaveBeenLastCalledWith(0.55, 1.3);
    expect(targets.candles.setGlowScale).toHaveBeenLastCalledWith(1.15);
  });

  it('draws uhigh at profile 3 after a downgrade to the cheapest, yet keeps the real mirror', () => {
    const { quality, targets, log } = started('uhigh');
    closeWindow(quality, 19);
    expect(quality.activeProfile).toBe(3);
    expect(targets.mirrorWall.setMirrorReal).toHaveBeenLastCalledWith(true);
    expect(log.at(-1)).toBe('[SOAKWELL] quality level 3 (pr 0.7, shadows false, bubbles x0.4)');
  });

  it('applies the same profile again with a fresh log line', () => {
    const { quality, log } = started('low');
    closeWindow(quality, 25);
    expect(log).toHaveLength(2);
    expect(log[1]).toBe(log[0]);
  });
});

describe('frame-rate watch', () => {
  it.each([
    // rate, profile after the first judgement, lines logged by it
    [35, 0, 0],
    [30, 0, 0],
    [29.5, 2, 1],
    [25, 2, 1],
    [20, 2, 1],
    [19, 3, 1],
  ])('first judgement at high: rate %f gives profile %i', (rate, profile, lines) => {
    const { quality, log } = started('high');
    closeWindow(quality, rate);
    expect(quality.firstCheckDone).toBe(true);
    expect(quality.activeProfile).toBe(profile);
    expect(log).toHaveLength(1 + lines);
  });

  it.each([
    // rate of the later window, profile after it
    [25, 2],
    [18, 2],
    [17.5, 3],
  ])('a later window at rate %f after a first one at 25 gives profile %i', (rate, profile) => {
    const { quality } = started('high');
    closeWindow(quality, 25, 2);
    closeWindow(quality, rate, 10);
    expect(quality.activeProfile).toBe(profile);
  });

  it('judges nothing before two seconds of frames, and a hidden window counts at most its capped delta', () => {
    const { quality } = started('high');
    for (let i = 0; i < 59; i++) quality.measureFrame(1 / 60, 1);
    quality.measureFrame(1, 2);
    expect(quality.firstCheckDone).toBe(false);
    quality.measureFrame(1, 5);
    // 61 frames over about 2.98 s: between 20 and 30.
    expect(quality.activeProfile).toBe(2);
  });

  it('a chip press clears the downgrade and waits for a first judgement again', () => {
    const { quality, storage } = started('high');
    closeWindow(quality, 19, 2);
    expect(quality.activeProfile).toBe(3);
    quality.onSetQuality('high');
    expect(storage.items.get(QUALITY_STORAGE_KEY)).toBe('high');
    expect([quality.autoLevel, quality.firstCheckDone, quality.activeProfile]).toEqual([0, false, 0]);
    // A first judgement again: 25 lowers to 2, which a later one would not.
    closeWindow(quality, 25, 20);
    expect(quality.activeProfile).toBe(2);
  });

  it('a mirror press clears the downgrade but keeps the judgement: only below 18 lowers again, straight to 3', () => {
    const { quality, storage } = started('high');
    closeWindow(quality, 25, 2);
    expect(quality.activeProfile).toBe(2);
    quality.cycleQualityLevel();
    expect(storage.items.get(QUALITY_STORAGE_KEY)).toBe('uhigh');
    expect([quality.userLevel, quality.autoLevel, quality.firstCheckDone, quality.activeProfile]).toEqual([
      'uhigh',
      0,
      true,
      0,
    ]);
    closeWindow(quality, 25, 10);
    expect(quality.activeProfile).toBe(0);
    closeWindow(quality, 17, 14);
    expect(quality.activeProfile).toBe(3);
  });

  it('a later judgement ignores windows closing within 4 s of the last profile application', () => {
    const { quality } = started('high');
    closeWindow(quality, 35, 2);
    quality.measureFrame(0, 20);
    quality.cycleQualityLevel(); // applied at clock time 20
    closeWindow(quality, 10, 24);
    expect(quality.activeProfile).toBe(0);
    closeWindow(quality, 10, 24.01);
    expect(quality.activeProfile).toBe(3);
  });
});

describe('mirror cycling', () => {
  it('cycles through every level in order and wraps', () => {
    const { quality } = started('low');
    const seen = LEVEL_ORDER.map(() => {
      quality.cycleQualityLevel();
      return quality.userLevel;
    });
    expect(seen).toEqual(['medium', 'high', 'uhigh', 'low']);
  });

  it('shows the mode tag and hides it 1800 ms after the last of two presses 1 s apart', () => {
    vi.useFakeTimers();
    const { quality, modeTag, hidden } = started('medium');
    quality.cycleQualityLevel();
    expect([modeTag.textContent, hidden.has('hidden')]).toEqual(['HIGH', false]);
    vi.advanceTimersByTime(1000);
    quality.cycleQualityLevel();
    expect([modeTag.textContent, hidden.has('hidden')]).toEqual(['UHIGH', false]);
    vi.advanceTimersByTime(1799);
    expect(hidden.has('hidden')).toBe(false);
    vi.advanceTimersByTime(1);
    expect(hidden.has('hidden')).toBe(true);
  });
});

describe('only the level is kept', () => {
  it.each([
    // stored level, an earlier build's stored downgrade, profile
    ['high', '3', 0],
    ['uhigh', '2', 0],
    ['low', '2', 3],
    [undefined, '3', 2],
    ['medium', '0', 2],
  ] as const)('level %j with an old downgrade %j starts at its own profile %i, the watch waiting', (stored, storedDowngrade, profile) => {
    const { quality, log } = makeFixture({ stored, storedDowngrade });
    quality.start();
    expect([quality.activeProfile, quality.autoLevel, quality.firstCheckDone]).toEqual([profile, 0, false]);
    expect(log).toHaveLength(1);
  });

  it('stores nothing when the watch lowers the profile, so a restart draws at the level again', () => {
    const { quality, storage } = started('high');
    const before = [...storage.items];
    closeWindow(quality, 25, 2);
    closeWindow(quality, 17, 10);
    expect(quality.activeProfile).toBe(3);
    expect([...storage.items]).toEqual(before);

    const restarted = makeFixture({ stored: storage.items.get(QUALITY_STORAGE_KEY) });
    restarted.quality.start();
    expect(restarted.quality.activeProfile).toBe(0);
  });

  it.each([
    ['a chip press', (q: Quality) => q.onSetQuality('high'), 'high'],
    ['a mirror press', (q: Quality) => q.cycleQualityLevel(), 'uhigh'],
  ] as const)('%s stores the level and removes an earlier build\'s downgrade', (_, choose, level) => {
    const { quality, storage } = makeFixture({ stored: 'high', storedDowngrade: '3' });
    quality.start();
    choose(quality);
    expect([...storage.items]).toEqual([[QUALITY_STORAGE_KEY, level]]);
  });

  it('a lowering applies whatever the storage does', () => {
    const { quality, storage } = started('high');
    storage.setItem = storage.removeItem = () => {
      throw new DOMException('full', 'QuotaExceededError');
    };
    closeWindow(quality, 19, 2);
    expect(quality.activeProfile).toBe(3);
  });
});
