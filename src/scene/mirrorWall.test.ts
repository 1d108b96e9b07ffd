import { describe, expect, it, vi } from 'vitest';
import { Box3, Mesh, PointLight, Raycaster, Scene, Vector3, type Object3D } from 'three';
import { Reflector } from 'three/addons/objects/Reflector.js';
import { buildMirrorWall, makePendingSwan, type MirrorWall } from './mirrorWall';

// The parts are checked as the builder lays them out; drawing them merged or batched is the own test
// of mergeStatic and of batchedCopies.
vi.mock('./mergeStatic', () => ({ mergeStaticMeshes: () => undefined }));
vi.mock('./batchedCopies', () => ({ drawAsBatch: () => undefined }));

function build(): { scene: Scene; wall: MirrorWall } {
  const scene = new Scene();
  const wall = buildMirrorWall(scene);
  return { scene, wall };
}

function ray(origin: [number, number, number], direction: [number, number, number]): Raycaster {
  return new Raycaster(new Vector3(...origin), new Vector3(...direction).normalize());
}

function mirrors(wall: MirrorWall): { real: Object3D; fake: Object3D } {
  const real = wall.group.children.find((c) => c instanceof Reflector);
  const fake = wall.group.children.find((c) => c instanceof Mesh && !(c instanceof Reflector) && c.position.z > -6.46);
  if (!real || !fake) throw new Error('mirrors not found');
  return { real, fake };
}

function meshCount(root: Object3D): number {
  let n = 0;
  root.traverse((o) => {
    if (o instanceof Mesh) n++;
  });
  return n;
}

