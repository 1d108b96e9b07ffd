import type { Material, Object3D } from 'three';

/** The materials an object draws with: none, one, or a mesh's list of groups. */
export function materialsOf(object: Object3D): Material[] {
  const { material } = object as { material?: Material | Material[] };
  if (material === undefined) return [];
  return Array.isArray(material) ? material : [material];
}
