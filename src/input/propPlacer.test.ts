import { beforeEach, describe, expect, it } from 'vitest';
import {
  Box3,
  BoxGeometry,
  CylinderGeometry,
  Group,
  Mesh,
  MeshBasicMaterial,
  MeshStandardMaterial,
  PerspectiveCamera,
  PlaneGeometry,
  Raycaster,
  Scene,
  SphereGeometry,
  Vector2,
  Vector3,
  type Object3D,
} from 'three';
import { silentCanvas } from '../../tests/unit/fixtures';
import { setRandom, seededRandom } from '../app/random';
import { WaterSurface } from '../fx/water';
import { useCanvases, useRandom } from '../../tests/unit/standIns';
import { buildCandles, type CandleSet } from '../scene/candles';
import { buildRoom, type RoomModel } from '../scene/room';
import { buildTub, WATER_BASE_Y, WATER_DEPTH, WATER_RADIUS } from '../scene/tub';
import { CameraRig } from './cameraRig';
import { PointerRouter } from './pointerRouter';
import { PropPlacer } from './propPlacer';
import { tagsOf } from '../scene/tags';

const BOARD_TOP = 0.655;
const POD_TOP = 1.12;
const TUB_FLOOR = 0.14;

interface Fixture {
  scene: Scene;
  camera: PerspectiveCamera;
  room: RoomModel;
  candles: CandleSet;
  water: WaterSurface;
  targets: Object3D[];
  placer: PropPlacer;
  view: { style: { cursor: string } };
  /** An invisible pick sphere tagged the way the rig once tagged them: noPlace only. */
  pickSphere: Mesh;
  index(obj: Object3D): number;
}

/** The room as start-up wires it, with a stand-in shelf board and pod. */
function buildFixture(extraProps: Object3D[] = []): Fixture {
  const scene = new Scene();
  const camera = new PerspectiveCamera(42, 1280 / 800, 0.1, 200);
  camera.position.set(0.2 + Math.sin(0.15) * 7.3, 5.7, Math.cos(0.15) * 7.3);
  camera.lookAt(0.2, 0.5, 0);

  const tub = buildTub();
  scene.add(tub.group);
  const water = new WaterSurface(WATER_RADIUS, WATER_BASE_Y, WATER_DEPTH);
  scene.add(water.mesh);
  const candles = buildCandles(scene);
  const board = new Mesh(new BoxGeometry(2.1, 0.07, 0.4), new MeshStandardMaterial());
  board.position.set(-3.7, BOARD_TOP - 0.035, -6.1);
  scene.add(board);
  const room = buildRoom(scene);

  const pod = new Group();
  const body = new Mesh(new BoxGeometry(0.95, POD_TOP, 0.75), new MeshStandardMaterial());
  body.position.set(3.4, POD_TOP / 2, 1.1);
  const pickSphere = new Mesh(
    new SphereGeometry(0.22, 8, 8),
    new MeshBasicMaterial({ colorWrite: false, depthWrite: false, depthTest: false }),
  );
  pickSphere.position.set(-2, 0.5, 4);
  tagsOf(pickSphere).noPlace = true;
  pod.add(body, pickSphere);
  scene.add(pod);
  for (const prop of extraProps) scene.add(prop);
  scene.updateMatrixWorld(true);

  const entries = [
    ...room.movables.map((obj, i) => ({ obj, floorOnly: i >= room.benches.length })),
    ...candles.movables.map((obj) => ({ obj, floorOnly: false })),
    ...extraProps.map((obj) => ({ obj, floorOnly: false })),
  ];
  const placer = new PropPlacer(entries, camera);
  const targets = [
    room.floor,
    tub.group,
    water.mesh,
    ...room.movables,
    ...candles.movables,
    ...candles.candles,
    pod,
    board,
    ...extraProps,
  ];
  placer.setPlacementTargets(targets);
  placer.setPortraitProps(candles.candles, room.benches);
  const objects = entries.map((e) => e.obj);
  return {
    scene,
    camera,
    room,
    candles,
    water,
    targets,
    placer,
    view: { style: { cursor: 'grab' } },
    pickSphere,
    index: (obj) => objects.indexOf(obj),
  };
}

function ndcOf(f: Fixture, point: Vector3): Vector2 {
  const p = point.clone().project(f.camera);
  return new Vector2(p.x, p.y);
}

const mousePrimary = { pointerType: 'mouse', button: 0 };

