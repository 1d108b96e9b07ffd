import { ShaderChunk } from 'three';

/**
 * three.js unrolls the point-light loop of its lit materials' fragment shader: each program then holds
 * the whole light model once per point light, which on a software GL driver costs most of a launch's
 * shader compiling. No point light here casts a shadow, and only a shadowed one needs the unrolled
 * form (its shadow maps are sampler arrays, indexed by constants only), so wherever none does the
 * lights are evaluated in a plain loop over their uniform array, as WebGL 2 allows.
 */

/** The chunk of three.js 0.187.0 whose point-light block is replaced. */
export const LIGHTS_CHUNK = 'lights_fragment_begin';

/**
 * three.js's point-light block, exactly as the installer expects to find it: as three.js's built module
 * ships it (no blank lines or comments), which is what `ShaderChunk` holds at run time.
 */
export const UNROLLED_POINT_LIGHTS = /* glsl */ `#if ( NUM_POINT_LIGHTS > 0 ) && defined( RE_Direct )
	PointLight pointLight;
	#if defined( USE_SHADOWMAP ) && NUM_POINT_LIGHT_SHADOWS > 0
	PointLightShadow pointLightShadow;
	#endif
	#pragma unroll_loop_start
	for ( int i = 0; i < NUM_POINT_LIGHTS; i ++ ) {
		pointLight = pointLights[ i ];
		getPointLightInfo( pointLight, geometryPosition, directLight );
		#if defined( USE_SHADOWMAP ) && ( UNROLLED_LOOP_INDEX < NUM_POINT_LIGHT_SHADOWS ) && ( defined( SHADOWMAP_TYPE_PCF ) || defined( SHADOWMAP_TYPE_BASIC ) )
		pointLightShadow = pointLightShadows[ i ];
		directLight.color *= ( directLight.visible && receiveShadow ) ? getPointShadow( pointShadowMap[ i ], pointLightShadow.shadowMapSize, pointLightShadow.shadowIntensity, pointLightShadow.shadowBias, pointLightShadow.shadowRadius, vPointShadowCoord[ i ], pointLightShadow.shadowCameraNear, pointLightShadow.shadowCameraFar ) : 1.0;
		#endif
		RE_Direct( directLight, geometryPosition, geometryNormal, geometryViewDir, geometryClearcoatNormal, material, reflectedLight );
	}
	#pragma unroll_loop_end
#endif`;

/**
 * With a shadowed point light, three.js's block as it was; otherwise a loop that lights two lights a
 * pass (and the last one after it when their number is odd): llvmpipe draws a loop of one light a
 * pass more slowly per frame than the unrolled copies, two a pass as fast, and two copies still
 * compile in a fraction of the time of one per light. Without any point light neither is compiled:
 * the light array is not even declared then.
 */
export const LOOPED_POINT_LIGHTS = /* glsl */ `#if NUM_POINT_LIGHT_SHADOWS > 0
${UNROLLED_POINT_LIGHTS}
#elif ( NUM_POINT_LIGHTS > 0 ) && defined( RE_Direct )
	// Point lights in a loop, two a pass: no shadow of theirs to sample.
	PointLight pointLight;
	for ( int i = 0; i < NUM_POINT_LIGHTS - 1; i += 2 ) {
		pointLight = pointLights[ i ];
		getPointLightInfo( pointLight, geometryPosition, directLight );
		RE_Direct( directLight, geometryPosition, geometryNormal, geometryViewDir, geometryClearcoatNormal, material, reflectedLight );
		pointLight = pointLights[ i + 1 ];
		getPointLightInfo( pointLight, geometryPosition, directLight );
		RE_Direct( directLight, geometryPosition, geometryNormal, geometryViewDir, geometryClearcoatNormal, material, reflectedLight );
	}
	#if ( NUM_POINT_LIGHTS % 2 ) == 1
	pointLight = pointLights[ NUM_POINT_LIGHTS - 1 ];
	getPointLightInfo( pointLight, geometryPosition, directLight );
	RE_Direct( directLight, geometryPosition, geometryNormal, geometryViewDir, geometryClearcoatNormal, material, reflectedLight );
	#endif
#endif`;

