import { describe, expect, it } from 'vitest';
import { BenchMarks, NO_BENCH, parseBenchSwitches, seedStoredLevel, type BenchSwitches, type ButtonBox } from './benchMarks';

describe('parseBenchSwitches', () => {
  it.each([
    { search: '', expected: NO_BENCH },
    // Without `marks` no switch counts, however many are given.
    { search: '?level=high&hold', expected: NO_BENCH },
    { search: '?Marks', expected: NO_BENCH },
    { search: '?marks', expected: { marks: true, level: null, hold: false } },
    { search: '?marks=1', expected: { marks: true, level: null, hold: false } },
    { search: '?marks&level=high', expected: { marks: true, level: 'high', hold: false } },
    { search: '?hold&level=uhigh&marks', expected: { marks: true, level: 'uhigh', hold: true } },
    { search: '?marks&level=low&hold=', expected: { marks: true, level: 'low', hold: true } },
    // A level the program does not have is ignored, not stored.
    { search: '?marks&level=ultra', expected: { marks: true, level: null, hold: false } },
    { search: '?marks&level=HIGH', expected: { marks: true, level: null, hold: false } },
    { search: '?marks&level=', expected: { marks: true, level: null, hold: false } },
  ])('$search', ({ search, expected }) => {
    expect(parseBenchSwitches(search)).toEqual(expected);
  });
});

describe('seedStoredLevel', () => {
  function storage(): { items: Map<string, string>; setItem(key: string, value: string): void } {
    const items = new Map<string, string>();
    return { items, setItem: (key, value) => void items.set(key, value) };
  }

  it.each([
    { search: '?marks&level=low', written: [['soakwell.quality', 'low']] },
    { search: '?marks&level=uhigh&hold', written: [['soakwell.quality', 'uhigh']] },
    // A held watch leaves storage alone: a window test reads the level a press stored.
    { search: '?marks&hold', written: [] },
    { search: '?marks', written: [] },
    { search: '?level=low&hold', written: [] },
  ])('$search writes $written', ({ search, written }) => {
    const seeded = storage();
    seedStoredLevel(parseBenchSwitches(search), () => seeded);
    expect([...seeded.items]).toEqual(written);
  });

  it('lets a refused storage pass: reading it or writing to it may throw', () => {
    const switches = parseBenchSwitches('?marks&level=high');
    expect(() =>
      seedStoredLevel(switches, () => {
        throw new DOMException('denied', 'SecurityError');
      }),
    ).not.toThrow();
    expect(() =>
      seedStoredLevel(switches, () => ({
        setItem: () => {
          throw new DOMException('full', 'QuotaExceededError');
        },
      })),
    ).not.toThrow();
  });
});

describe('BenchMarks', () => {
  function marksFor(switches: BenchSwitches): { marks: BenchMarks; lines: string[] } {
    const lines: string[] = [];
    return { marks: new BenchMarks(switches, (line) => lines.push(line)), lines };
  }

  const boxes: Record<string, ButtonBox | null> = {
    low: { x: 95.5, y: 761.2, width: 41.4, height: 21.6 },
    medium: { x: 142.49, y: 761.2, width: 60.51, height: 21.6 },
    high: { x: 208, y: 761, width: 44, height: 22 },
    // A button the page does not lay out (a narrow window hides the chip) still gets its line.
    uhigh: null,
  };

  it('logs progress, the first frame and the four buttons, rounded to whole pixels, in this order', () => {
    const { marks, lines } = marksFor(parseBenchSwitches('?marks'));
    marks.progress(3, 16);
    marks.progress(16, 16);
    marks.firstFrame((level) => boxes[level] ?? null);
    expect(lines).toEqual([
      '[SOAKWELL] mark progress 3/16',
      '[SOAKWELL] mark progress 16/16',
      '[SOAKWELL] mark first frame',
      '[SOAKWELL] mark quality low 96 761 41 22',
      '[SOAKWELL] mark quality medium 142 761 61 22',
      '[SOAKWELL] mark quality high 208 761 44 22',
      '[SOAKWELL] mark quality uhigh 0 0 0 0',
    ]);
  });

  it('logs nothing without marks', () => {
    const { marks, lines } = marksFor(parseBenchSwitches('?level=high&hold'));
    marks.progress(1, 2);
    marks.firstFrame((level) => boxes[level] ?? null);
    expect(lines).toEqual([]);
  });
});
