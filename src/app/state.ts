/** The one shared mutable record: the five controls and the play counters. */
export interface SimState {
  bubbles: number;
  heat: number;
  lights: number;
  jets: number;
  drain: number;
  knobsTurned: number;
  bubblesPopped: number;
  /** Clock seconds until which victory bursts repeat. */
  burstUntil: number;
}

/** The five fields that the controls write; each always lies in [0, 1]. */
export type ControlField = 'bubbles' | 'heat' | 'lights' | 'jets' | 'drain';

export const CONTROL_FIELDS: readonly ControlField[] = ['bubbles', 'heat', 'lights', 'jets', 'drain'];

export function clamp01(x: number): number {
  return Math.min(1, Math.max(0, x));
}

export function createSimState(): SimState {
  return {
    bubbles: 0.6,
    heat: 0.55,
    lights: 0.12,
    jets: 0.4,
    drain: 1,
    knobsTurned: 0,
    bubblesPopped: 0,
    burstUntil: 0,
  };
}

/** Every write of a control goes through here, so no field ever leaves [0, 1]. */
export function setControl(state: SimState, field: ControlField, value: number): void {
  state[field] = clamp01(value);
}
