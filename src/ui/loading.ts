/**
 * The loading card over the overlay while start-up builds the room and its shaders. The page shows
 * it from its first paint, with the canvas hidden; start-up reports each finished piece here, and
 * the first drawn frame shows the canvas and takes the card away in the same paint.
 */

const HIDDEN_CLASS = 'hidden';
/** On the stage until the first frame: its canvas stays hidden, whatever start-up draws on it ahead. */
const PENDING_CLASS = 'ld-pending';
const SHADERS_TEXT = (done: number, total: number): string => `Building shaders ${done} / ${total}`;
const FIRST_FRAME_TEXT = 'First frame';
/** The steps of building the room before its shaders, in order; the page's own text comes before them. */
export const SETUP_STEPS = {
  lighting: 'Lighting the room',
  tub: 'Filling the tub',
  furnishing: 'Furnishing the room',
  props: 'Placing the props',
} as const;

/** Told of every advance: pieces done out of all of them, the first frame being the last piece. */
export type ProgressListener = (done: number, total: number) => void;

export class LoadingState {
  private readonly card: HTMLElement | null;
  private readonly stage: HTMLElement | null;
  private readonly step: HTMLElement | null;
  private readonly bar: HTMLElement | null;
  /** Shader pieces; the first frame counts as one more. */
  private shaderPieces = 0;
  private done = false;

  constructor(
    private readonly onProgress: ProgressListener = () => {},
    doc: Document = document,
  ) {
    this.card = doc.getElementById('loading');
    this.stage = doc.getElementById('stage');
    this.step = doc.getElementById('loadingStep');
    this.bar = doc.getElementById('loadingBar');
  }

  /** A step of building the room, before any shader piece: its name alone, the bar still empty. */
  setupStep(text: string): void {
    this.show(text, 0, 1);
  }

  /** `done` of `total` shader pieces are built. */
  shaders(done: number, total: number): void {
    this.shaderPieces = total;
    this.show(SHADERS_TEXT(done, total), done, total + 1);
    if (done > 0) this.onProgress(done, total + 1);
  }

  /** Everything is built; what remains is drawing the first frame. */
  awaitFirstFrame(): void {
    const total = this.shaderPieces + 1;
    this.show(FIRST_FRAME_TEXT, this.shaderPieces, total);
  }

  /** The room is drawn: the last piece is done, the canvas shows and the card goes. Later calls change nothing. */
  firstFrameDrawn(): void {
    if (this.done) return;
    this.done = true;
    const total = this.shaderPieces + 1;
    this.onProgress(total, total);
    this.stage?.classList.remove(PENDING_CLASS);
    this.card?.classList.add(HIDDEN_CLASS);
  }

  /** Nothing will be drawn (no WebGL): the card goes without a last step. */
  abandon(): void {
    this.done = true;
    this.card?.classList.add(HIDDEN_CLASS);
  }

  private show(text: string, done: number, total: number): void {
    if (this.step) this.step.textContent = text;
    if (this.bar) this.bar.style.transform = `scaleX(${total > 0 ? done / total : 0})`;
  }
}