describe('buildMirrorWall: shelves and items', () => {
  const { scene, wall } = build();

  it('adds one group to the scene, with four boards and fifteen items', () => {
    expect(scene.children).toEqual([wall.group]);
    expect(wall.placementMeshes).toHaveLength(4);
    expect(wall.shelfMovables).toHaveLength(15);
  });

  // Board centres, lower-left, upper-left, lower-right, upper-right.
  it.each([
    [0, -3.7, 0.62, -6.12],
    [1, -3.7, 1.4, -6.32],
    [2, 3.7, 0.62, -6.12],
    [3, 3.7, 1.4, -6.32],
  ])('board %i is centred at (%f, %f, %f)', (i, x, y, z) => {
    const p = wall.placementMeshes[i].getWorldPosition(new Vector3());
    expect([p.x, p.y, p.z].map((v) => +v.toFixed(4))).toEqual([x, y, z]);
  });

  // [holder position, board top, kind, meshes inside]
  const items: [[number, number, number], number, string, number][] = [
    [[-4.56, 0.785, -6.1], 0.655, 'rolledTowel', 1],
    [[-4.06, 0.785, -6.1], 0.655, 'rolledTowel', 1],
    [[-3.46, 0.72, -6.12], 0.655, 'towelStack', 1],
    [[-2.96, 0.705, -6.12], 0.655, 'towelStack', 1],
    [[-4.56, 1.495, -6.32], 1.435, 'towelStack', 1],
    [[-4.06, 1.435, -6.32], 1.435, 'bottle', 3],
    [[-3.61, 1.435, -6.32], 1.435, 'soapDispenser', 2],
    [[-3.06, 1.435, -6.32], 1.435, 'driedStemsVase', 15],
    [[3.19, 0.655, -6.12], 0.655, 'jugVase', 2],
    [[3.79, 0.655, -6.12], 0.655, 'bottle', 3],
    [[4.24, 0.655, -6.12], 0.655, 'bottle', 3],
    [[2.99, 1.565, -6.3], 1.435, 'rolledTowel', 1],
    [[3.44, 1.435, -6.32], 1.435, 'soapDispenser', 2],
    [[3.89, 1.435, -6.32], 1.435, 'bottle', 3],
    [[4.39, 1.435, -6.32], 1.435, 'floweringPlant', 31],
  ];

  it.each(items.map((row, i) => [i, ...row] as const))(
    'item %i stands at %j with its base on the board at %f (%s, %i meshes)',
    (i, [x, y, z], top, kind, meshes) => {
      const holder = wall.shelfMovables[i];
      expect([holder.position.x, holder.position.y, holder.position.z].map((v) => +v.toFixed(4))).toEqual([x, y, z]);
      expect(holder.name).toContain(kind);
      expect(meshCount(holder)).toBe(meshes);
      // The placer rests a prop on the bottom of its bounding box, so parts must not reach below it.
      // A lying roll's 14-sided section stands 3 mm proud of its radius, hence the looser match.
      expect(new Box3().setFromObject(holder).min.y).toBeCloseTo(top, 2);
    },
  );

  it('keeps every shelf item clear of the others, standing on its board', () => {
    const boxes = wall.shelfMovables.map((h) => new Box3().setFromObject(h));
    const boards = wall.placementMeshes.map((b) => new Box3().setFromObject(b));
    for (let i = 0; i < boxes.length; i++) {
      const foot = wall.shelfMovables[i].position.clone().setY(boxes[i].min.y - 0.005);
      expect(boards.some((b) => b.containsPoint(foot)), `item ${i} on a board`).toBe(true);
      for (let j = i + 1; j < boxes.length; j++) {
        expect(boxes[i].intersectsBox(boxes[j]), `items ${i} and ${j}`).toBe(false);
      }
    }
  });

  it('records the three towel stacks with their spots, boards and boxes', () => {
    const records = wall.towelStacks.map((s) => ({
      px: +s.px.toFixed(4),
      pz: +s.pz.toFixed(4),
      boardTop: +s.boardTop.toFixed(4),
      done: s.done,
      holder: wall.shelfMovables.indexOf(s.mesh.parent as never),
      h: +new Box3().setFromObject(s.mesh).getSize(new Vector3()).y.toFixed(4),
    }));
    expect(records).toEqual([
      { px: -3.46, pz: -6.12, boardTop: 0.655, done: false, holder: 2, h: 0.13 },
      { px: -2.96, pz: -6.12, boardTop: 0.655, done: false, holder: 3, h: 0.1 },
      { px: -4.56, pz: -6.32, boardTop: 1.435, done: false, holder: 4, h: 0.12 },
    ]);
  });

  it('lights both sconces', () => {
    const lights: PointLight[] = [];
    wall.group.traverse((o) => {
      if (o instanceof PointLight) lights.push(o);
    });
    expect(lights.map((l) => [l.position.x, l.position.y, +l.position.z.toFixed(4), l.intensity, l.distance])).toEqual([
      [-2.45, 1.53, -6.11, 3.2, 4.5],
      [2.45, 1.53, -6.11, 3.2, 4.5],
    ]);
  });
});

describe('the mirror', () => {
  it('starts with only the fake mirror shown, and setMirrorReal shows exactly one', () => {
    const { wall } = build();
    const { real, fake } = mirrors(wall);
    expect([real.visible, fake.visible]).toEqual([false, true]);
    for (const on of [true, false, true]) {
      wall.setMirrorReal(on);
      expect([real.visible, fake.visible]).toEqual([on, !on]);
    }
  });

  it('is hit at the same distance whichever mirror is shown', () => {
    const { wall } = build();
    const straight = ray([1, 1.5, 0], [0, 0, -1]);
    wall.setMirrorReal(true);
    const shownReal = wall.hitMirrorDistance(straight);
    wall.setMirrorReal(false);
    const shownFake = wall.hitMirrorDistance(straight);
    // The real mirror's plane is the nearer of the two.
    expect(shownReal).toBeCloseTo(6.4, 6);
    expect(shownFake).toBe(shownReal);
  });

  it.each([
    ['pointing away', [0, 1.1, 0], [0, 0, 1]],
    ['passing beside it', [3, 1.1, 0], [0, 0, -1]],
    ['passing above it', [0, 2.3, 0], [0, 0, -1]],
  ] as const)('gives null for a ray %s', (_, origin, direction) => {
    const { wall } = build();
    expect(wall.hitMirrorDistance(ray([...origin], [...direction]))).toBeNull();
  });
});

