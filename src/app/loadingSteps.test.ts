import { describe, expect, it } from 'vitest';
import { buildShadersAhead } from './loadingSteps';
import type { ShaderPiece } from '../render/stage';

/** Pieces named by how many milliseconds each holds the page; `finish` completes a background compile. */
function scenario(costs: Record<string, number>, background: string | null = null) {
  const events: string[] = [];
  let clock = 0;
  let finish: () => void = () => {};
  const pieces: ShaderPiece[] = Object.entries(costs).map(([name, cost]) => ({
    compile: () => {
      events.push(`compile ${name}`);
      return name === background ? new Promise<void>((resolve) => (finish = resolve)) : Promise.resolve();
    },
    draw: () => {
      clock += cost;
      events.push(`draw ${name}`);
    },
  }));
  const progress = {
    shaders: (done: number, total: number) => void events.push(`shaders ${done}/${total}`),
    awaitFirstFrame: () => void events.push('first frame next'),
  };
  const built = buildShadersAhead(pieces, progress, async () => void events.push('paint'), () => clock);
  return { events, built, finish: () => finish() };
}

describe('buildShadersAhead', () => {
  it('draws a piece only once its background compile is done, and reports every piece', async () => {
    const { events, built, finish } = scenario({ a: 150, b: 150 }, 'a');
    await Promise.resolve();
    expect(events).toEqual(['shaders 0/2', 'compile a']);
    finish();
    await built;
    expect(events).toEqual([
      'shaders 0/2',
      'compile a',
      'draw a',
      'shaders 1/2',
      'paint',
      'compile b',
      'draw b',
      'shaders 2/2',
      'paint',
      'first frame next',
    ]);
  });

  it('lets quick pieces share a paint, and paints after any piece that held the page for long', async () => {
    const { events, built } = scenario({ a: 40, b: 40, c: 40, d: 400, e: 10 });
    await built;
    expect(events.filter((e) => e.startsWith('shaders') || e === 'paint')).toEqual([
      'shaders 0/5',
      'shaders 1/5',
      'shaders 2/5',
      'shaders 3/5',
      'paint',
      'shaders 4/5',
      'paint',
      'shaders 5/5',
    ]);
  });
});
