import { type BufferGeometry, type Material, Matrix4, Mesh, type Object3D } from 'three';
import { mergeGeometries } from 'three/addons/utils/BufferGeometryUtils.js';

/**
 * Each draw call costs the GPU a state change and the driver its validation, whatever the size of
 * the mesh; a room of many small parts spends more on those than on the triangles. Parts that never
 * move against each other and share a material are therefore drawn as one mesh: their geometries,
 * put where they stand under `root`, merged by three.js into one that the first of them draws.
 *
 * Only plain meshes (opaque unless `blended`) without children or tags of their own are merged, and only with others
 * that cast and receive shadows alike: what a ray or a shadow sees stays the same triangles, and a
 * hit on the merged mesh still finds `root`'s movable ancestor, so picking and placement are unchanged.
 * A part something refers to (a handle's mesh, one that moves or goes away) is passed in `keep`.
 * Blended parts are merged only when `blended` says they never overlap, as their order within one
 * draw is the order of their triangles.
 */
export function mergeStaticMeshes(root: Object3D, { keep = [], blended = false }: { keep?: readonly Object3D[]; blended?: boolean } = {}): void {
  root.updateMatrixWorld(true);
  const toRoot = new Matrix4().copy(root.matrixWorld).invert();
  const buckets = new Map<string, Mesh[]>();
  root.traverse((object) => {
    const mesh = object as Mesh;
    if (!mergeable(mesh, root, keep, blended)) return;
    const material = mesh.material as Material;
    const key = [
      material.uuid,
      mesh.castShadow,
      mesh.receiveShadow,
      mesh.renderOrder,
      mesh.layers.mask,
      Object.keys(mesh.geometry.attributes).sort().join(','),
      mesh.geometry.index === null,
    ].join('|');
    const bucket = buckets.get(key);
    if (bucket) bucket.push(mesh);
    else buckets.set(key, [mesh]);
  });
  const local = new Matrix4();
  for (const meshes of buckets.values()) {
    if (meshes.length < 2) continue;
    const geometries: BufferGeometry[] = meshes.map((mesh) => {
      local.multiplyMatrices(toRoot, mesh.matrixWorld);
      return mesh.geometry.clone().applyMatrix4(local);
    });
    const merged = mergeGeometries(geometries);
    for (const geometry of geometries) geometry.dispose();
    if (merged === null) continue;
    // The first part carries the merged geometry, so no object is made: objects' ids feed the
    // floating props' bobbing, and a new one would shift every later id.
    const [first, ...rest] = meshes;
    first.geometry = merged;
    first.position.set(0, 0, 0);
    first.quaternion.identity();
    first.scale.set(1, 1, 1);
    root.add(first);
    for (const part of rest) part.removeFromParent();
  }
  root.updateMatrixWorld(true);
}

function mergeable(mesh: Mesh, root: Object3D, keep: readonly Object3D[], blended: boolean): boolean {
  if (mesh === root || mesh.isMesh !== true || mesh.constructor !== Mesh) return false;
  if (Array.isArray(mesh.material) || (mesh.material.transparent && !blended) || !mesh.visible) return false;
  if (mesh.children.length > 0 || Object.keys(mesh.userData).length > 0) return false;
  if (Object.keys(mesh.geometry.morphAttributes).length > 0) return false;
  // A mirrored part would turn inside out once its transform is baked into the triangles.
  if (mesh.matrixWorld.determinant() * root.matrixWorld.determinant() < 0) return false;
  for (let a: Object3D | null = mesh; a !== null && a !== root; a = a.parent) {
    if (keep.includes(a) || !a.visible) return false;
  }
  return true;
}
