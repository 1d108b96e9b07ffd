import { beforeAll, describe, expect, it, vi } from 'vitest';
import { Mesh, Raycaster, Vector3, type BufferGeometry, type Object3D } from 'three';
import { buildRoomScene, silentCanvas } from '../../tests/unit/fixtures';
import { createPropPlacer, placementTargets } from '../app/placement';
import { useCanvases, useRandom } from '../../tests/unit/standIns';
import { CastMode, DownwardCaster } from './downwardCaster';
import { tagsOf } from '../scene/tags';

/*
 * Every downward cast against the room as start-up builds it, compared with three.js's own
 * Raycaster over the same targets: the same first acceptable hit (object, height, distance).
 */

/** What each mode passes over, as the placer states it. */
function acceptable(obj: Object3D, mode: CastMode): boolean {
  const tags = tagsOf(obj);
  const sprite = (obj as { isSprite?: boolean }).isSprite === true;
  const points = (obj as { isPoints?: boolean }).isPoints === true;
  if (tags.noPlace) return false;
  if (mode === CastMode.Float) return tags.hitProxy !== true;
  if (sprite || tags.isWaterSurface) return false;
  return mode === CastMode.Drop || (!points && tags.hitProxy !== true);
}

interface Cast {
  label: string;
  from: Vector3;
  far: number;
  skip: number;
  mode: CastMode;
}

interface Hit {
  object: Object3D | null;
  y: number;
  distance: number;
}

/** The room with its placer, and everything a prop can rest on, each once. */
function buildCastScene() {
  const { scene, camera, handles } = buildRoomScene();
  const placer = createPropPlacer(handles, camera);
  const targets = placementTargets(handles).filter((t, i, list) => list.indexOf(t) === i);
  return { scene, camera, placer, targets, ...handles };
}

type RoomScene = ReturnType<typeof buildCastScene>;

function ownerMap(s: RoomScene): Map<Object3D, number> {
  return new Map(s.placer.items.map((item, i) => [item.obj, i]));
}

function ownerOf(obj: Object3D, owners: ReadonlyMap<Object3D, number>): number {
  for (let o: Object3D | null = obj; o !== null; o = o.parent) {
    const owner = owners.get(o);
    if (owner !== undefined) return owner;
  }
  return -1;
}

/** three.js's answer: the first hit of Raycaster.intersectObjects that the mode accepts. */
function threeCast(s: RoomScene, owners: ReadonlyMap<Object3D, number>, c: Cast): Hit {
  const ray = new Raycaster(c.from.clone(), new Vector3(0, -1, 0), 0, c.far);
  ray.camera = s.camera;
  const hit = ray
    .intersectObjects(s.targets, true)
    .find((h) => acceptable(h.object, c.mode) && !(c.skip >= 0 && ownerOf(h.object, owners) === c.skip));
  return hit ? { object: hit.object, y: hit.point.y, distance: hit.distance } : { object: null, y: NaN, distance: Infinity };
}

/** World corners and edge midpoints of every `step`-th triangle of a mesh. */
function cornersAndEdges(mesh: Mesh, step: number): Vector3[] {
  const geometry = mesh.geometry as BufferGeometry;
  const position = geometry.attributes.position;
  const index = geometry.index;
  const count = (index ? index.count : position.count) / 3;
  const points: Vector3[] = [];
  const corner = (k: number) =>
    new Vector3().fromBufferAttribute(position, index ? index.getX(k) : k).applyMatrix4(mesh.matrixWorld);
  for (let t = 0; t < count; t += step) {
    const [a, b, c] = [corner(3 * t), corner(3 * t + 1), corner(3 * t + 2)];
    points.push(a, b, c, a.clone().add(b).multiplyScalar(0.5), b.clone().add(c).multiplyScalar(0.5));
  }
  return points;
}

function meshesUnder(root: Object3D): Mesh[] {
  const meshes: Mesh[] = [];
  root.traverse((o) => {
    if ((o as Mesh).isMesh) meshes.push(o as Mesh);
  });
  return meshes;
}

/** The casts the placer makes from a spot: a drop from high up, a settle and a float look. */
function castsAt(label: string, p: Vector3, skip: number): Cast[] {
  return [
    { label: `${label} drop`, from: new Vector3(p.x, 30, p.z), far: Infinity, skip, mode: CastMode.Drop },
    { label: `${label} settle`, from: new Vector3(p.x, p.y + 0.02, p.z), far: 4, skip, mode: CastMode.Settle },
    { label: `${label} float`, from: new Vector3(p.x, 2.5, p.z), far: 4, skip, mode: CastMode.Float },
  ];
}

/** Runs the casts through the caster (on its trees only: no mesh is handed to three.js) and through three.js; lists the differences. */
function mismatches(s: RoomScene, casts: Cast[]): string[] {
  const owners = ownerMap(s);
  const caster = new DownwardCaster(s.camera, owners);
  caster.refresh(s.targets);
  const fallback = vi.spyOn(Mesh.prototype, 'raycast');
  const ours = casts.map((c): Hit => {
    caster.refresh(s.targets);
    return caster.cast(c.from, c.far, c.skip, c.mode)
      ? { object: caster.hitObject, y: caster.hitY, distance: caster.hitDistance }
      : { object: null, y: NaN, distance: Infinity };
  });
  const handedOver = fallback.mock.calls.length;
  fallback.mockRestore();
  const out = casts.flatMap((c, i) => {
    const theirs = threeCast(s, owners, c);
    const mine = ours[i];
    const same = mine.object === theirs.object && Object.is(mine.y, theirs.y) && mine.distance === theirs.distance;
    return same
      ? []
      : [`${c.label} at (${c.from.x}, ${c.from.y}, ${c.from.z}): ${mine.object?.name || mine.object?.type} y ${mine.y}` +
          ` vs three.js ${theirs.object?.name || theirs.object?.type} y ${theirs.y}`];
  });
  if (handedOver > 0) out.push(`${handedOver} meshes were handed to three.js instead of their trees`);
  return out;
}

