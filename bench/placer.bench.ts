/**
 * Cost of the prop placer's settle step (all props, one frame) and of one drag move, in a room
 * built as start-up builds it: tub, water, control rig, candles, mirror wall and room.
 * Run with `node bench/run-node-bench.mjs bench/placer.bench.ts`, which bundles this file and starts Node with --expose-gc.
 */
import { PerformanceObserver, performance } from 'node:perf_hooks';
import { getHeapStatistics } from 'node:v8';
import { Vector2, Vector3 } from 'three';
import { seededRandom, setRandom } from '../src/app/random';
import { createPropPlacer } from '../src/app/placement';
import type { PropPlacer } from '../src/input/propPlacer';
import { setCanvasFactory } from '../src/render/textures';
import { buildRoomScene, silentCanvas } from '../tests/unit/fixtures';

const STEP = 1 / 60;
const BATCH = 2000;
const BATCHES = 15;
const WARM_UP = 3000;

const gc = (globalThis as { gc?: () => void }).gc;
if (!gc) throw new Error('start Node with --expose-gc (node bench/run-node-bench.mjs bench/placer.bench.ts does)');
const collect: () => void = gc;

const gcTimes: number[] = [];
new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) gcTimes.push(entry.startTime);
}).observe({ entryTypes: ['gc'] });

setCanvasFactory(silentCanvas);
setRandom(seededRandom(3));

/** Start-up cost of the placer (boxes, drops, the casters' trees), one entry per scene built. */
const placerBuildMs: number[] = [];

function buildScene() {
  const { scene, camera, handles } = buildRoomScene();
  const built = performance.now();
  const placer = createPropPlacer(handles, camera);
  placerBuildMs.push(performance.now() - built);
  return { scene, camera, placer, ...handles };
}

interface Scenario {
  name: string;
  placer: PropPlacer;
  time: number;
}

function settle(s: Scenario, count: number): void {
  for (let n = 0; n < count; n++) {
    s.time += STEP;
    s.placer.updateSupport(STEP, s.time);
  }
}

function idle(s: Scenario, count: number): void {
  for (let n = 0; n < count; n++) s.time += STEP;
}

