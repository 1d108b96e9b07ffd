import { describe, expect, it, vi } from 'vitest';
import { BackSide, Box3, type BufferGeometry, DoubleSide, type Material, Mesh, MeshStandardMaterial, Vector3, type Vector2 } from 'three';
import { blankCanvas } from '../../tests/unit/fixtures';
import { useCanvases } from '../../tests/unit/standIns';
import { buildJetShadows, buildTub, tubJets, tubProfile, TUB_RADIUS, WATER_BASE_Y, WATER_DEPTH } from './tub';

// The parts are checked as the builder lays them out; drawing them merged is mergeStatic's own test.
vi.mock('./mergeStatic', () => ({ mergeStaticMeshes: () => undefined }));

// No DOM here: blank canvases are enough, the paintings are tested with the painters. Set at load
// time because the describe blocks below build the tub while the tests are collected.
useCanvases(blankCanvas, 'load');

/** The inner wall's radius at height y, read off the profile's rising inner side. */
function innerRadiusAt(profile: Vector2[], y: number): number {
  for (let i = 1; i <= 26; i++) {
    const a = profile[i];
    const b = profile[i + 1];
    if (a.y <= y && y <= b.y) return a.x + ((b.x - a.x) * (y - a.y)) / (b.y - a.y);
  }
  throw new Error(`no inner wall at ${y}`);
}

describe('tubProfile', () => {
  const profile = tubProfile();

  it('has 91 points', () => {
    expect(profile).toHaveLength(91);
  });

  // [index, r, y, what]
  const landmarks: [number, number, number, string][] = [
    [0, 0, 0.14, 'floor centre'],
    [1, 1.55, 0.14, 'floor edge'],
    [2, 1.55 + 0.49 * Math.cos(-86.5 * (Math.PI / 180)), 0.96 + 0.82 * Math.sin(-86.5 * (Math.PI / 180)), 'inner wall first'],
    [25, 2.037, 0.874, 'inner wall last'],
    [26, 2.08, 1.0, 'lip'],
    [37, 2.21, 1.09, 'rim top'],
    [48, 2.34, 1.0, 'rim last'],
    [88, 2.24, 0.1, 'outer wall last'],
    [89, 1.3, 0, 'underside edge'],
    [90, 0, 0, 'underside centre'],
  ];

  it.each(landmarks)('point %i is (%f, %f): %s', (index, r, y) => {
    expect(profile[index].x).toBeCloseTo(r, 3);
    expect(profile[index].y).toBeCloseTo(y, 3);
  });

  it('starts the outer wall one parameter step below the rim', () => {
    // t = 1/40 of the Bezier from (2.34, 1) via (2.46, 0.78), (2.46, 0.38) to (2.24, 0.1).
    const t = 1 / 40;
    const s = 1 - t;
    const r = s ** 3 * 2.34 + 3 * s * s * t * 2.46 + 3 * s * t * t * 2.46 + t ** 3 * 2.24;
    const y = s ** 3 * 1 + 3 * s * s * t * 0.78 + 3 * s * t * t * 0.38 + t ** 3 * 0.1;
    expect(profile[49].x).toBeCloseTo(r, 9);
    expect(profile[49].y).toBeCloseTo(y, 9);
  });

  it('is widest at about r 2.42, y 0.65, on the outer wall', () => {
    const widest = profile.reduce((best, p) => (p.x > best.x ? p : best));
    expect(profile.indexOf(widest)).toBeGreaterThanOrEqual(49);
    expect(widest.x).toBeCloseTo(2.42, 2);
    expect(widest.y).toBeCloseTo(0.65, 1);
  });

  it.each([
    [WATER_BASE_Y, 1.9],
    [0.42, 1.92],
    [WATER_BASE_Y + WATER_DEPTH, 2.07],
  ])('inner wall at height %f has radius about %f', (y, r) => {
    expect(innerRadiusAt(profile, y)).toBeCloseTo(r, 2);
  });

  it('holds the full water disc inside the inner wall', () => {
    expect(TUB_RADIUS + 0.06).toBeLessThan(innerRadiusAt(profile, WATER_BASE_Y + WATER_DEPTH));
  });
});

