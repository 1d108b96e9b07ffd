import { ShaderChunk, ShaderLib } from 'three';
import { describe, expect, it } from 'vitest';
import {
  installPointLightLoop,
  LIGHTS_CHUNK,
  LOOPED_POINT_LIGHTS,
  SKIPPING_POINT_LIGHTS,
  softwareRenderer,
  UNROLLED_POINT_LIGHTS,
} from './pointLightLoop';

/** three.js's own chunk, untouched: each test installs into a copy. */
const ORIGINAL = (ShaderChunk as unknown as Record<string, string>)[LIGHTS_CHUNK]!;

function installedCopy(chunk = ORIGINAL, skipUnreached = false): string {
  const chunks: Record<string, string> = { [LIGHTS_CHUNK]: chunk };
  installPointLightLoop(chunks, skipUnreached);
  return chunks[LIGHTS_CHUNK]!;
}

/** Whitespace collapsed, so that bodies compare by their code. */
const squeeze = (glsl: string): string => glsl.replace(/\s+/g, ' ').trim();

/** The body of three.js's unrolled loop without its shadow lines, for the light at `index`. */
function unshadowedLight(index: string): string {
  const open = UNROLLED_POINT_LIGHTS.indexOf('for ( int i = 0; i < NUM_POINT_LIGHTS; i ++ ) {');
  const body = UNROLLED_POINT_LIGHTS.slice(UNROLLED_POINT_LIGHTS.indexOf('{', open) + 1, UNROLLED_POINT_LIGHTS.indexOf('\n\t}', open));
  const withoutShadow = body.replace(/\n\t\t#if defined\( USE_SHADOWMAP \)[\s\S]*?#endif\n/, '\n');
  expect(withoutShadow).not.toContain('Shadow');
  return squeeze(withoutShadow.replace('pointLights[ i ]', `pointLights[ ${index} ]`));
}

describe('installPointLightLoop', () => {
  it('leaves three.js unrolling point lights only under a shadowed one, and loops over them otherwise', () => {
    const chunk = installedCopy();
    const shadowed = chunk.indexOf('#if NUM_POINT_LIGHT_SHADOWS > 0');
    const looped = chunk.indexOf('#elif ( NUM_POINT_LIGHTS > 0 ) && defined( RE_Direct )');
    expect(shadowed).toBeGreaterThanOrEqual(0);
    expect(looped).toBeGreaterThan(shadowed);
    // three.js's block, and with it its unroll pragma, sits between the two and nowhere else.
    expect(chunk.indexOf(UNROLLED_POINT_LIGHTS)).toBeGreaterThan(shadowed);
    expect(chunk.indexOf(UNROLLED_POINT_LIGHTS) + UNROLLED_POINT_LIGHTS.length).toBeLessThan(looped);
    const loop = chunk.slice(looped, chunk.indexOf('#endif', looped));
    expect(loop).toContain('for ( int i = 0; i < NUM_POINT_LIGHTS - 1; i += 2 ) {');
    expect(loop).not.toContain('#pragma unroll_loop');
    expect(loop).not.toMatch(/pointShadowMap|pointLightShadows/);
    // Everything but the point-light block (the other lights, the ambient and the environment) is three.js's.
    expect(chunk.replace(LOOPED_POINT_LIGHTS, UNROLLED_POINT_LIGHTS)).toBe(ORIGINAL);
  });

  it("lights each point light, two a pass and an odd last one after, as three.js's unrolled copy does without its shadow", () => {
    const looped = LOOPED_POINT_LIGHTS.slice(LOOPED_POINT_LIGHTS.indexOf('#elif'));
    const pass = looped.slice(looped.indexOf('i += 2 ) {') + 'i += 2 ) {'.length, looped.indexOf('\n\t}'));
    expect(squeeze(pass)).toBe(`${unshadowedLight('i')} ${unshadowedLight('i + 1')}`);
    const last = looped.slice(looped.indexOf('#if ( NUM_POINT_LIGHTS % 2 ) == 1') + '#if ( NUM_POINT_LIGHTS % 2 ) == 1'.length, looped.lastIndexOf('#endif', looped.length - 7));
    expect(squeeze(last)).toBe(unshadowedLight('NUM_POINT_LIGHTS - 1'));
    expect(pass).toContain('RE_Direct(');
  });

  it('is the chunk every lit material of the room includes', () => {
    for (const name of ['standard', 'physical'] as const) {
      expect(ShaderLib[name].fragmentShader).toContain(`#include <${LIGHTS_CHUNK}>`);
    }
  });

  it('changes nothing when called again', () => {
    const once = installedCopy();
    expect(installedCopy(once)).toBe(once);
  });

  it.each([
    { upgrade: 'a renamed light function', chunk: ORIGINAL.replace('getPointLightInfo', 'getPointLightIncidence') },
    { upgrade: 'a changed loop header', chunk: ORIGINAL.replace('i < NUM_POINT_LIGHTS;', 'i < NUM_POINT_LIGHTS ;') },
    { upgrade: 'reindented code', chunk: ORIGINAL.replace('\tpointLight = pointLights[ i ];', '  pointLight = pointLights[ i ];') },
    { upgrade: 'no point-light block', chunk: ORIGINAL.replace(UNROLLED_POINT_LIGHTS, '') },
    { upgrade: 'two point-light blocks', chunk: ORIGINAL.replace(UNROLLED_POINT_LIGHTS, UNROLLED_POINT_LIGHTS.repeat(2)) },
  ])('throws, naming the chunk, on $upgrade', ({ chunk }) => {
    expect(chunk).not.toBe(ORIGINAL);
    expect(() => installedCopy(chunk)).toThrow(/lights_fragment_begin/);
  });

  it('throws when three.js has no such chunk at all', () => {
    expect(() => installPointLightLoop({})).toThrow(/lights_fragment_begin/);
  });

  it("installs into three.js's own chunks by default", () => {
    installPointLightLoop();
    expect((ShaderChunk as unknown as Record<string, string>)[LIGHTS_CHUNK]).toBe(installedCopy());
  });

  it("skips, on a GPU, only a light whose range ends short of the fragment, and lights the others as three.js's copy does", () => {
    const chunk = installedCopy(ORIGINAL, true);
    expect(chunk.replace(SKIPPING_POINT_LIGHTS, UNROLLED_POINT_LIGHTS)).toBe(ORIGINAL);
    const looped = SKIPPING_POINT_LIGHTS.slice(SKIPPING_POINT_LIGHTS.indexOf('#elif'));
    const body = looped.slice(looped.indexOf('i ++ ) {') + 'i ++ ) {'.length, looped.indexOf('\n\t}'));
    const skip = 'if ( pointLight.distance > 0.0 && distance( pointLight.position, geometryPosition ) >= pointLight.distance ) continue;';
    expect(squeeze(body)).toBe(squeeze(unshadowedLight('i').replace('pointLights[ i ];', `pointLights[ i ]; ${skip}`)));
    expect(looped).not.toContain('#pragma unroll_loop');
  });

  it('swaps one loop for the other, and leaves the same one alone', () => {
    const skipping = installedCopy(ORIGINAL, true);
    expect(installedCopy(skipping, true)).toBe(skipping);
    expect(installedCopy(skipping, false)).toBe(installedCopy());
    expect(installedCopy(installedCopy(), true)).toBe(skipping);
  });
});

describe('softwareRenderer', () => {
  const context = (unmasked: string | null, plain: string): WebGL2RenderingContext =>
    ({
      RENDERER: 0x1f01,
      getExtension: (name: string) => (name === 'WEBGL_debug_renderer_info' && unmasked !== null ? { UNMASKED_RENDERER_WEBGL: 0x9246 } : null),
      getParameter: (p: number) => (p === 0x9246 ? unmasked : p === 0x1f01 ? plain : null),
    }) as unknown as WebGL2RenderingContext;

  it.each([
    { renderer: 'llvmpipe (LLVM 15.0.6, 256 bits)', software: true },
    { renderer: 'ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)', software: true },
    { renderer: 'softpipe', software: true },
    { renderer: 'ANGLE (Microsoft, Microsoft Basic Render Driver Direct3D11 vs_5_0 ps_5_0, D3D11)', software: true },
    { renderer: 'ANGLE (Intel, Intel(R) UHD Graphics 620 Direct3D11 vs_5_0 ps_5_0, D3D11)', software: false },
    { renderer: 'Mesa Intel(R) Xe Graphics (TGL GT2)', software: false },
    { renderer: 'AMD Radeon Pro 5500M OpenGL Engine', software: false },
  ])('$renderer: software $software', ({ renderer, software }) => {
    expect(softwareRenderer(context(renderer, 'WebKit WebGL'))).toBe(software);
  });

  it.each([
    { plain: 'llvmpipe (LLVM 15.0.6, 256 bits)', software: true },
    // A browser that names no driver at all: the GPU's loop, which draws the same picture anywhere.
    { plain: 'WebKit WebGL', software: false },
  ])('without the debug extension reads the plain name: $plain', ({ plain, software }) => {
    expect(softwareRenderer(context(null, plain))).toBe(software);
  });

  it.each([
    // WebKitGTK's masked name on the shell's software GL: the shell's word decides.
    { search: '?gl=software', unmasked: 'Apple GPU', software: true },
    { search: '?marks&level=high&gl=software', unmasked: 'Apple GPU', software: true },
    { search: '?marks&level=high', unmasked: 'Apple GPU', software: false },
    { search: '?gl=gpu', unmasked: 'llvmpipe (LLVM 15.0.6, 256 bits)', software: false },
    // Another value says nothing: the driver's name still counts.
    { search: '?gl=fast', unmasked: 'llvmpipe (LLVM 15.0.6, 256 bits)', software: true },
  ])('the page query $search with the name $unmasked: software $software', ({ search, unmasked, software }) => {
    expect(softwareRenderer(context(unmasked, 'WebKit WebGL'), search)).toBe(software);
  });
});
