import type { Material, Object3D } from 'three';

/**
 * The render order of the opaque surfaces that hide most of what stands behind them (the walls, the
 * mirror's panels): drawn before every other opaque object, so that the depth test spares the GPU
 * shading the floor beyond the walls and the frame behind the panel. Blended effects keep their own
 * orders, as three.js sorts the two lists apart.
 */
export const BACKDROP_RENDER_ORDER = -1;

/** The materials an object draws with: none, one, or a mesh's list of groups. */
export function materialsOf(object: Object3D): Material[] {
  const { material } = object as { material?: Material | Material[] };
  if (material === undefined) return [];
  return Array.isArray(material) ? material : [material];
}
