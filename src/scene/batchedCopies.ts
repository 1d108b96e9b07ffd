import {
  BatchedMesh,
  type BufferGeometry,
  type Camera,
  type Material,
  Matrix4,
  type Mesh,
  MeshDepthMaterial,
  NormalBlending,
  Object3D,
  PlaneGeometry,
  Quaternion,
  type Sprite,
  Vector3,
} from 'three';

/**
 * Parts repeated on props that move apart (the candles' bodies, tops and flames) drawn as one three.js
 * BatchedMesh: one draw for all of them instead of one each. The parts stay where they are, drawn with
 * an invisible copy of their material, so rays, the placer's trees and bounds see them as before; the
 * batch copies their world matrices just before each draw (the scene pass, the mirror's, the shadow
 * map's), when three.js has brought them up to date, so it never lags a moving prop by a frame.
 *
 * With `faceCamera`, the parts are sprites, drawn as quads turned to the camera of each draw, as
 * three.js's sprite shader turns them: the quad's centre at the sprite's, its size the sprite's world
 * scale. Every part must share `material`'s look, its shadow flags and its render order; `parent`
 * stands at the origin (the scene), as the copies are placed by the parts' world matrices.
 */
export function drawAsBatch(
  parts: readonly (Mesh | Sprite)[],
  material: Material,
  parent: Object3D,
  { faceCamera = false }: { faceCamera?: boolean } = {},
): BatchedMesh {
  const quad = faceCamera ? new PlaneGeometry(1, 1) : null;
  const geometries = [...new Set(parts.map((part) => quad ?? (part as Mesh).geometry))];
  const vertexCount = geometries.reduce((n, g) => n + g.attributes.position!.count, 0);
  const indexCount = geometries.reduce((n, g) => n + (g.index?.count ?? 0), 0);
  const batch = new BatchedMesh(parts.length, vertexCount, indexCount, material);
  const ids = new Map<BufferGeometry, number>(geometries.map((g) => [g, batch.addGeometry(g)]));
  for (const part of parts) batch.addInstance(ids.get(quad ?? (part as Mesh).geometry)!);
  const [first] = parts;
  batch.name = `${first?.name ?? ''} batch`;
  batch.castShadow = first?.castShadow ?? false;
  batch.receiveShadow = first?.receiveShadow ?? false;
  // The shadow map draws every caster with one shared depth material, whose program changes each time
  // it passes between a batch and a plain mesh; the new program's key then takes the lights of the
  // frame, so each later shadow update would build one. A batch's own keeps both programs fixed.
  if (batch.castShadow) batch.customDepthMaterial = new MeshDepthMaterial();
  batch.renderOrder = first?.renderOrder ?? 0;
  // The parts move anywhere: each instance is culled by itself, the batch never as a whole.
  batch.frustumCulled = false;
  // Glass is drawn back to front, part by part, as three.js sorts separate objects; opaque parts and
  // additive glows look the same in any order, and are not sorted.
  batch.sortObjects = material.transparent && material.blending === NormalBlending;
  // Rays hit the parts, never their copies.
  batch.raycast = Object3D.prototype.raycast;

  const hidden = first ? (first.material as Material).clone() : null;
  if (hidden) hidden.visible = false;
  for (const part of parts) part.material = hidden as never;

  const matrix = new Matrix4();
  const position = new Vector3();
  const turn = new Quaternion();
  const scale = new Vector3(1, 1, 1);
  const follow = (camera: Camera): void => {
    if (faceCamera) turn.setFromRotationMatrix(camera.matrixWorld);
    for (let i = 0; i < parts.length; i++) {
      const part = parts[i]!;
      const world = part.matrixWorld;
      batch.setVisibleAt(i, shown(part));
      if (!faceCamera) {
        batch.setMatrixAt(i, world);
        continue;
      }
      const e = world.elements;
      position.set(e[12], e[13], e[14]);
      scale.x = Math.hypot(e[0], e[1], e[2]);
      scale.y = Math.hypot(e[4], e[5], e[6]);
      batch.setMatrixAt(i, matrix.compose(position, turn, scale));
    }
  };
  const { onBeforeRender, onBeforeShadow } = BatchedMesh.prototype;
  batch.onBeforeRender = function (renderer, scene, camera, geometry, drawn, group) {
    follow(camera);
    onBeforeRender.call(this, renderer, scene, camera, geometry, drawn, group);
  };
  batch.onBeforeShadow = function (renderer, object, camera, shadowCamera, geometry, depthMaterial, group) {
    follow(camera);
    onBeforeShadow.call(this, renderer, object, camera, shadowCamera, geometry, depthMaterial, group);
  };
  parent.add(batch);
  return batch;
}

/** Whether the part and every ancestor is visible, up to the scene it still belongs to. */
function shown(part: Object3D): boolean {
  let at: Object3D | null = part;
  for (; at !== null; at = at.parent) {
    if (!at.visible) return false;
    if ((at as { isScene?: boolean }).isScene === true) return true;
  }
  return false;
}