describe('tubJets', () => {
  const jets = tubJets();
  const h = 1.89 / Math.SQRT2;

  it.each([
    [0, 1.89, 0],
    [1, h, h],
    [2, 0, 1.89],
    [3, -h, h],
    [4, -1.89, 0],
    [5, -h, -h],
    [6, 0, -1.89],
    [7, h, -h],
  ])('jet %i sits at (%f, 0.42, %f) aiming up at the axis', (i, x, z) => {
    const { pos, dir } = jets[i];
    expect(pos.x).toBeCloseTo(x, 9);
    expect(pos.y).toBe(0.42);
    expect(pos.z).toBeCloseTo(z, 9);
    expect(dir.length()).toBeCloseTo(1, 12);
    expect(dir.y).toBeCloseTo(1 / Math.sqrt(5), 12);
    // The horizontal part points straight back at the axis.
    expect(dir.x).toBeCloseTo((-x / 1.89) * (2 / Math.sqrt(5)), 9);
    expect(dir.z).toBeCloseTo((-z / 1.89) * (2 / Math.sqrt(5)), 9);
  });
});

describe('buildTub', () => {
  const tub = buildTub();
  const meshes = tub.group.children as Mesh[];
  const nozzles = meshes.slice(4);
  tub.group.updateMatrixWorld(true);

  it('returns the jets and the inner centre, with the group untransformed', () => {
    expect(tub.jets).toEqual(tubJets());
    expect(tub.innerCenter.toArray()).toEqual([0, 0.5, 0]);
    expect(tub.group.matrix.equals(tub.group.matrix.clone().identity())).toBe(true);
  });

  it('holds shell, skirt, two steps and eight nozzles with their shadow flags', () => {
    const kinds = meshes.map((m) => [m.geometry.type, m.castShadow, m.receiveShadow]);
    expect(kinds).toEqual([
      ['LatheGeometry', true, true],
      ['CylinderGeometry', true, false],
      ['RoundedBoxGeometry', true, true],
      ['RoundedBoxGeometry', true, false],
      ...Array(8).fill(['CylinderGeometry', false, false]),
    ]);
  });

  // The shell draws one side of its faces, which is right only if the drawn faces turn away from the
  // solid everywhere: outwards on the outer wall, towards the axis on the inner wall, up on the floor
  // inside and down underneath. [what, selects a triangle by its centre's radius and height,
  // expected sign of the radial and of the vertical part of its drawn face's normal]
  const shellFaces: [string, (r: number, y: number) => boolean, number, number][] = [
    ['outer wall', (r, y) => r > 2.36 && y > 0.3 && y < 0.7, 1, 0],
    ['inner wall', (r, y) => r > 1.9 && r < 2.05 && y > 0.4 && y < 0.8, -1, 0],
    ['inner floor', (r, y) => r < 1.5 && Math.abs(y - 0.14) < 1e-6, 0, 1],
    ['underside', (r, y) => r < 1.2 && Math.abs(y) < 1e-6, 0, -1],
  ];
  it.each(shellFaces)('turns the drawn faces of the shell away from the solid: %s', (_what, selects, radial, vertical) => {
    const { geometry, material } = meshes[0] as Mesh<BufferGeometry, Material>;
    expect(material.side).not.toBe(DoubleSide);
    // Counter-clockwise is the front, as WebGL takes it; a back-sided material draws the other face.
    const drawnSide = material.side === BackSide ? -1 : 1;
    const position = geometry.getAttribute('position');
    const index = geometry.getIndex()!;
    const [a, b, c] = [new Vector3(), new Vector3(), new Vector3()];
    let checked = 0;
    for (let i = 0; i < index.count; i += 3) {
      a.fromBufferAttribute(position, index.getX(i));
      b.fromBufferAttribute(position, index.getX(i + 1));
      c.fromBufferAttribute(position, index.getX(i + 2));
      const centre = a.clone().add(b).add(c).divideScalar(3);
      const r = Math.hypot(centre.x, centre.z);
      if (!selects(r, centre.y)) continue;
      const normal = b.clone().sub(a).cross(c.clone().sub(a)).multiplyScalar(drawnSide);
      if (normal.length() < 1e-12) continue;
      const radialPart = (normal.x * centre.x + normal.z * centre.z) / r;
      if (radial !== 0) expect(Math.sign(radialPart)).toBe(radial);
      if (vertical !== 0) expect(Math.sign(normal.y)).toBe(vertical);
      checked++;
    }
    expect(checked).toBeGreaterThan(0);
  });

  it('spans the skirt from 0.04 to 0.44 and stands the steps on the +z side', () => {
    const skirt = new Box3().setFromObject(meshes[1]);
    expect(skirt.min.y).toBeCloseTo(0.04);
    expect(skirt.max.y).toBeCloseTo(0.44);
    const lower = new Box3().setFromObject(meshes[2]);
    expect(lower.min.toArray().map((v) => +v.toFixed(3) + 0)).toEqual([-1, 0, 2.245]);
    expect(lower.max.toArray().map((v) => +v.toFixed(3) + 0)).toEqual([1, 0.3, 3.195]);
    const upper = new Box3().setFromObject(meshes[3]);
    expect(upper.max.y).toBeCloseTo(0.58);
  });

  it('shares one plank painting between the steps and gives the skirt its own', () => {
    const skirt = meshes[1].material as MeshStandardMaterial;
    const lower = meshes[2].material as MeshStandardMaterial;
    expect(meshes[3].material).toBe(lower);
    expect(skirt.map).not.toBe(lower.map);
    expect(skirt.map!.repeat.toArray()).toEqual([9, 1]);
    expect(lower.map!.repeat.toArray()).toEqual([2, 1]);
  });

  it('turns each nozzle narrow end first onto its jet, all sharing geometry and material', () => {
    expect(nozzles).toHaveLength(8);
    nozzles.forEach((nozzle, i) => {
      expect(nozzle.geometry).toBe(nozzles[0].geometry);
      expect(nozzle.material).toBe(nozzles[0].material);
      expect(nozzle.position.equals(tub.jets[i].pos)).toBe(true);
      const narrowEnd = new Vector3(0, 1, 0).applyQuaternion(nozzle.quaternion);
      expect(narrowEnd.distanceTo(tub.jets[i].dir)).toBeLessThan(1e-9);
      // Shortest rotation: the axis of turn lies in the horizontal plane, no twist about y.
      expect(nozzle.quaternion.y).toBeCloseTo(0, 12);
    });
  });

  it('hands out jet records that are copies, not the nozzles\' own vectors', () => {
    expect(nozzles[0].position).not.toBe(tub.jets[0].pos);
  });
});

