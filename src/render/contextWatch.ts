/**
 * Follows a canvas's WebGL context through losses and restores, for work that must not run on a lost
 * context or wait on one for ever: a lost context draws nothing, and a compile waiting on it may never
 * finish.
 */
export class ContextWatch {
  private lostWaiters: (() => void)[] = [];
  private restoredWaiters: (() => void)[] = [];

  /**
   * @param canvas the canvas whose context-lost and context-restored events are followed
   * @param isLost whether the context is lost now; it is true from the moment of the loss, before its event
   */
  constructor(
    canvas: EventTarget,
    private readonly isLost: () => boolean,
  ) {
    canvas.addEventListener('webglcontextlost', () => ContextWatch.release(this.lostWaiters));
    canvas.addEventListener('webglcontextrestored', () => ContextWatch.release(this.restoredWaiters));
  }

  get lost(): boolean {
    return this.isLost();
  }

  /** Resolves at the next loss; at once if the context is lost now. */
  whenLost(): Promise<void> {
    if (this.isLost()) return Promise.resolve();
    return new Promise((resolve) => this.lostWaiters.push(resolve));
  }

  /** Resolves once the context is back, or after `ms`, whichever comes first; at once if it is not lost. */
  whenRestored(ms: number): Promise<void> {
    if (!this.isLost()) return Promise.resolve();
    return new Promise((resolve) => {
      const timer = setTimeout(resolve, ms);
      this.restoredWaiters.push(() => {
        clearTimeout(timer);
        resolve();
      });
    });
  }

  private static release(waiters: (() => void)[]): void {
    for (const resolve of waiters.splice(0)) resolve();
  }
}
