/*
 * Reading three-mesh-bvh's serialized node buffer, named as the library names its own readers
 * (src/core/utils/nodeBufferUtils.js). A node is 32 bytes: six float32 bounds (min x, y, z, then
 * max x, y, z); then one uint32 holding a leaf's first triangle or an inner node's right child,
 * relative to it, in nodes; then, in a leaf, two uint16: its triangle count and the leaf flag
 * (an inner node keeps its split axis there). Nodes are addressed by their first uint32 (`n32`);
 * the uint16 readers take `n16 = 2 * n32`. Small functions on the typed arrays, which the engine
 * inlines into the walk.
 */

/** uint32 words a node takes. */
export const UINT32_PER_NODE = 8;
/** The last uint16 of a leaf node. */
export const IS_LEAFNODE_FLAG = 0xffff;

/** One tree's node buffer, seen as floats for the bounds and as uint32 and uint16 for the rest. */
export interface NodeBuffer {
  readonly float32: Float32Array;
  readonly uint32: Uint32Array;
  readonly uint16: Uint16Array;
}

export function nodeBuffer(buffer: ArrayBuffer): NodeBuffer {
  return { float32: new Float32Array(buffer), uint32: new Uint32Array(buffer), uint16: new Uint16Array(buffer) };
}

/** The root node's place. */
export const ROOT_NODE = 0;

/** Where a node's six bounds start in the float32 view. */
export function boundingDataIndex(n32: number): number {
  return n32;
}

export function isLeaf(n16: number, uint16: Uint16Array): boolean {
  return uint16[n16 + 15] === IS_LEAFNODE_FLAG;
}

/** A leaf's first triangle, in the tree's triangle order. */
export function offset(n32: number, uint32: Uint32Array): number {
  return uint32[n32 + 6];
}

/** A leaf's number of triangles. */
export function count(n16: number, uint16: Uint16Array): number {
  return uint16[n16 + 14];
}

/** An inner node's first child, which follows it in the buffer. */
export function leftNode(n32: number): number {
  return n32 + UINT32_PER_NODE;
}

/** An inner node's second child, stored as a distance in nodes from it. */
export function rightNode(n32: number, uint32: Uint32Array): number {
  return n32 + uint32[n32 + 6]! * UINT32_PER_NODE;
}