describe('buildJetShadows', () => {
  const jets = tubJets();
  const shadows = buildJetShadows(jets);
  const decals = shadows.children as Mesh[];
  shadows.position.y = 0.96 + 0.012;
  shadows.updateMatrixWorld(true);

  it('lays one axis-aligned 1.3 × 1 m decal over each jet, facing up', () => {
    expect(decals).toHaveLength(8);
    decals.forEach((decal, i) => {
      const box = new Box3().setFromObject(decal);
      expect(box.max.x - box.min.x).toBeCloseTo(1.3);
      expect(box.max.z - box.min.z).toBeCloseTo(1);
      expect(box.min.y).toBeCloseTo(0.972);
      expect(box.max.y).toBeCloseTo(0.972);
      const centre = box.getCenter(new Vector3());
      expect(centre.x).toBeCloseTo(jets[i].pos.x);
      expect(centre.z).toBeCloseTo(jets[i].pos.z);
      const up = new Vector3(0, 0, 1).transformDirection(decal.matrixWorld);
      expect(up.y).toBeCloseTo(1);
      expect(decal.renderOrder).toBe(1.5);
      expect([decal.castShadow, decal.receiveShadow]).toEqual([false, false]);
    });
  });

  it('shares one transparent material and texture among all decals', () => {
    const material = decals[0].material;
    for (const decal of decals) expect(decal.material).toBe(material);
    expect(material).toMatchObject({ type: 'MeshBasicMaterial', transparent: true, opacity: 0.42, depthWrite: false });
  });
});