/** A pointer spot where the prop itself is the nearest thing seen (not a candle standing on it). */
function grabNdc(f: Fixture, obj: Object3D): Vector2 {
  const box = new Box3().setFromObject(obj);
  const ray = new Raycaster();
  for (let u = 0.1; u < 1; u += 0.1) {
    for (let v = 0.1; v < 1; v += 0.1) {
      const ndc = ndcOf(f, new Vector3(box.min.x + u * (box.max.x - box.min.x), box.max.y, box.min.z + v * (box.max.z - box.min.z)));
      ray.setFromCamera(ndc, f.camera);
      let hit: Object3D | null = ray.intersectObjects(f.placer.items.map((i) => i.obj), true)[0]?.object ?? null;
      while (hit !== null && hit !== obj) hit = hit.parent;
      if (hit === obj) return ndc;
    }
  }
  throw new Error(`no spot picks ${obj.name}`);
}

/** Presses on a prop and drags it to (x, z) on the drag plane. */
function drag(f: Fixture, obj: Object3D, x: number, z: number): void {
  expect(f.placer.handleDown(mousePrimary, grabNdc(f, obj), f.view)).toBe(true);
  f.placer.handleMove(ndcOf(f, new Vector3(x, obj.position.y, z)), f.view);
  f.placer.handleUp(f.view);
}

function settle(f: Fixture, frames: number, dt = 1 / 60, t0 = 0): void {
  for (let i = 0; i < frames; i++) f.placer.updateSupport(dt, t0 + i * dt);
}

let f: Fixture;

useCanvases(silentCanvas);
useRandom(7);

beforeEach(() => {
  f = buildFixture();
});

describe('dropping', () => {
  it('drops a candle dragged over the tub through the water onto the tub floor', () => {
    const candle = f.candles.candles[4];
    drag(f, candle, 0.6, 0.4);
    expect(candle.position.x).toBeCloseTo(0.6, 9);
    expect(candle.position.z).toBeCloseTo(0.4, 9);
    expect(candle.position.y).toBeCloseTo(TUB_FLOOR, 6);
    expect(f.placer.consumeShadowDirty()).toBe(true);
    expect(f.placer.consumeShadowDirty()).toBe(false);
  });

  it('sets a candle dropped under a shelf on top of the board, above where it was', () => {
    const candle = f.candles.candles[4];
    const at = f.placer.placeItemAt(f.index(candle), -3.7, -6.05);
    expect(at.y).toBeCloseTo(BOARD_TOP, 6);
  });

  it('stops the dragged origin at the room bounds', () => {
    const bench = f.room.benches[1];
    const cases: [number, number, 'x' | 'z', number][] = [
      [20, -2, 'x', 6],
      [-20, -2, 'x', -6],
      [0.5, -20, 'z', -6.7],
      [0.5, 6.9, 'z', 6.7],
    ];
    for (const [x, z, axis, bound] of cases) {
      drag(f, bench, x, z);
      expect(bench.position[axis]).toBe(bound);
    }
  });

  it('puts a floor-only prop exactly where asked: no drop, no push, no clamp', () => {
    const puddle = f.room.puddles[0];
    const at = f.placer.placeItemAt(f.index(puddle), 100, -3);
    expect(at.toArray()).toEqual([100, 0.012, -3]);
  });

  it('returns the origin for an index outside the list', () => {
    expect(f.placer.placeItemAt(999, 1, 1).toArray()).toEqual([0, 0, 0]);
  });

  it('refuses a right-button press but takes touch and pen', () => {
    const candle = f.candles.candles[4];
    const ndc = ndcOf(f, candle.position.clone().add(new Vector3(0, 0.05, 0)));
    expect(f.placer.handleDown({ pointerType: 'mouse', button: 2 }, ndc, f.view)).toBe(false);
    for (const pointerType of ['touch', 'pen']) {
      expect(f.placer.handleDown({ pointerType, button: 0 }, ndc, f.view)).toBe(true);
      expect(f.view.style.cursor).toBe('grabbing');
      f.placer.handleUp(f.view);
    }
  });

  it('lands on the same surface that three.js raycasting finds first, everywhere', () => {
    // A flat probe never collides, so its height shows the drop alone.
    const probe = new Mesh(new CylinderGeometry(0.05, 0.05, 0.02, 8), new MeshStandardMaterial());
    setRandom(seededRandom(7));
    const g = buildFixture([probe]);
    // A laid-down candle and a turned bench make rays meet meshes that are not axis-aligned.
    g.placer.toggleLyingAt(ndcOf(g, g.candles.candles[4].position.clone().add(new Vector3(0, 0.1, 0))));
    const probeIndex = g.index(probe);
    const ray = new Raycaster();
    ray.camera = g.camera;
    const mismatches: string[] = [];
    for (let x = -5; x <= 5; x += 0.17) {
      for (let z = -3; z <= 3.4; z += 0.17) {
        ray.set(new Vector3(x, 30, z), new Vector3(0, -1, 0));
        const surface = ray.intersectObjects(g.targets, true).find((hit) => {
          const tags = tagsOf(hit.object);
          if ((hit.object as { isSprite?: boolean }).isSprite || tags.noPlace || tags.isWaterSurface) return false;
          return hit.object !== probe;
        });
        const before = probe.position.y;
        const at = g.placer.placeItemAt(probeIndex, x, z);
        const expected = surface ? Math.max(surface.point.y - g.placer.items[probeIndex].baseOffset, 0) : before;
        if (at.y !== expected) mismatches.push(`(${x.toFixed(2)}, ${z.toFixed(2)}): ${at.y} vs ${expected}`);
      }
    }
    expect(mismatches).toEqual([]);
  }, 60_000); // thousands of exact casts against the real room: slow on a loaded machine
});

