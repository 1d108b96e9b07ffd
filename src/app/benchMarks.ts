import { isQualityLevel, QUALITY_STORAGE_KEY, type QualityLevel } from '../render/quality';

/**
 * Marks and switches for the launch benchmarks. Only a page opened with `marks` in its query
 * logs marks or honours a switch; the product never sets it, so a normal run does neither.
 */

const MARK_PREFIX = '[SOAKWELL] mark ';

/** The four QUALITY buttons whose rectangles follow the first-frame mark, in this order. */
const MARKED_LEVELS: readonly QualityLevel[] = ['low', 'medium', 'high', 'uhigh'];

export interface BenchSwitches {
  /** Log the `[SOAKWELL] mark …` lines. */
  readonly marks: boolean;
  /** The level written to storage before start-up reads it; null to leave storage alone. */
  readonly level: QualityLevel | null;
  /** The frame-rate watch never judges, so the profile stays the level's own. */
  readonly hold: boolean;
}

export const NO_BENCH: BenchSwitches = { marks: false, level: null, hold: false };

/** Reads the switches from a query such as `?marks&level=high&hold`; without `marks` none is active. */
export function parseBenchSwitches(search: string): BenchSwitches {
  const query = new URLSearchParams(search);
  if (!query.has('marks')) return NO_BENCH;
  const level = query.get('level');
  return { marks: true, level: isQualityLevel(level) ? level : null, hold: query.has('hold') };
}

/**
 * Writes the bench's level where the quality start-up and the HUD read the stored one.
 * @param storage the page's storage; reading it throws where the host refuses storage.
 */
export function seedStoredLevel(switches: BenchSwitches, storage: () => Pick<Storage, 'setItem'>): void {
  if (switches.level === null) return;
  try {
    storage().setItem(QUALITY_STORAGE_KEY, switches.level);
  } catch {
    // Refused storage: the run starts at the level the page finds, which the figures then show.
  }
}

/** A button's place on the page, in CSS pixels. */
export interface ButtonBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The mark lines; silent unless the page was opened with `marks`. */
export class BenchMarks {
  constructor(
    private readonly switches: BenchSwitches,
    private readonly log: (line: string) => void = (line) => console.debug(line),
  ) {}

  progress(done: number, total: number): void {
    this.mark(`progress ${done}/${total}`);
  }

  /** The first processed frame has been presented; the QUALITY buttons follow, so a window test can press one. */
  firstFrame(buttonBox: (level: QualityLevel) => ButtonBox | null): void {
    if (!this.switches.marks) return;
    this.mark('first frame');
    for (const level of MARKED_LEVELS) {
      const box = buttonBox(level) ?? { x: 0, y: 0, width: 0, height: 0 };
      const numbers = [box.x, box.y, box.width, box.height].map((n) => Math.round(n));
      this.mark(`quality ${level} ${numbers.join(' ')}`);
    }
  }

  private mark(text: string): void {
    if (this.switches.marks) this.log(MARK_PREFIX + text);
  }
}

/** The rectangle of the QUALITY button of a level, as the page lays it out now. */
export function qualityButtonBox(doc: Document, level: QualityLevel): ButtonBox | null {
  const button = doc.querySelector(`#qualityChip [data-q="${level}"]`);
  if (button === null) return null;
  const { x, y, width, height } = button.getBoundingClientRect();
  return { x, y, width, height };
}
