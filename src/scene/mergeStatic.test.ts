import { describe, expect, it, vi } from 'vitest';
import {
  BoxGeometry,
  CylinderGeometry,
  Group,
  IcosahedronGeometry,
  type Intersection,
  Mesh,
  MeshBasicMaterial,
  PerspectiveCamera,
  MeshStandardMaterial,
  type Object3D,
  Raycaster,
  Scene,
  SphereGeometry,
  Vector3,
} from 'three';
import { blankCanvas } from '../../tests/unit/fixtures';
import { useCanvases } from '../../tests/unit/standIns';
import { mergeStaticMeshes } from './mergeStatic';

useCanvases(blankCanvas, 'load');

const meshesOf = (root: Object3D): Mesh[] => {
  const out: Mesh[] = [];
  root.traverse((o) => {
    if (o instanceof Mesh) out.push(o);
  });
  return out;
};

/** The nearest hit of a fan of rays from around the room towards its props or middle: distance and the movable ancestor hit. */
function castFan(scene: Object3D, owners: readonly Object3D[]): string[] {
  scene.updateMatrixWorld(true);
  const raycaster = new Raycaster();
  // Sprites (the candles' flames) face this camera.
  raycaster.camera = new PerspectiveCamera();
  const hits: Intersection[] = [];
  const out: string[] = [];
  for (let i = 0; i < 240; i++) {
    const a = (i / 240) * Math.PI * 2;
    const origin = new Vector3(9 * Math.cos(a), 0.2 + (i % 12) * 0.15, 9 * Math.sin(a * 1.7));
    // Towards a prop (near its origin, a little off), or the middle of the room.
    const aim = owners[i % Math.max(1, owners.length)];
    const target = aim ? aim.getWorldPosition(new Vector3()).add(new Vector3(0.03 * ((i % 5) - 2), 0.02 * (i % 7), 0)) : new Vector3(0, 0.6, -3);
    raycaster.set(origin, target.sub(origin).normalize());
    hits.length = 0;
    raycaster.intersectObject(scene, true, hits);
    const hit = hits[0];
    let owner: Object3D | null = hit?.object ?? null;
    while (owner && !owners.includes(owner)) owner = owner.parent;
    out.push(hit ? `${hit.distance.toFixed(5)} ${owner?.name ?? '-'}` : 'miss');
  }
  return out;
}