describe('collision push', () => {
  /** Two boxes on a bare floor; returns where the second ends up after being placed at (x, z). */
  function push(
    other: [number, number, number, number, number],
    placed: [number, number, number, number, number],
  ): number[] {
    const floor = new Mesh(new PlaneGeometry(40, 40), new MeshStandardMaterial());
    floor.rotation.x = -Math.PI / 2;
    const make = ([w, h, d, x, z]: number[]) => {
      const box = new Mesh(new BoxGeometry(w, h, d), new MeshStandardMaterial());
      box.position.set(x, h / 2, z);
      return box;
    };
    const s = make(other);
    const e = make([placed[0], placed[1], placed[2], 10, 10]);
    const scene = new Scene().add(floor, s, e);
    scene.updateMatrixWorld(true);
    const placer = new PropPlacer(
      [
        { obj: s, floorOnly: false },
        { obj: e, floorOnly: false },
      ],
      new PerspectiveCamera(),
    );
    // Only the floor carries props here, so the placed box lands beside the other, never on it.
    placer.setPlacementTargets([floor]);
    const at = placer.placeItemAt(1, placed[3], placed[4]);
    return [at.x, at.z].map((v) => Math.round(v * 1e6) / 1e6);
  }

  it.each([
    ['along x, away from the other origin (+)', [1, 1, 1, 0, 0], [1, 1, 1, 0.3, 0.1], [1.01, 0.1]],
    ['along x, away from the other origin (−)', [1, 1, 1, 0, 0], [1, 1, 1, -0.3, 0.1], [-1.01, 0.1]],
    ['along z when z overlaps less', [1, 1, 1, 0, 0], [1, 1, 1, 0.1, -0.3], [0.1, -1.01]],
    ['positive on a shared origin coordinate', [1, 1, 1, 0, 0], [0.8, 1, 1.2, 0, 0.05], [0.91, 0.05]],
    ['along z when the overlaps are equal', [1, 1, 1, 0, 0], [1, 1, 1, 0.3, 0.3], [0.3, 1.01]],
    ['never for a flat prop', [1, 1, 1, 0, 0], [1, 0.05, 1, 0.3, 0.1], [0.3, 0.1]],
    ['never for two small props side by side', [0.4, 0.5, 0.4, 0, 0], [0.4, 0.5, 0.4, 0.1, 0], [0.1, 0]],
  ])('pushes %s', (_name, other, placed, expected) => {
    expect(push(other as never, placed as never)).toEqual(expected);
  });

  it('leaves candles side by side and a candle on a bench where they were put', () => {
    const [c1, c2] = f.candles.candles;
    const bench = f.room.benches[0];
    const onBench = f.placer.placeItemAt(f.index(c1), bench.position.x, bench.position.z);
    expect([onBench.x, onBench.z]).toEqual([bench.position.x, bench.position.z]);
    expect(onBench.y).toBeCloseTo(0.34, 6);
    const beside = f.placer.placeItemAt(f.index(c2), bench.position.x + 0.1, bench.position.z);
    expect([beside.x, beside.z]).toEqual([bench.position.x + 0.1, bench.position.z]);
  });
});