let s: RoomScene;

useCanvases(silentCanvas, 'all');
useRandom(5, 'all');

beforeAll(() => {
  s = buildCastScene();
});

describe('downward casts through the trees, against three.js raycasting', () => {
  it('agree over every prop where it stands and moved over the tub (floor, seat, rim, water)', () => {
    const casts: Cast[] = [];
    const tubSpots: [number, number][] = [[0.4, 0.3], [-1.3, 0.2], [2.2, 0], [0, 2.25], [-1.6, -1.5]];
    s.placer.items.forEach((item, k) => {
      const p = item.obj.position;
      casts.push(...castsAt(`prop ${k} at rest`, p, k), ...castsAt(`prop ${k} at rest, itself`, p, -1));
    });
    const results = mismatches(s, casts);
    // Every prop in turn is carried over the tub; each spot is cast with the prop in place.
    const scene = buildCastScene();
    const overTub: Cast[] = [];
    scene.placer.items.forEach((item, k) => {
      if (item.floorOnly) return;
      const [x, z] = tubSpots[k % tubSpots.length];
      const at = scene.placer.placeItemAt(k, x, z);
      overTub.push(...castsAt(`prop ${k} over the tub`, at, k), ...castsAt(`prop ${k} over the tub, itself`, at, -1));
    });
    expect([...results, ...mismatches(scene, overTub)]).toEqual([]);
  }, 120_000);

  it('agree on triangle corners and edges of the tub, benches, floor, shelves and pods', () => {
    const meshes = [
      ...meshesUnder(s.tub.group),
      ...meshesUnder(s.room.floor),
      ...s.room.benches.flatMap(meshesUnder),
      ...s.mirrorWall.placementMeshes,
      ...s.rig.getPlacementTargets().flatMap(meshesUnder),
    ];
    const casts: Cast[] = [];
    for (const mesh of meshes) {
      const geometry = mesh.geometry as BufferGeometry;
      const triangles = (geometry.index ? geometry.index.count : geometry.attributes.position.count) / 3;
      // About 24 triangles of each mesh, spread over it.
      for (const p of cornersAndEdges(mesh, Math.max(1, Math.floor(triangles / 24)))) {
        casts.push(...castsAt(`${mesh.name || mesh.type} corner/edge`, p, -1));
      }
    }
    expect(casts.length).toBeGreaterThan(500);
    expect(mismatches(s, casts)).toEqual([]);
  }, 120_000);

  it('agree from inside solids, where the first face below is seen from behind, and on the back-side tub surface', () => {
    const casts: Cast[] = [];
    for (const bench of s.room.benches) {
      const p = bench.position;
      for (let dy = 0.05; dy < 0.6; dy += 0.05) {
        casts.push({ label: 'inside a bench', from: new Vector3(p.x + 0.01, p.y + dy, p.z), far: 4, skip: -1, mode: CastMode.Settle });
      }
    }
    for (const board of s.mirrorWall.placementMeshes) {
      const p = board.getWorldPosition(new Vector3());
      casts.push({ label: 'inside a shelf board', from: p, far: 4, skip: -1, mode: CastMode.Settle });
    }
    // Through the tub's walls and shell from the side of every face: BackSide materials count only from inside.
    for (let x = -3; x <= 3; x += 0.25) {
      for (const y of [0.1, 0.3, 0.6, 0.9]) {
        casts.push({ label: 'through the tub', from: new Vector3(x, y, 0.05), far: 4, skip: -1, mode: CastMode.Settle });
        casts.push({ label: 'through the tub', from: new Vector3(0.05, y, x), far: 4, skip: -1, mode: CastMode.Float });
      }
    }
    expect(mismatches(s, casts)).toEqual([]);
  }, 120_000);

  it('keeps the earlier target on an exact tie between two coincident surfaces, as three.js does', () => {
    const scene = buildCastScene();
    const board = scene.mirrorWall.placementMeshes[0];
    const twin = new Mesh(board.geometry, board.material);
    twin.name = 'twin board';
    board.parent!.add(twin);
    twin.position.copy(board.position);
    twin.quaternion.copy(board.quaternion);
    twin.scale.copy(board.scale);
    twin.updateMatrixWorld(true);
    // Just above the board, under the board above it, with the shelf items left out.
    const above = board.getWorldPosition(new Vector3()).add(new Vector3(0, 0.1, 0));
    const cast: Cast = { label: 'tie', from: above, far: 4, skip: -1, mode: CastMode.Drop };
    const rest = scene.targets.filter((t) => t !== board && !scene.mirrorWall.shelfMovables.includes(t as never));
    for (const order of [[board, twin], [twin, board]]) {
      scene.targets.splice(0, scene.targets.length, ...order, ...rest);
      expect(threeCast(scene, ownerMap(scene), cast).object).toBe(order[0]);
      expect(mismatches(scene, [cast])).toEqual([]);
    }
  });
});
