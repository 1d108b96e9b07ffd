import { describe, expect, it } from 'vitest';
import { buildShadersAhead } from './loadingSteps';
import type { ShaderPiece } from '../render/shaderWarmup';

/** A context that tests lose and restore by hand; a wait for the restore also ends when the test says the time is up. */
class FakeContext {
  lost = false;
  private lostWaiters: (() => void)[] = [];
  private restoreWaiters: (() => void)[] = [];
  whenLost(): Promise<void> {
    return this.lost ? Promise.resolve() : new Promise((resolve) => this.lostWaiters.push(resolve));
  }
  whenRestored(): Promise<void> {
    return this.lost ? new Promise((resolve) => this.restoreWaiters.push(resolve)) : Promise.resolve();
  }
  lose(): void {
    this.lost = true;
    for (const resolve of this.lostWaiters.splice(0)) resolve();
  }
  restore(): void {
    this.lost = false;
    this.timeUp();
  }
  timeUp(): void {
    for (const resolve of this.restoreWaiters.splice(0)) resolve();
  }
}

/**
 * Pieces named by how many milliseconds each holds the page; `finish` completes a background compile.
 * `during` runs a piece's trouble once, in its first draw: a context lost there, or a draw that throws.
 */
function scenario(
  costs: Record<string, number>,
  background: string | null = null,
  during: Partial<Record<string, (context: FakeContext) => void>> = {},
) {
  const events: string[] = [];
  let clock = 0;
  let finish: () => void = () => {};
  const context = new FakeContext();
  const plan = (): ShaderPiece[] => {
    events.push('plan');
    return Object.entries(costs).map(([name, cost]) => ({
      compile: () => {
        events.push(`compile ${name}`);
        return name === background ? new Promise<void>((resolve) => (finish = resolve)) : Promise.resolve();
      },
      draw: () => {
        clock += cost;
        events.push(`draw ${name}`);
        const trouble = during[name];
        delete during[name];
        trouble?.(context);
      },
    }));
  };
  const progress = {
    shaders: (done: number, total: number) => void events.push(`shaders ${done}/${total}`),
    awaitFirstFrame: () => void events.push('first frame next'),
  };
  const built = buildShadersAhead(plan, progress, context, async () => void events.push('paint'), () => clock);
  return { events, built, context, finish: () => finish() };
}

/** Lets every pending promise callback run. */
const settle = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

describe('buildShadersAhead', () => {
  it('draws a piece only once its background compile is done, and reports every piece', async () => {
    const { events, built, finish } = scenario({ a: 150, b: 150 }, 'a');
    await Promise.resolve();
    expect(events).toEqual(['plan', 'shaders 0/2', 'compile a']);
    finish();
    await built;
    expect(events).toEqual([
      'plan',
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

  describe('a context lost while the pieces are built', () => {
    it.each([
      ['before the first piece', 'a'],
      ['in the middle', 'b'],
      ['at the last piece', 'c'],
    ])('%s: waits for the restore, then builds every piece again from a new plan', async (_, at) => {
      const { events, built, context } = scenario({ a: 10, b: 10, c: 10 }, null, { [at]: (c) => c.lose() });
      await settle();
      // Nothing is built or reported while the context is away.
      const whileLost = events.length;
      await settle();
      expect(events).toHaveLength(whileLost);
      expect(events.at(-1)).toBe(`draw ${at}`);
      context.restore();
      await built;
      expect(events.slice(whileLost)).toEqual([
        'plan', 'shaders 0/3',
        'compile a', 'draw a', 'shaders 1/3',
        'compile b', 'draw b', 'shaders 2/3',
        'compile c', 'draw c', 'shaders 3/3',
        'first frame next',
      ]);
    });

    it('stops waiting for a background compile that the loss leaves unfinished', async () => {
      const { events, built, context } = scenario({ a: 10, b: 10 }, 'a');
      await settle();
      expect(events).toEqual(['plan', 'shaders 0/2', 'compile a']);
      context.lose();
      await settle();
      context.restore();
      await settle();
      // The new plan's own compile of a never finishes either: lost again, and this time for good.
      context.lose();
      await settle();
      context.timeUp();
      await built;
      expect(events).toEqual(['plan', 'shaders 0/2', 'compile a', 'plan', 'shaders 0/2', 'compile a', 'first frame next']);
    });

    it('goes on to the first frame without building when the context stays away', async () => {
      const { events, built, context } = scenario({ a: 10, b: 10, c: 10 }, null, { a: (c) => c.lose() });
      await settle();
      context.timeUp();
      await built;
      expect(events).toEqual(['plan', 'shaders 0/3', 'compile a', 'draw a', 'first frame next']);
    });
  });

  it('leaves a piece that fails to the first frame and builds the rest', async () => {
    const { events, built } = scenario({ a: 10, b: 10, c: 10 }, null, {
      b: () => {
        throw new Error('no program');
      },
    });
    await built;
    expect(events.filter((e) => !e.startsWith('compile'))).toEqual([
      'plan', 'shaders 0/3', 'draw a', 'shaders 1/3', 'draw b', 'shaders 2/3', 'draw c', 'shaders 3/3', 'first frame next',
    ]);
  });
});