/**
 * On a GPU: the same loop one light a pass, skipping a light whose range ends before the fragment.
 * three.js's falloff is exactly zero there, so the picture is the same; half the room's lights are
 * the candles' and sconces' short ones, and neighbouring fragments mostly skip the same lights, so
 * a GPU's blocks of fragments run about half the light model. A software renderer gains nothing from
 * the branch (SwiftShader runs slower with it) and keeps the loop above.
 */
export const SKIPPING_POINT_LIGHTS = /* glsl */ `#if NUM_POINT_LIGHT_SHADOWS > 0
${UNROLLED_POINT_LIGHTS}
#elif ( NUM_POINT_LIGHTS > 0 ) && defined( RE_Direct )
	// Point lights in a loop, each skipped where its range ends short of the fragment.
	PointLight pointLight;
	for ( int i = 0; i < NUM_POINT_LIGHTS; i ++ ) {
		pointLight = pointLights[ i ];
		if ( pointLight.distance > 0.0 && distance( pointLight.position, geometryPosition ) >= pointLight.distance ) continue;
		getPointLightInfo( pointLight, geometryPosition, directLight );
		RE_Direct( directLight, geometryPosition, geometryNormal, geometryViewDir, geometryClearcoatNormal, material, reflectedLight );
	}
#endif`;

/**
 * Whether the WebGL context draws in software (Mesa's llvmpipe and softpipe, SwiftShader, Windows'
 * WARP): told by the page's query where the host knows (`gl=software`: the GTK shell's, since WebKit
 * hides the driver's name; `gl=gpu` draws as a GPU would, for the tests and benches of that path on a
 * software renderer), else by the driver's own name, which browsers give through
 * WEBGL_debug_renderer_info, else by the plain renderer string. A name that says nothing counts as a
 * GPU: the GPU's drawing gives the same picture everywhere and is the one that pays on real hardware.
 * @param search the page's query (`location.search`)
 */
export function softwareRenderer(gl: WebGLRenderingContext | WebGL2RenderingContext, search = ''): boolean {
  const told = new URLSearchParams(search).get('gl');
  if (told === 'software' || told === 'gpu') return told === 'software';
  const info = gl.getExtension('WEBGL_debug_renderer_info');
  const name = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER) ?? '');
  return SOFTWARE_RENDERERS.test(name);
}

const SOFTWARE_RENDERERS = /llvmpipe|softpipe|swrast|swiftshader|microsoft basic render|\bwarp\b/i;

/**
 * Puts the point-light loop into three.js's lights chunk; called once before any material is built
 * (a program keeps the source it was built from). Calling it again changes nothing, or swaps the loop
 * for the other one. Throws when the
 * chunk no longer holds the block it replaces (a three.js upgrade changed it): drawing on with an
 * unknown block could leave every lit material without its point lights.
 * @param chunks three.js's shader chunks; a copy in tests
 * @param skipUnreached the GPU's loop, which skips the lights out of reach (`SKIPPING_POINT_LIGHTS`)
 */
export function installPointLightLoop(
  chunks: Record<string, string> = ShaderChunk as unknown as Record<string, string>,
  skipUnreached = false,
): void {
  const loop = skipUnreached ? SKIPPING_POINT_LIGHTS : LOOPED_POINT_LIGHTS;
  const other = skipUnreached ? LOOPED_POINT_LIGHTS : SKIPPING_POINT_LIGHTS;
  let chunk = chunks[LIGHTS_CHUNK];
  if (chunk === undefined) throw new Error(`point-light loop: three.js has no shader chunk ${LIGHTS_CHUNK}`);
  if (chunk.includes(loop)) return;
  if (chunk.includes(other)) chunk = chunk.replace(other, UNROLLED_POINT_LIGHTS);
  const at = chunk.indexOf(UNROLLED_POINT_LIGHTS);
  if (at < 0 || chunk.indexOf(UNROLLED_POINT_LIGHTS, at + 1) >= 0) {
    throw new Error(
      `point-light loop: three.js's shader chunk ${LIGHTS_CHUNK} no longer holds the point-light block it replaces; ` +
        'compare the new chunk with UNROLLED_POINT_LIGHTS and update both',
    );
  }
  chunks[LIGHTS_CHUNK] = chunk.slice(0, at) + loop + chunk.slice(at + UNROLLED_POINT_LIGHTS.length);
}