describe('towel stacks and swans', () => {
  // Along the left lower shelf from the right, through stack 1, then stack 0.
  const alongLowerShelf = (): Raycaster => ray([-1, 0.7, -6.12], [-1, 0, 0]);
  const atStack = (i: number, wall: MirrorWall): Raycaster => {
    const s = wall.towelStacks[i];
    return ray([s.px, s.boardTop + 0.05, 0], [0, 0, -1]);
  };

  it('reports the nearest unfolded stack, and skips a folded one', () => {
    const { wall } = build();
    expect(wall.hitTowelStack(alongLowerShelf())).toEqual({ distance: expect.closeTo(1.74, 6), index: 1 });
    wall.makeSwan(1);
    expect(wall.hitTowelStack(alongLowerShelf())).toEqual({ distance: expect.closeTo(2.24, 6), index: 0 });
    expect(wall.hitTowelStack(atStack(1, wall))).toBeNull();
    expect(wall.hitTowelStack(atStack(2, wall))?.index).toBe(2);
    expect(wall.hitTowelStack(ray([0, 1, 0], [0, 0, -1]))).toBeNull();
  });

  it('folds a stack into a swan at its spot, facing +x, and frees the box', () => {
    const { wall } = build();
    const stack = wall.towelStacks[2];
    const holder = stack.mesh.parent!;
    const disposed = vi.fn();
    stack.mesh.geometry.addEventListener('dispose', disposed);
    const before = wall.shelfGroup.children.length;

    expect(wall.makeSwan(2)).toBe(true);

    expect(stack.done).toBe(true);
    expect(disposed).toHaveBeenCalledOnce();
    expect(stack.mesh.parent).toBeNull();
    expect(holder.children).toHaveLength(0);
    expect(wall.shelfMovables).toContain(holder);
    expect(wall.shelfGroup.children).toHaveLength(before + 1);
    const swan = wall.shelfGroup.children[before];
    expect(wall.shelfMovables).not.toContain(swan);
    expect(wall.placementMeshes).not.toContain(swan);
    const box = new Box3().setFromObject(swan);
    expect(box.min.y).toBeCloseTo(1.435 + 0.05, 6);
    // The beak's tip is the swan's front.
    expect(box.max.x).toBeCloseTo(-4.56 + 0.25, 3);
    expect((box.min.z + box.max.z) / 2).toBeCloseTo(-6.32, 6);
  });

  it.each([-1, 3, 1.5, Number.NaN])('makeSwan(%f) changes nothing', (index) => {
    const { wall } = build();
    const before = wall.shelfGroup.children.length;
    expect(wall.makeSwan(index)).toBe(false);
    expect(wall.shelfGroup.children).toHaveLength(before);
    expect(wall.towelStacks.map((s) => s.done)).toEqual([false, false, false]);
  });

  it('folds a stack only once', () => {
    const { wall } = build();
    wall.makeSwan(0);
    const after = wall.shelfGroup.children.length;
    expect(wall.makeSwan(0)).toBe(false);
    expect(wall.shelfGroup.children).toHaveLength(after);
  });
});

describe('the "Make a swan" button', () => {
  it.each([
    [-1, []],
    [1, [1]],
    [0, [0]],
  ])('with pendingTowel %i folds %j and clears it', (pendingTowel, folded) => {
    const makeSwan = vi.fn(() => true);
    const pending = { pendingTowel };
    makePendingSwan({ makeSwan }, pending);
    expect(makeSwan.mock.calls.map((c: unknown[]) => c[0])).toEqual(folded);
    expect(pending.pendingTowel).toBe(-1);
  });

  it('folds the pending stack of a real wall once, however often it is pressed', () => {
    const { wall } = build();
    const pending = { pendingTowel: 2 };
    makePendingSwan(wall, pending);
    makePendingSwan(wall, pending);
    expect(wall.towelStacks.map((s) => s.done)).toEqual([false, false, true]);
    expect(pending.pendingTowel).toBe(-1);
  });
});
