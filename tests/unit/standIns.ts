/*
 * The two things unit tests replace in the product, the random source and the canvas factory, put
 * in and taken out again by one call in a test file (or a describe block): the product's own come
 * back after the tests, so every file and every test still runs alone.
 */
import { afterAll, afterEach, beforeAll, beforeEach } from 'vitest';
import { resetRandom, seededRandom, setRandom, type RandomSource } from '../../src/app/random';
import { type CanvasFactory, resetCanvasFactory, setCanvasFactory } from '../../src/render/textures';

/**
 * 'each': installed before each test and taken out after it, so every test starts the same sequence
 * afresh; 'all': installed once before the first test, one sequence running through the tests in
 * order, taken out after the last; 'load': installed now, for describe blocks that build while the
 * tests are collected, taken out after the last test.
 */
export type StandInScope = 'each' | 'all' | 'load';

function during(scope: StandInScope, put: () => void, takeOut: () => void): void {
  if (scope === 'each') {
    beforeEach(put);
    afterEach(takeOut);
  } else {
    if (scope === 'all') beforeAll(put);
    else put();
    afterAll(takeOut);
  }
}

/**
 * The product's random source for the tests: a number seeds mulberry32 (`seededRandom`), a source is
 * used as it is; with none, tests set their own and Math.random comes back after each.
 */
export function useRandom(seed?: number | RandomSource, scope: Exclude<StandInScope, 'load'> = 'each'): void {
  const put = (): void => {
    if (seed !== undefined) setRandom(typeof seed === 'number' ? seededRandom(seed) : seed);
  };
  during(scope, put, resetRandom);
}

/** Canvases from `factory` in place of the document's. */
export function useCanvases(factory: CanvasFactory, scope: StandInScope = 'each'): void {
  during(scope, () => setCanvasFactory(factory), resetCanvasFactory);
}