describe('settling', () => {
  it('lets a candle fall at 26 m/s² when its bench is dragged away and land exactly on the floor', () => {
    const candle = f.candles.candles[0];
    drag(f, f.room.benches[0], -2.5, 4.5);
    const dt = 1 / 60;
    settle(f, 1, dt);
    expect(f.room.benches[0].position.x).toBeCloseTo(-2.5, 9);
    expect(tagsOf(candle).fallVy).toBeCloseTo(26 * dt, 12);
    expect(candle.position.y).toBeCloseTo(0.34 - 26 * dt * dt, 12);
    settle(f, 60, dt, dt);
    // The turned floor plane lies a rounding error off 0; the candle sits exactly on it.
    expect(candle.position.y).toBeCloseTo(0, 12);
    const landed = candle.position.y;
    settle(f, 3);
    expect(candle.position.y).toBe(landed);
    expect(tagsOf(candle).fallVy).toBe(0);
    expect(f.placer.consumeShadowDirty()).toBe(true); // the drag, not the fall
    settle(f, 5);
    expect(f.placer.consumeShadowDirty()).toBe(false);
  });

  it.each([
    ['snaps up from 0.03 below its support', -0.03, 0],
    ['stays put 0.015 below', -0.015, -0.015],
    ['stays put 0.015 above', 0.015, 0.015],
  ])('a bench %s', (_name, offset, expected) => {
    // Its settle ray starts 0.02 above its origin, well above its base, so it sees the floor.
    const bench = f.room.benches[1];
    const rest = -f.placer.items[f.index(bench)].baseOffset;
    bench.position.y = rest + offset;
    bench.updateMatrixWorld(true);
    settle(f, 1);
    expect(bench.position.y).toBeCloseTo(rest + expected, 12);
  });

  it('floats the duck 0.035 under the water after dropping it to the tub floor, and follows the level', () => {
    const duck = f.candles.movables[11];
    const base = tagsOf(duck).baseOffset ?? f.placer.items[f.index(duck)].baseOffset;
    const at = f.placer.placeItemAt(f.index(duck), 0.5, 0.6);
    expect(at.y + base).toBeCloseTo(TUB_FLOOR, 6);

    const t = 3;
    const bob = 0.012 * Math.sin(2 * t + duck.id);
    // Holding the clock still holds the bob, so the duck settles onto one height.
    for (const drain of [1, 0.5]) {
      f.water.setLevel(drain);
      f.scene.updateMatrixWorld(true);
      for (let i = 0; i < 200; i++) f.placer.updateSupport(0.05, t);
      expect(duck.position.y + base).toBeCloseTo(f.water.surfaceY - 0.035 + bob, 9);
    }
    expect(duck.rotation.z).toBeCloseTo(0.08 * Math.sin(1.3 * t + duck.id), 12);
    expect(duck.rotation.x).toBeCloseTo(0.06 * Math.cos(1.1 * t + duck.id), 12);
  });

  it('never rests a prop on an invisible pick sphere', () => {
    const duck = f.candles.movables[11];
    const base = f.placer.items[f.index(duck)].baseOffset;
    f.placer.placeItemAt(f.index(duck), f.pickSphere.position.x, f.pickSphere.position.z);
    for (let i = 0; i < 200; i++) f.placer.updateSupport(0.05, 0);
    // On the floor, bobbing; the sphere's top is at 0.72.
    expect(duck.position.y + base).toBeCloseTo(0.012 * Math.sin(duck.id), 9);
  });
});

