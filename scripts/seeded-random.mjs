/**
 * mulberry32, for the scripts, benches and browser tests that run under plain Node and want exact
 * repeats. The front end has the same generator as `seededRandom` in src/app/random.ts; pages of the
 * test build are seeded through `window.soakwellTest.seedRandom`.
 */
export function seededRandom(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
