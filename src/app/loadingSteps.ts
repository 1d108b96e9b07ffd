import type { ContextWatch } from '../render/contextWatch';
import type { ShaderPiece } from '../render/shaderWarmup';

/**
 * The page paints at least this often while shader pieces are built, and no more often: a paint of
 * the overlay costs a software compositor tens of milliseconds, so quick pieces share one.
 */
const PAINT_EVERY_MS = 100;
/**
 * The longest wait for a lost context to come back before start-up goes on without building ahead: the
 * overlay then opens, and the frames build what they need once the context is back.
 */
export const RESTORE_WAIT_MS = 5000;

/** What start-up reports its shader pieces to; the loading card satisfies it. */
export interface ShaderProgress {
  shaders(done: number, total: number): void;
  awaitFirstFrame(): void;
}

/**
 * Resolves once the page has painted: an animation frame, then a task after it, because an
 * animation callback runs just before the paint it belongs to.
 */
export function nextPaint(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

/**
 * Runs the pieces in order, reporting each, and lets the page paint whenever they have held it for
 * a while. A piece's programs may compile in the background; it draws only once they are ready, so
 * no task waits for a compiler.
 *
 * Whatever happens, this ends, and start-up reaches the frame loop. A lost context builds nothing, and
 * what was built before the loss goes with it: the pieces wait for the restore, then start again from a
 * new plan; a context that stays away leaves the building to the frames. A piece that fails otherwise is
 * left to the first frame, which builds what it needs anyway.
 * @param plan makes the pieces for the renderer as it is now
 */
export async function buildShadersAhead(
  plan: () => readonly ShaderPiece[],
  progress: ShaderProgress,
  context: Pick<ContextWatch, 'lost' | 'whenLost' | 'whenRestored'>,
  paint: () => Promise<void> = nextPaint,
  now: () => number = () => performance.now(),
): Promise<void> {
  let pieces = plan();
  progress.shaders(0, pieces.length);
  let painted = now();
  // One wait for the next loss serves every piece until it comes.
  let lost = context.whenLost();
  for (let index = 0; index < pieces.length; ) {
    if (context.lost) {
      await context.whenRestored(RESTORE_WAIT_MS);
      if (context.lost) break;
      lost = context.whenLost();
      pieces = plan();
      index = 0;
      progress.shaders(0, pieces.length);
      continue;
    }
    const piece = pieces[index]!;
    try {
      // A compile waiting on a context lost meanwhile may never finish; one the loss overtook must
      // not report its failure later.
      const compiled = piece.compile();
      compiled.catch(() => undefined);
      await Promise.race([compiled, lost]);
      if (!context.lost) piece.draw();
    } catch {
      // Drawn by the frame that needs it instead.
    }
    if (context.lost) continue;
    index += 1;
    progress.shaders(index, pieces.length);
    if (now() - painted >= PAINT_EVERY_MS) {
      await paint();
      painted = now();
    }
  }
  progress.awaitFirstFrame();
}
