import type { Object3D } from 'three';

/**
 * Tags that builders put in an object's userData and that picking and placement read.
 * Keep the names here so that a typo cannot silently disable a rule.
 */
export interface ObjectTags {
  /** Never a surface for the drop step (invisible pick and hit spheres). */
  noPlace?: boolean;
  /** Never a support for the settle step (candle hit spheres, rig pick spheres). */
  hitProxy?: boolean;
  /** The water disc: floating props ride on it, nothing else rests on it. */
  isWaterSurface?: boolean;
  /** A prop that floats on the water (the duck). */
  floats?: boolean;
  /** A candle's height; marks the prop as a candle. */
  candleTop?: number;
  /** Height of the resting base relative to the origin. */
  baseOffset?: number;
  /** Current falling speed in m/s, absent or 0 at rest. */
  fallVy?: number;
}

export function tagsOf(object: Object3D): ObjectTags {
  return object.userData as ObjectTags;
}
