/** No callback counts more than this, however long the gap before it (a hidden window, a debugger stop). */
export const MAX_RAW_DELTA = 1;
/** No processed frame integrates more than this: below 20 frames per second the scene runs slow instead of jumping. */
export const MAX_STEP = 0.05;

/** One processed frame: `step` integrates, `time` is the frame clock, `raw` is this callback's own capped delta. */
export type ProcessFrame = (step: number, time: number, raw: number) => void;

/** Seconds since the previous read, 0 at the first; backed by the monotonic clock. */
export class FrameClock {
  private last: number | null = null;

  constructor(private readonly now: () => number = () => performance.now() / 1000) {}

  delta(): number {
    const t = this.now();
    const d = this.last === null ? 0 : t - this.last;
    this.last = t;
    return d;
  }
}

/**
 * The animation callback: caps the raw delta, applies the frame cap by skipping whole callbacks,
 * and runs a processed frame with a bounded step.
 */
export class FrameLoop {
  /** Seconds between processed frames; 0 means no cap. Set by the quality profile. */
  minFrameInterval = 0;
  /** The frame clock: the unclamped sum of every delta since the first callback. */
  time = 0;
  private frameAccumulator = 0;

  constructor(
    private readonly processFrame: ProcessFrame,
    private readonly clock: FrameClock = new FrameClock(),
  ) {}

  /** The callback handed to the renderer's animation loop. */
  readonly onAnimationFrame = (): void => {
    this.tick(this.clock.delta());
  };

  /** Runs one callback with the given delta; the test build steps frames through here. */
  tick(delta: number): void {
    this.time += delta;
    const raw = Math.min(delta, MAX_RAW_DELTA);
    this.frameAccumulator += raw;
    if (this.minFrameInterval > 0 && this.frameAccumulator < this.minFrameInterval) return;
    const step = Math.min(this.frameAccumulator, MAX_STEP);
    this.frameAccumulator = 0;
    this.processFrame(step, this.time, raw);
  }
}
