import type { ShaderPiece } from '../render/stage';

/**
 * The page paints at least this often while shader pieces are built, and no more often: a paint of
 * the overlay costs a software compositor tens of milliseconds, so quick pieces share one.
 */
const PAINT_EVERY_MS = 100;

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
 */
export async function buildShadersAhead(
  pieces: readonly ShaderPiece[],
  progress: ShaderProgress,
  paint: () => Promise<void> = nextPaint,
  now: () => number = () => performance.now(),
): Promise<void> {
  progress.shaders(0, pieces.length);
  let painted = now();
  for (const [index, piece] of pieces.entries()) {
    await piece.compile();
    piece.draw();
    progress.shaders(index + 1, pieces.length);
    if (now() - painted >= PAINT_EVERY_MS) {
      await paint();
      painted = now();
    }
  }
  progress.awaitFirstFrame();
}
