// Why the frame's random draws allocate: V8 returns every Math.random() result as a fresh 16-byte heap
// number, in optimized code too, while a generator written in JavaScript whose result is stored
// straight into a field allocates nothing. Counts the young-generation collections over many draws,
// each stored the way the bubble code stores them. Each case runs in a process of its own, so that no
// case sees the call feedback of another.
//
//   node bench/random-boxing.mjs [draws]   (default 30,000,000)
import { execFileSync } from 'node:child_process';
import { constants, PerformanceObserver } from 'node:perf_hooks';
import { seededRandom } from '../scripts/seeded-random.mjs';

const draws = Number(process.argv[2] ?? 30_000_000);
const caseIndex = process.argv[3];
const WARM_UP = 200;
const WARM_UP_DRAWS = 10_000;

let source = Math.random;
/** The product's indirection: a replaceable source behind one function. */
const random = () => source();

/**
 * mulberry32, the tests' seeded generator, with its state kept as a signed 32-bit integer: the
 * shared copy (the last case) keeps it unsigned in a closure, which V8 boxes above 2^30.
 */
let state = 1;
function mulberry() {
  state = (state + 0x6d2b79f5) | 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}

/** The copy the scripts and tests share, with its unsigned state in a closure. */
const shared = seededRandom(1);

const bubble = { r: 0.5 };
const cases = [
  ['Math.random() called directly', (n) => {
    for (let i = 0; i < n; i++) bubble.r = 0.035 + Math.random() * 0.055;
  }],
  ['Math.random through random()', (n) => {
    for (let i = 0; i < n; i++) bubble.r = 0.035 + random() * 0.055;
  }],
  ['mulberry32 through random()', (n) => {
    source = mulberry;
    for (let i = 0; i < n; i++) bubble.r = 0.035 + random() * 0.055;
  }],
  ['shared mulberry32 through random()', (n) => {
    source = shared;
    for (let i = 0; i < n; i++) bubble.r = 0.035 + random() * 0.055;
  }],
];

if (caseIndex === undefined) {
  console.log(`${draws.toLocaleString('en')} draws per case, Node ${process.version}`);
  for (let i = 0; i < cases.length; i++) {
    process.stdout.write(execFileSync(process.execPath, [import.meta.filename, String(draws), String(i)]));
  }
  process.exit(0);
}

let minor = 0;
const observer = new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) {
    if (entry.detail?.kind === constants.NODE_PERFORMANCE_GC_MINOR) minor += 1;
  }
});
observer.observe({ entryTypes: ['gc'] });

/** Collections are reported asynchronously: let the observer catch up. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 50));

const [name, run] = cases[Number(caseIndex)];
for (let i = 0; i < WARM_UP; i++) run(WARM_UP_DRAWS);
await settle();
const before = minor;
run(draws);
await settle();
console.log(`${name.padEnd(32)} ${String(minor - before).padStart(5)} young-generation collections`);
observer.disconnect();
