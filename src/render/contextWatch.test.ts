import { afterEach, describe, expect, it, vi } from 'vitest';
import { ContextWatch } from './contextWatch';

/** A canvas stand-in whose context is lost or restored by hand, the flag set before the event as a browser does. */
function watched() {
  const canvas = new EventTarget();
  let lost = false;
  const watch = new ContextWatch(canvas, () => lost);
  return {
    watch,
    lose() {
      lost = true;
      canvas.dispatchEvent(new Event('webglcontextlost'));
    },
    restore() {
      lost = false;
      canvas.dispatchEvent(new Event('webglcontextrestored'));
    },
  };
}

/** Whether the promise has settled once every pending callback has run. */
async function settled(promise: Promise<void>): Promise<boolean> {
  let done = false;
  void promise.then(() => (done = true));
  await Promise.resolve();
  await Promise.resolve();
  return done;
}

afterEach(() => {
  vi.useRealTimers();
});

describe('ContextWatch', () => {
  it('reads the context as lost from the moment of the loss, before its event', () => {
    const canvas = new EventTarget();
    let lost = false;
    const watch = new ContextWatch(canvas, () => lost);
    expect(watch.lost).toBe(false);
    lost = true;
    expect(watch.lost).toBe(true);
  });

  it('whenLost resolves at once on a lost context, else with the next loss, each waiter once', async () => {
    const { watch, lose, restore } = watched();
    const first = watch.whenLost();
    const second = watch.whenLost();
    expect(await settled(first)).toBe(false);
    lose();
    expect([await settled(first), await settled(second)]).toEqual([true, true]);
    expect(await settled(watch.whenLost())).toBe(true);

    // A waiter from after the first loss waits for the next one: the first loss released its own only.
    restore();
    const later = watch.whenLost();
    expect(await settled(later)).toBe(false);
    lose();
    expect(await settled(later)).toBe(true);
  });

  it('whenRestored resolves at once on a live context, else with the restore, and leaves no timer behind', async () => {
    vi.useFakeTimers();
    const { watch, lose, restore } = watched();
    expect(await settled(watch.whenRestored(1000))).toBe(true);
    expect(vi.getTimerCount()).toBe(0);

    lose();
    const back = watch.whenRestored(1000);
    const alsoBack = watch.whenRestored(5000);
    vi.advanceTimersByTime(999);
    expect(await settled(back)).toBe(false);
    restore();
    expect([await settled(back), await settled(alsoBack)]).toEqual([true, true]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('whenRestored gives up after its time when the context stays lost, and a late restore changes nothing', async () => {
    vi.useFakeTimers();
    const { watch, lose, restore } = watched();
    lose();
    const waited = watch.whenRestored(1000);
    vi.advanceTimersByTime(999);
    expect(await settled(waited)).toBe(false);
    vi.advanceTimersByTime(1);
    expect(await settled(waited)).toBe(true);
    expect(watch.lost).toBe(true);
    expect(() => restore()).not.toThrow();
    expect(await settled(watch.whenRestored(1000))).toBe(true);
  });
});
