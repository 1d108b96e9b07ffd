import { describe, expect, it } from 'vitest';
import { FrameClock, FrameLoop } from './frameLoop';

type Frame = { step: number; time: number; raw: number };

function loopWith(minFrameInterval: number): { loop: FrameLoop; frames: Frame[] } {
  const frames: Frame[] = [];
  const loop = new FrameLoop((step, time, raw) => frames.push({ step, time, raw }));
  loop.minFrameInterval = minFrameInterval;
  return { loop, frames };
}

describe('FrameLoop', () => {
  it('processes the first callback with step 0 and time 0 when uncapped, and skips it when capped', () => {
    const uncapped = loopWith(0);
    uncapped.loop.tick(0);
    expect(uncapped.frames).toEqual([{ step: 0, time: 0, raw: 0 }]);

    const capped = loopWith(1 / 30);
    capped.loop.tick(0);
    expect(capped.frames).toEqual([]);
  });

  it.each([
    // cap, callbacks at 60 Hz, processed frames, step of each
    { fps: 30, expected: 30, step: 1 / 30 },
    { fps: 24, expected: 20, step: 0.05 },
  ])('under a $fps fps cap on a 60 Hz display processes $expected of 60 callbacks', ({ fps, expected, step }) => {
    const { loop, frames } = loopWith(1 / fps);
    loop.tick(0);
    for (let i = 0; i < 60; i++) loop.tick(1 / 60);
    // Floating sums may let one callback slip either way at the window's edge.
    expect(Math.abs(frames.length - expected)).toBeLessThanOrEqual(1);
    for (const frame of frames.slice(1)) expect(frame.step).toBeCloseTo(step, 6);
  });

  it('after a 3 s gap steps 0.05 s, hands on a raw delta of 1 s, while the clock jumps by all 3 s', () => {
    const { loop, frames } = loopWith(0);
    loop.tick(0);
    loop.tick(1 / 60);
    loop.tick(3);
    expect(frames.at(-1)).toEqual({ step: 0.05, time: 1 / 60 + 3, raw: 1 });
  });

  it('counts skipped callbacks into the clock time', () => {
    const { loop, frames } = loopWith(0.1);
    loop.tick(0);
    loop.tick(0.04);
    loop.tick(0.04);
    expect(frames).toEqual([]);
    loop.tick(0.04);
    expect(frames).toHaveLength(1);
    expect(frames[0]!.time).toBeCloseTo(0.12, 10);
    expect(frames[0]!.step).toBeCloseTo(0.05, 10);
  });
});

describe('FrameClock', () => {
  it('reads 0 first, then the seconds since the previous read', () => {
    const readings = [10, 10.25, 11];
    const clock = new FrameClock(() => readings.shift()!);
    expect([clock.delta(), clock.delta(), clock.delta()]).toEqual([0, 0.25, 0.75]);
  });
});
