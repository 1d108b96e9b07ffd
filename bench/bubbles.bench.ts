/**
 * Cost of one bubble update: time per call and bytes allocated per call.
 * Run with `node bench/run-node-bench.mjs bench/bubbles.bench.ts`, which bundles this file and starts Node with --expose-gc.
 */
import { PerformanceObserver, performance } from 'node:perf_hooks';
import { getHeapStatistics } from 'node:v8';
import { Vector3 } from 'three';
import { seededRandom, setRandom, type RandomSource } from '../src/app/random';
import { BubbleSystem, bubbleTargetCount, type BubbleJet } from '../src/fx/bubbles';

const STEP = 1 / 60;
const BATCH = 2000;
const BATCHES = 15;
const WARM_UP = 5000;
const FULL = 0.96;

const JETS: BubbleJet[] = Array.from({ length: 8 }, (_, i) => {
  const phi = (i * Math.PI) / 4;
  return {
    pos: new Vector3(1.89 * Math.cos(phi), 0.42, 1.89 * Math.sin(phi)),
    dir: new Vector3(-Math.cos(phi), 0.5, -Math.sin(phi)).normalize(),
  };
});

const gc = (globalThis as { gc?: () => void }).gc;
if (!gc) throw new Error('start Node with --expose-gc (node bench/run-node-bench.mjs bench/bubbles.bench.ts does)');
const collect: () => void = gc;

// Collections that happen inside a batch make its heap difference meaningless; count them.
const gcTimes: number[] = [];
new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) gcTimes.push(entry.startTime);
}).observe({ entryTypes: ['gc'] });

interface Scenario {
  name: string;
  system: BubbleSystem;
  surfaceY: number;
  time: number;
  source: RandomSource;
}

const controls = { bubbles: 1, jets: 1 };

function steadyScenario(): Scenario {
  const source = seededRandom(1);
  setRandom(source);
  const system = new BubbleSystem(0.16);
  const target = bubbleTargetCount(controls, 1);
  for (let i = 0; i < target; i++) system.spawn(FULL, controls, JETS);
  // A level far above keeps every bubble in the water: the update moves and redraws all of them.
  return { name: `${target} bubbles rising, none popping`, system, surfaceY: 1e9, time: 0, source };
}

function churnScenario(name: string, source: RandomSource): Scenario {
  setRandom(source);
  const system = new BubbleSystem(0.16);
  return { name: `full tub, jets and bubbles at 1, spawning and popping; ${name}`, system, surfaceY: FULL, time: 0, source };
}

function run(s: Scenario, count: number): void {
  for (let n = 0; n < count; n++) {
    s.time += STEP;
    s.system.update(STEP, s.time, controls, s.surfaceY, JETS);
  }
}

function idle(s: Scenario, count: number): void {
  for (let n = 0; n < count; n++) s.time += STEP;
}

interface Batch {
  nsPerUpdate: number;
  bytesPerUpdate: number;
  collections: number;
}

async function measureBatch(s: Scenario, body: (s: Scenario, count: number) => void): Promise<Batch> {
  collect();
  await new Promise((resolve) => setImmediate(resolve));
  const seenBefore = gcTimes.length;
  const start = performance.now();
  const heapBefore = getHeapStatistics().used_heap_size;
  body(s, BATCH);
  const heapAfter = getHeapStatistics().used_heap_size;
  const end = performance.now();
  await new Promise((resolve) => setImmediate(resolve));
  const collections = gcTimes.slice(seenBefore).filter((t) => t >= start && t <= end).length;
  return {
    nsPerUpdate: ((end - start) * 1e6) / BATCH,
    bytesPerUpdate: (heapAfter - heapBefore) / BATCH,
    collections,
  };
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function report(s: Scenario): Promise<void> {
  setRandom(s.source);
  run(s, WARM_UP);
  const batches: Batch[] = [];
  const baseline: Batch[] = [];
  let activeSum = 0;
  for (let b = 0; b < BATCHES; b++) {
    baseline.push(await measureBatch(s, idle));
    batches.push(await measureBatch(s, run));
    activeSum += s.system.activeCount;
  }
  const overhead = median(baseline.map((b) => b.bytesPerUpdate));
  const bytes = batches.map((b) => b.bytesPerUpdate - overhead);
  const collections = batches.reduce((sum, b) => sum + b.collections, 0);
  console.log(`\n${s.name}`);
  console.log(`  active bubbles (mean at batch ends): ${(activeSum / BATCHES).toFixed(1)}`);
  console.log(`  time per update:  median ${median(batches.map((b) => b.nsPerUpdate)).toFixed(0)} ns,` +
    ` best ${Math.min(...batches.map((b) => b.nsPerUpdate)).toFixed(0)} ns`);
  console.log(`  bytes per update: median ${median(bytes).toFixed(2)}, max ${Math.max(...bytes).toFixed(2)}` +
    ` (${BATCHES} batches of ${BATCH} updates, measuring overhead ${(overhead * BATCH).toFixed(0)} B per batch subtracted)`);
  console.log(`  collections during measured batches: ${collections}`);
}

console.log(`Bubble update, step ${STEP.toFixed(4)} s, Node ${process.version}`);
console.log('Any double passed to or returned from a call that is not inlined is boxed (16 B): the clock time handed');
console.log('to update, and each random draw when a bubble starts. The constant source isolates the update itself.');
await report(steadyScenario());
await report(churnScenario('seeded source', seededRandom(1)));
await report(churnScenario('product source (Math.random)', Math.random));
await report(churnScenario('constant source', () => 0.37));
