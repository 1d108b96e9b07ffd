import { describe, expect, it } from 'vitest';
import { clamp01, createSimState, setControl } from './state';

describe('SimState', () => {
  it.each([
    [1.3, 1],
    [-0.2, 0],
    [0.42, 0.42],
  ])('clamp01(%s) = %s', (x, expected) => {
    expect(clamp01(x)).toBe(expected);
  });

  it('starts with the documented values and stores control writes clamped', () => {
    const state = createSimState();
    expect(state).toEqual({
      bubbles: 0.6, heat: 0.55, lights: 0.12, jets: 0.4, drain: 1,
      knobsTurned: 0, bubblesPopped: 0, burstUntil: 0,
    });
    setControl(state, 'jets', 1.3);
    setControl(state, 'drain', -0.2);
    expect([state.jets, state.drain]).toEqual([1, 0]);
  });
});
