// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest';
import { markStoredQuality, openOverlayToInput } from './hud';
import { LoadingState } from './loading';
import { byId, isHidden, loadPage } from './testPage';

let reported: string[];
let loading: LoadingState;

beforeEach(() => {
  loadPage();
  localStorage.clear();
  reported = [];
  loading = new LoadingState((done, total) => reported.push(`${done}/${total}`));
});

const step = (): string | null => byId('loadingStep').textContent;
const bar = (): string => byId('loadingBar').style.transform;

describe('the page before start-up', () => {
  it('shows the loading card and keeps the overlay inert until start-up opens it', () => {
    expect(isHidden('loading')).toBe(false);
    expect(step()).toBe('Building the room');
    expect(byId('app').inert).toBe(true);
    openOverlayToInput();
    expect(byId('app').inert).toBe(false);
  });

  it.each([
    [undefined, ['medium']],
    ['high', ['high']],
    // Like the wired chip: a value of no level marks nothing.
    ['ultra', []],
  ])('marks the stored level %o on the chip from the page alone: %o', (stored, expected) => {
    if (stored !== undefined) localStorage.setItem('soakwell.quality', stored);
    markStoredQuality();
    const marked = [...document.querySelectorAll<HTMLElement>('#qualityChip .on')].map((b) => b.dataset.q);
    expect(marked).toEqual(expected);
  });
});

describe('LoadingState', () => {
  it('names a setup step with the bar empty and reports no progress for it', () => {
    loading.setupStep('Filling the tub');
    expect(step()).toBe('Filling the tub');
    expect(bar()).toBe('scaleX(0)');
    expect(isHidden('loading')).toBe(false);
    expect(reported).toEqual([]);
  });

  it('counts shader pieces with the first frame as one more, and reports only advances', () => {
    loading.shaders(0, 14);
    expect(step()).toBe('Building shaders 0 / 14');
    expect(bar()).toBe('scaleX(0)');
    loading.shaders(3, 14);
    expect(step()).toBe('Building shaders 3 / 14');
    expect(bar()).toBe('scaleX(0.2)');
    loading.shaders(14, 14);
    loading.awaitFirstFrame();
    expect(step()).toBe('First frame');
    expect(isHidden('loading')).toBe(false);
    expect(reported).toEqual(['3/15', '14/15']);
  });

  it('goes with the first drawn frame, reporting the last piece once', () => {
    loading.shaders(0, 2);
    loading.shaders(2, 2);
    loading.awaitFirstFrame();
    expect(byId('stage').classList.contains('ld-pending')).toBe(true);
    loading.firstFrameDrawn();
    loading.firstFrameDrawn();
    expect(isHidden('loading')).toBe(true);
    expect(byId('stage').classList.contains('ld-pending')).toBe(false);
    expect(reported).toEqual(['2/3', '3/3']);
  });

  it('goes without a last piece when nothing will be drawn', () => {
    loading.abandon();
    loading.firstFrameDrawn();
    expect(isHidden('loading')).toBe(true);
    expect(reported).toEqual([]);
  });
});
