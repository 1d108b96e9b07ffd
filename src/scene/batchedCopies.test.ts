import { describe, expect, it } from 'vitest';
import {
  BoxGeometry,
  Group,
  type Intersection,
  Matrix4,
  Mesh,
  MeshBasicMaterial,
  PerspectiveCamera,
  Raycaster,
  Scene,
  Sprite,
  SpriteMaterial,
  Vector3,
  type BatchedMesh,
  type WebGLRenderer,
} from 'three';
import { drawAsBatch } from './batchedCopies';

/** What three.js does before drawing the batch: the world matrices, then the batch's own hook. */
function beforeDraw(scene: Scene, batch: BatchedMesh, camera: PerspectiveCamera): void {
  scene.updateMatrixWorld(true);
  camera.updateMatrixWorld(true);
  batch.onBeforeRender({} as WebGLRenderer, scene, camera, batch.geometry, batch.material as never, null as never);
}

function props(): { scene: Scene; holders: Group[]; parts: Mesh[]; material: MeshBasicMaterial } {
  const scene = new Scene();
  const material = new MeshBasicMaterial();
  const holders = [0, 1, 2].map((i) => {
    const holder = new Group();
    holder.position.set(2 * i, 0, 0);
    scene.add(holder);
    return holder;
  });
  const parts = holders.map((holder, i) => {
    const part = new Mesh(new BoxGeometry(0.2 + 0.1 * i, 0.3, 0.2), material);
    part.position.y = 0.15;
    holder.add(part);
    return part;
  });
  return { scene, holders, parts, material };
}

const camera = new PerspectiveCamera();
camera.position.set(1, 2, 6);
camera.lookAt(0, 0, 0);

describe('drawAsBatch', () => {
  it.each([
    ['a prop moved and turned', (h: Group[]) => {
      h[1]!.position.set(-3, 1, 2);
      h[1]!.rotation.set(0.4, 1.1, Math.PI / 2);
    }],
    ['a prop laid on its side', (h: Group[]) => {
      h[2]!.rotation.z = Math.PI / 2;
    }],
  ])('draws each part where it stands at the draw: %s', (_name, move) => {
    const { scene, holders, parts, material } = props();
    const batch = drawAsBatch(parts, material, scene);
    beforeDraw(scene, batch, camera);
    move(holders);
    beforeDraw(scene, batch, camera);
    // The batch keeps its matrices in single precision, as the GPU reads them.
    parts.forEach((part, i) => expect(batch.getMatrixAt(i, new Matrix4()).elements).toEqual(Array.from(Float32Array.from(part.matrixWorld.elements))));
  });

  it.each([
    ['nothing hidden', () => undefined, [true, true, true]],
    ['a hidden part', (p: Mesh[]) => (p[0]!.visible = false), [false, true, true]],
    ['a hidden prop', (p: Mesh[]) => (p[1]!.parent!.visible = false), [true, false, true]],
    ['a part taken out of the scene', (p: Mesh[]) => p[2]!.removeFromParent(), [true, true, false]],
  ])('shows the parts the scene shows: %s', (_name, change, shown) => {
    const { scene, parts, material } = props();
    const batch = drawAsBatch(parts, material, scene);
    change(parts);
    beforeDraw(scene, batch, camera);
    expect(parts.map((_, i) => batch.getVisibleAt(i))).toEqual(shown);
  });

  it('leaves the parts to rays and hides them from drawing', () => {
    const { scene, parts, material } = props();
    const batch = drawAsBatch(parts, material, scene);
    // The copies stand where the parts do once a draw has placed them.
    beforeDraw(scene, batch, camera);
    const hits: Intersection[] = [];
    new Raycaster(new Vector3(2.03, 0.11, 5), new Vector3(0, 0, -1)).intersectObject(scene, true, hits);
    expect(hits.map((h) => h.object)).toEqual([parts[1]]);
    expect(parts.every((p) => p.material !== material && (p.material as MeshBasicMaterial).visible === false)).toBe(true);
    expect(batch.material).toBe(material);
  });

  it("turns sprites' quads to each draw's camera, at the sprites' centres and world sizes", () => {
    const scene = new Scene();
    const holder = new Group();
    holder.position.set(1, 0.5, -1);
    holder.rotation.z = 0.7;
    scene.add(holder);
    const sprites = [0, 1].map((i) => {
      const sprite = new Sprite(new SpriteMaterial());
      sprite.position.set(i, 0.2, 0);
      sprite.scale.set(0.11, 0.16 + 0.05 * i, 1);
      holder.add(sprite);
      return sprite;
    });
    const batch = drawAsBatch(sprites, new MeshBasicMaterial({ transparent: true }), scene, { faceCamera: true });
    for (const eye of [new Vector3(1, 2, 6), new Vector3(-4, 1, -2)]) {
      const view = new PerspectiveCamera();
      view.position.copy(eye);
      view.lookAt(0, 0, 0);
      beforeDraw(scene, batch, view);
      sprites.forEach((sprite, i) => {
        // The sprite shader's corner (0.5, 0.5): the centre plus the camera's right and up axes, scaled.
        const centre = sprite.getWorldPosition(new Vector3());
        const right = new Vector3().setFromMatrixColumn(view.matrixWorld, 0).multiplyScalar(0.5 * sprite.scale.x);
        const up = new Vector3().setFromMatrixColumn(view.matrixWorld, 1).multiplyScalar(0.5 * sprite.scale.y);
        const corner = new Vector3(0.5, 0.5, 0).applyMatrix4(batch.getMatrixAt(i, new Matrix4()));
        expect(corner.distanceTo(centre.add(right).add(up))).toBeLessThan(1e-6);
      });
    }
  });
});