async function measure(s: Scenario, body: (s: Scenario, count: number) => void, count: number) {
  collect();
  await new Promise((resolve) => setImmediate(resolve));
  const seen = gcTimes.length;
  const start = performance.now();
  const cpuBefore = process.cpuUsage();
  const heapBefore = getHeapStatistics().used_heap_size;
  body(s, count);
  const heapAfter = getHeapStatistics().used_heap_size;
  const cpu = process.cpuUsage(cpuBefore);
  const end = performance.now();
  await new Promise((resolve) => setImmediate(resolve));
  return {
    msPerCall: (end - start) / count,
    // This machine is shared: the process's own CPU time is steadier than the wall clock.
    cpuMsPerCall: (cpu.user + cpu.system) / 1000 / count,
    bytesPerCall: (heapAfter - heapBefore) / count,
    collections: gcTimes.slice(seen).filter((t) => t >= start && t <= end).length,
  };
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function report(s: Scenario): Promise<void> {
  settle(s, WARM_UP);
  const runs = [];
  const baseline = [];
  for (let b = 0; b < BATCHES; b++) {
    baseline.push(await measure(s, idle, BATCH));
    runs.push(await measure(s, settle, BATCH));
  }
  const overhead = median(baseline.map((r) => r.bytesPerCall));
  const bytes = runs.map((r) => r.bytesPerCall - overhead);
  console.log(`\n${s.name}`);
  console.log(
    `  updateSupport per frame: median ${median(runs.map((r) => r.msPerCall)).toFixed(4)} ms,` +
      ` best ${Math.min(...runs.map((r) => r.msPerCall)).toFixed(4)} ms, worst batch ${Math.max(...runs.map((r) => r.msPerCall)).toFixed(4)} ms (goal < 0.3)`,
  );
  console.log(
    `  CPU time per frame: median ${median(runs.map((r) => r.cpuMsPerCall)).toFixed(4)} ms,` +
      ` best ${Math.min(...runs.map((r) => r.cpuMsPerCall)).toFixed(4)} ms`,
  );
  console.log(
    `  bytes per frame: median ${median(bytes).toFixed(2)}, max ${Math.max(...bytes).toFixed(2)}` +
      ` (${BATCHES} batches of ${BATCH}); collections during batches: ${runs.reduce((n, r) => n + r.collections, 0)}`,
  );
}

const landscape = buildScene();
// The first settle step: the first frame's (the casts' triangle trees are built with the placer).
const firstStepStart = performance.now();
landscape.placer.updateSupport(STEP, STEP);
const firstStepMs = performance.now() - firstStepStart;
const settling = landscape.placer.items.filter((i) => !i.floorOnly).length;
let meshes = 0;
let triangles = 0;
for (const target of new Set([landscape.scene])) {
  target.traverse((o) => {
    const g = (o as { geometry?: { index: { count: number } | null; attributes: { position?: { count: number } } } }).geometry;
    if (!g) return;
    meshes++;
    triangles += (g.index ? g.index.count : (g.attributes.position?.count ?? 0)) / 3;
  });
}
console.log(`Prop placer settle step, step ${STEP.toFixed(4)} s, Node ${process.version}; ${settling} settling props`);
console.log(`scene: ${meshes} objects with geometry, ${Math.round(triangles)} triangles`);
console.log(`first settle step: ${firstStepMs.toFixed(1)} ms`);
await report({ name: 'start-up positions (duck on its shelf)', placer: landscape.placer, time: 0 });

// The costly case: props over the tub's 13k-triangle shell and the water ring.
const busy = buildScene();
const spots: [number, number][] = [
  [2.2, 0],
  [0, 2.2],
  [-2.2, 0],
  [0.5, 0.5],
  [-0.7, -0.4],
  [1.5, -1.2],
  [-1.2, 1.3],
];
// Seven candles in and on the tub.
spots.forEach(([x, z], i) => busy.placer.placeItemAt(busy.placer.items.indexOf(busy.placer.items.find((it) => it.obj === busy.candles.candles[i])!), x, z));
busy.placer.placeItemAt(busy.placer.items.findIndex((it) => it.obj === busy.candles.movables[11]), 0.3, -0.8);
busy.mirrorWall.shelfMovables.slice(0, 4).forEach((obj, i) =>
  busy.placer.placeItemAt(busy.placer.items.findIndex((it) => it.obj === obj), -1 + i * 0.6, 0.9 - i * 0.3),
);
await report({ name: 'seven candles on the rim and in the tub, duck floating, four shelf items in the tub', placer: busy.placer, time: 0 });

// One drag move: pick ray, plane, drop cast (refreshing the target snapshot) and collisions.
const drag = buildScene();
const candle = drag.candles.candles[4];
const ndc = new Vector2();
const grab = candle.position.clone().add(new Vector3(0, 0.08, 0)).project(drag.camera);
drag.placer.handleDown({ pointerType: 'mouse', button: 0 }, ndc.set(grab.x, grab.y), { style: { cursor: '' } });
const view = { style: { cursor: '' } };
let phase = 0;
const moves = (_s: Scenario, count: number) => {
  for (let n = 0; n < count; n++) {
    phase += 0.01;
    ndc.set(0.3 * Math.sin(phase), -0.2 + 0.25 * Math.cos(phase * 0.7));
    drag.placer.handleMove(ndc, view);
  }
};
const dragScenario: Scenario = { name: 'drag moves', placer: drag.placer, time: 0 };
moves(dragScenario, WARM_UP);
const dragRuns = [];
for (let b = 0; b < 5; b++) dragRuns.push(await measure(dragScenario, moves, BATCH));
console.log(
  `\none drag move over the room and the tub: median ${median(dragRuns.map((r) => r.msPerCall)).toFixed(4)} ms,` +
    ` CPU ${median(dragRuns.map((r) => r.cpuMsPerCall)).toFixed(4)} ms`,
);
console.log(
  `\nstart-up, building the placer: ${placerBuildMs.map((ms) => `${ms.toFixed(1)} ms`).join(', ')}` +
    ' (first in a fresh process, then warmed up)',
);