describe('mergeStaticMeshes', () => {
  it('draws the parts of each material as one mesh, the same triangles where they stood, making no object', () => {
    const root = new Group();
    const red = new MeshStandardMaterial();
    const blue = new MeshStandardMaterial();
    const box = new BoxGeometry(1, 1, 1);
    const parts = [
      [box, red, [0, 0, 0]],
      [box, red, [2, 0, 0]],
      [new CylinderGeometry(0.5, 0.5, 1), red, [0, 0, 2]],
      [box, blue, [4, 0, 0]],
      [new SphereGeometry(0.5), blue, [-2, 1, 0]],
    ] as const;
    for (const [geometry, material, [x, y, z]] of parts) {
      const mesh = new Mesh(geometry, material);
      mesh.position.set(x, y, z);
      mesh.rotation.y = 0.3;
      root.add(mesh);
    }
    root.position.set(1, 2, 3);
    const scene = new Scene().add(root);
    const before = castFan(scene, []);
    const lastId = new Group().id;
    mergeStaticMeshes(root);
    expect(new Group().id).toBe(lastId + 1);
    expect(meshesOf(root).map((m) => m.material)).toEqual([red, blue]);
    expect(castFan(scene, [])).toEqual(before);
  });

  it.each([
    ['a kept part', (m: Mesh) => ({ keep: [m] })],
    ['a tagged part', (m: Mesh) => ((m.userData.hitProxy = true), {})],
    ['a part with children', (m: Mesh) => (m.add(new Group()), {})],
    ['a mirrored part', (m: Mesh) => (m.scale.x = -1, {})],
    ['a part that casts a shadow', (m: Mesh) => ((m.castShadow = true), {})],
    ['a part inside a kept group', (m: Mesh) => {
      const group = new Group();
      m.parent!.add(group);
      group.add(m);
      return { keep: [group] };
    }],
  ])('leaves %s as it is', (_name, prepare) => {
    const root = new Group();
    const material = new MeshBasicMaterial();
    const [a, b, c] = [0, 1, 2].map((x) => {
      const mesh = new Mesh(new BoxGeometry(), material);
      mesh.position.x = 2 * x;
      root.add(mesh);
      return mesh;
    });
    const options = prepare(c!);
    mergeStaticMeshes(root, options);
    expect(c!.position.x).toBe(4);
    expect(meshesOf(root)).toHaveLength(2);
    expect(meshesOf(root)).toContain(c);
    expect(a!.parent === root || b!.parent === root).toBe(true);
  });

  it('merges blended parts only when told they never overlap', () => {
    const root = new Group();
    const material = new MeshBasicMaterial({ transparent: true });
    for (const x of [0, 2]) root.add(new Mesh(new BoxGeometry(), material).translateX(x));
    mergeStaticMeshes(root);
    expect(meshesOf(root)).toHaveLength(2);
    mergeStaticMeshes(root, { blended: true });
    expect(meshesOf(root)).toHaveLength(1);
  });

  it('keeps indexed and unindexed geometries apart instead of failing', () => {
    const root = new Group();
    const material = new MeshBasicMaterial();
    root.add(new Mesh(new BoxGeometry(), material), new Mesh(new IcosahedronGeometry(), material));
    root.add(new Mesh(new BoxGeometry(), material).translateX(3), new Mesh(new IcosahedronGeometry(), material).translateX(3));
    mergeStaticMeshes(root);
    expect(meshesOf(root).map((m) => m.geometry.index === null).sort()).toEqual([false, true]);
  });
});

/** The builders as the product runs them, or with merging switched off: every part a mesh of its own. */
async function builders(merged: boolean) {
  vi.resetModules();
  if (merged) vi.doUnmock('./mergeStatic');
  else vi.doMock('./mergeStatic', () => ({ mergeStaticMeshes: () => undefined }));
  const [{ buildTub }, { buildMirrorWall }, { buildCandles }, { setCanvasFactory }] = await Promise.all([
    import('./tub'),
    import('./mirrorWall'),
    import('./candles'),
    import('../render/textures'),
  ]);
  // The fresh modules paint on the blank canvases too.
  setCanvasFactory(blankCanvas);
  vi.doUnmock('./mergeStatic');
  return { buildTub, buildMirrorWall, buildCandles };
}

type Builders = Awaited<ReturnType<typeof builders>>;

describe('builders drawn merged', () => {
  // A ray hits the same triangles at the same distance, and finds the same movable prop, as three.js's
  // raycast over the parts unmerged: the reference is the same builder with merging switched off.
  it.each([
    ['the tub', (b: Builders) => {
      const scene = new Scene();
      scene.add(b.buildTub().group);
      return { scene, owners: [] as Object3D[] };
    }],
    ['the mirror wall with its movable shelf items', (b: Builders) => {
      const scene = new Scene();
      const wall = b.buildMirrorWall(scene);
      wall.shelfMovables.forEach((holder, i) => (holder.name = `holder ${i}`));
      return { scene, owners: wall.shelfMovables as Object3D[] };
    }],
    ['the candles and the duck', (b: Builders) => {
      const scene = new Scene();
      const set = b.buildCandles(scene);
      return { scene, owners: set.movables };
    }],
  ])('%s: fewer meshes, the same hits', async (_name, build) => {
    const merged = build(await builders(true));
    const parts = build(await builders(false));
    expect(meshesOf(merged.scene).length).toBeLessThan(meshesOf(parts.scene).length);
    const hits = castFan(merged.scene, merged.owners);
    expect(hits.filter((h) => h !== 'miss').length).toBeGreaterThan(20);
    expect(hits).toEqual(castFan(parts.scene, parts.owners));
  });
});