describe('lying and portrait', () => {
  it('lays a candle down with a double-click and stands it up with the next', () => {
    const candle = f.candles.candles[4];
    const ndc = ndcOf(f, candle.position.clone().add(new Vector3(0, 0.08, 0)));
    expect(f.placer.toggleLyingAt(ndc)).toBe(true);
    expect(candle.rotation.z).toBe(Math.PI / 2);
    expect(f.placer.toggleLyingAt(ndc)).toBe(true);
    expect(candle.rotation.z).toBe(0);
    expect(f.placer.toggleLyingAt(new Vector2(0.99, 0.99))).toBe(false);
    expect(f.placer.consumeShadowDirty()).toBe(false);
  });

  it('moves the first five candles and both benches to their portrait spots, and asks for their shadows there', () => {
    const sixth = f.candles.candles[5].position.clone();
    expect(f.placer.consumeShadowDirty()).toBe(false);
    f.placer.placeForPortrait();
    expect(f.placer.consumeShadowDirty()).toBe(true);
    const xz = (o: Object3D) => [o.position.x, o.position.z];
    expect(f.candles.candles.slice(0, 5).map(xz)).toEqual([
      [-1.2, 2.8],
      [-0.4, 3],
      [0.4, 3],
      [1.2, 2.8],
      [2, 2.5],
    ]);
    // Re-dropped at its own spot: onto the topmost surface there, here candle 10's top above it.
    expect(xz(f.candles.candles[5])).toEqual([sixth.x, sixth.z]);
    expect(f.candles.candles[5].position.y).toBeCloseTo(1.435 + 0.11 + 0.012, 6);
    expect(f.room.benches.map(xz)).toEqual([
      [-1.85, 2.6],
      [2.45, 2.35],
    ]);
  });
});

describe('a drag through the pointer router', () => {
  const VIEWPORT = { innerWidth: 1280, innerHeight: 800 };

  /**
   * The router over the real placer, on a view that behaves as the browser does: it keeps the
   * pointer's capture and reports its loss right after the event during which it was released.
   */
  function routed() {
    const listeners = new Map<string, (e: Event) => void>();
    const captured = new Set<number>();
    const lost: number[] = [];
    const view = {
      style: { cursor: 'grab' },
      setPointerCapture: (id: number) => void captured.add(id),
      releasePointerCapture: (id: number) => void (captured.delete(id) && lost.push(id)),
      hasPointerCapture: (id: number) => captured.has(id),
      addEventListener: (type: string, listener: (e: Event) => void) => void listeners.set(type, listener),
    };
    const cameraRig = new CameraRig(f.camera, { intensity: 0 }, { rig: { setLayout() {} } }, VIEWPORT);
    const rig = {
      pickDistance: () => null,
      podHitDistance: () => null,
      handleDown: () => false,
      handleMove: () => 'idle' as const,
      handleUp() {},
      handleWheel: () => false,
    };
    const router = new PointerRouter(view, cameraRig, { resume() {} }, { rig, props: f.placer }, { viewport: VIEWPORT });
    router.install();
    let time = 0;
    let at = new Vector2();
    const deliver = (type: string) =>
      listeners.get(type)?.({
        pointerId: 1,
        pointerType: 'mouse',
        button: 0,
        clientX: ((at.x + 1) / 2) * VIEWPORT.innerWidth,
        clientY: ((1 - at.y) / 2) * VIEWPORT.innerHeight,
        timeStamp: (time += 50),
      } as unknown as Event);
    return {
      /** A browser event at a pointer position; "lost" is the browser taking the capture away. */
      fire(what: 'down' | 'move' | 'up' | 'cancel' | 'lost', ndc: Vector2 = at): void {
        at = ndc;
        if (what === 'lost') {
          captured.delete(1);
          deliver('lostpointercapture');
          return;
        }
        deliver({ down: 'pointerdown', move: 'pointermove', up: 'pointerup', cancel: 'pointercancel' }[what]);
        if ((what === 'up' || what === 'cancel') && captured.delete(1)) lost.push(1);
        for (; lost.length > 0; lost.pop()) deliver('lostpointercapture');
      },
    };
  }

  it.each([
    ['released', ['up']],
    ['cancelled', ['cancel']],
    ['whose pointer capture is lost', ['lost']],
    ['whose capture is lost before a late release', ['lost', 'move', 'up']],
  ] as const)('ends a drag %s once, and the prop settles again', (_name, ending) => {
    const bench = f.room.benches[0];
    const { fire } = routed();
    fire('down', grabNdc(f, bench));
    expect(f.placer.isDragging).toBe(true);
    fire('move', ndcOf(f, new Vector3(-2.5, bench.position.y, 4.5)));
    for (const what of ending) fire(what);

    expect(f.placer.isDragging).toBe(false);
    expect(bench.position.x).toBeCloseTo(-2.5, 9);
    expect(f.placer.consumeShadowDirty()).toBe(true);
    // Lifted off the floor, it falls back: the settle step takes it over again.
    const rest = bench.position.y;
    bench.position.y += 0.5;
    settle(f, 60);
    expect(bench.position.y).toBeCloseTo(rest, 12);
    // Nothing that followed the end moved it or asked for another shadow update.
    expect(f.placer.consumeShadowDirty()).toBe(false);
  });
});
