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
 * Puts the point-light loop into three.js's lights chunk; called once before any material is built
 * (a program keeps the source it was built from). Calling it again changes nothing. Throws when the
 * chunk no longer holds the block it replaces (a three.js upgrade changed it): drawing on with an
 * unknown block could leave every lit material without its point lights.
 * @param chunks three.js's shader chunks; a copy in tests
 */
export function installPointLightLoop(chunks: Record<string, string> = ShaderChunk as unknown as Record<string, string>): void {
  const chunk = chunks[LIGHTS_CHUNK];
  if (chunk === undefined) throw new Error(`point-light loop: three.js has no shader chunk ${LIGHTS_CHUNK}`);
  if (chunk.includes(LOOPED_POINT_LIGHTS)) return;
  const at = chunk.indexOf(UNROLLED_POINT_LIGHTS);
  if (at < 0 || chunk.indexOf(UNROLLED_POINT_LIGHTS, at + 1) >= 0) {
    throw new Error(
      `point-light loop: three.js's shader chunk ${LIGHTS_CHUNK} no longer holds the point-light block it replaces; ` +
        'compare the new chunk with UNROLLED_POINT_LIGHTS and update both',
    );
  }
  chunks[LIGHTS_CHUNK] = chunk.slice(0, at) + LOOPED_POINT_LIGHTS + chunk.slice(at + UNROLLED_POINT_LIGHTS.length);
}
