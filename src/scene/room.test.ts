import { describe, expect, it } from 'vitest';
import { Mesh, MeshBasicMaterial, Object3D, Scene, ShaderLib, Triangle, Vector3 } from 'three';
import { silentCanvas } from '../../tests/unit/fixtures';
import { setRandom } from '../app/random';
import { useCanvases, useRandom } from '../../tests/unit/standIns';
import { buildRoom, makePuddleOutline, type PuddleParams } from './room';
import { MAX_PUDDLES, PuddleDecal } from './puddleDecal';

/** A random source that replays a fixed list, then repeats its last value. */
function sequence(values: number[]): () => number {
  let i = 0;
  return () => values[Math.min(i++, values.length - 1)];
}

useCanvases(silentCanvas);
useRandom();

/** A decal and the standard shader record after its hook has edited it. */
function patchedDecal() {
  const decal = new PuddleDecal(new Scene(), params(2));
  const shader = {
    uniforms: {} as Record<string, { value: unknown }>,
    vertexShader: ShaderLib.physical.vertexShader,
    fragmentShader: ShaderLib.physical.fragmentShader,
  };
  decal.patchShader(shader);
  return { decal, shader };
}

describe('puddle outline', () => {
  it('draws phases first, then amplitudes, and builds an upward fan on the wobbling rim', () => {
    setRandom(sequence([0.25, 0.5, 0.75, 0, 0.5, 1]));
    const { geometry, wobble } = makePuddleOutline(2);
    expect(wobble.phase).toEqual([Math.PI / 2, Math.PI, 1.5 * Math.PI]);
    expect(wobble.a[0]).toBeCloseTo(0.09, 12);
    expect(wobble.a[1]).toBeCloseTo(0.08, 12);
    expect(wobble.a[2]).toBeCloseTo(0.07, 12);

    const pos = geometry.attributes.position;
    expect(pos.count).toBe(50);
    expect(geometry.index!.count).toBe(48 * 3);
    // Rim point j = 0 (θ = 0): k = 1 + a1·sin φ1 + a2·sin φ2 + a3·sin φ3.
    const k0 = 1 + 0.09 * 1 + 0.08 * 0 + 0.07 * -1;
    expect(pos.getX(1)).toBeCloseTo(2 * k0, 6);
    expect([pos.getX(49), pos.getZ(49)]).toEqual([pos.getX(1), pos.getZ(1)]);

    const idx = geometry.index!;
    const a = new Vector3();
    const b = new Vector3();
    const c = new Vector3();
    const normal = new Vector3();
    for (let t = 0; t < 48; t++) {
      a.fromBufferAttribute(pos, idx.getX(3 * t));
      b.fromBufferAttribute(pos, idx.getX(3 * t + 1));
      c.fromBufferAttribute(pos, idx.getX(3 * t + 2));
      new Triangle(a, b, c).getNormal(normal);
      expect(normal.y).toBeCloseTo(1, 6);
    }
  });
});

describe('room', () => {
  it('hands out benches then puddles, with invisible untagged proxies placed from their records', () => {
    setRandom(sequence([0.3]));
    const scene = new Scene();
    const room = buildRoom(scene);
    expect(room.movables).toEqual([...room.benches, ...room.puddles]);
    expect(room.benches[0].material).toBe(room.benches[1].material);
    room.puddles.forEach((proxy, i) => {
      const material = proxy.material as MeshBasicMaterial;
      expect([material.colorWrite, material.depthWrite]).toEqual([false, false]);
      expect(proxy.userData).toEqual({});
      const p = room.puddleParams[i];
      expect([proxy.position.x, proxy.position.y, proxy.position.z, proxy.scale.x]).toEqual([p.cx, 0.012, p.cz, p.sx]);
    });
    expect(scene.children).toContain(room.floor);
  });
});

function params(n: number): PuddleParams[] {
  return Array.from({ length: n }, (_, i) => ({
    cx: i,
    cz: -i,
    radius: 0.5 + i,
    sx: 1 + i / 10,
    a: [0.1, 0.06, 0.04],
    phase: [i, 2 * i, 3 * i],
  }));
}

describe('puddle decal', () => {
  it('takes only the first eight records and carries each patch with its proxy', () => {
    const decal = new PuddleDecal(new Scene(), params(10));
    const u = decal.uniforms;
    expect(u.uPuddles.value).toHaveLength(MAX_PUDDLES);
    expect(u.uPuddles.value[7].toArray()).toEqual([7, -7, 7.5, 1.7]);
    expect(u.uWobbleB.value[7].toArray()).toEqual([7, 14, 21, 0]);

    const proxies = Array.from({ length: 10 }, (_, i) => {
      const o = new Object3D();
      o.position.set(20 + i, 0.012, 30 + i);
      return o;
    });
    decal.sync(proxies, 4.5);
    expect(u.uPuddles.value[0].toArray()).toEqual([20, 30, 0.5, 1]);
    expect(u.uPuddles.value[7].toArray()).toEqual([27, 37, 7.5, 1.7]);
    expect(u.uTime.value).toBe(4.5);
  });

  it('finds its anchors in the standard shader and shares its uniform records with it', () => {
    const { decal, shader } = patchedDecal();
    expect(shader.uniforms.uPuddles).toBe(decal.uniforms.uPuddles);
    expect(shader.vertexShader).toMatch(/vWPos = \(modelMatrix \* vec4\(transformed, 1\.0\)\)\.xyz;\s*#include <project_vertex>/);
    expect(shader.fragmentShader).toMatch(/if \(puddleAlpha < 0\.004\) discard;[\s\S]*#include <opaque_fragment>/);
    expect((decal.mesh as Mesh).renderOrder).toBe(1.2);
  });

  it('discards dry floor before any of the lighting and computes the wetness once', () => {
    const { shader } = patchedDecal();
    const main = shader.fragmentShader.slice(shader.fragmentShader.indexOf('void main()'));
    const discard = main.indexOf('if (puddleAlpha < 0.004) discard;');
    expect(discard).toBeGreaterThan(main.indexOf('#include <clipping_planes_fragment>'));
    for (const lighting of ['#include <map_fragment>', '#include <normal_fragment_begin>', '#include <lights_fragment_begin>']) {
      expect(discard).toBeLessThan(main.indexOf(lighting));
    }
    expect(main.match(/puddleField\(/g)).toHaveLength(1);
    // The sheen and the alpha still use the same wetness, after the lighting.
    expect(main).toMatch(/#include <lights_fragment_end>[\s\S]*outgoingLight \*= mix\([\s\S]*puddleF[\s\S]*diffuseColor\.a \*= puddleAlpha \* 0\.85;\s*#include <opaque_fragment>/);
  });
});
