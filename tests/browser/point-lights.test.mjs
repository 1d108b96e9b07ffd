// The room's lit shaders evaluate the point lights in the stage's own loop, and that loop lights a
// surface as three.js's unrolled block does, with an odd and with an even number of point lights.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { openApp, pictureDifference, pictureStats, stepFrames, useBrowser } from './harness.mjs';

/** three.js's own lights chunk, from its sources: the block the stage replaces, untouched. */
const { default: THREE_LIGHTS_CHUNK } = await import(
  new URL('../../node_modules/three/src/renderers/shaders/ShaderChunk/lights_fragment_begin.glsl.js', import.meta.url)
);

/** Keeps every shader source the page hands to WebGL, before any of its scripts runs. */
function recordShaderSources() {
  window.shaderSources = [];
  const shaderSource = WebGL2RenderingContext.prototype.shaderSource;
  WebGL2RenderingContext.prototype.shaderSource = function (shader, source) {
    window.shaderSources.push(source);
    return shaderSource.call(this, shader, source);
  };
}

describe('the point-light loop', () => {
  const browser = useBrowser();
  let opened;
  before(async () => {
    opened = await openApp(browser, { width: 640, height: 400, init: recordShaderSources });
    await stepFrames(opened.page, 1);
  });
  after(async () => {
    const seen = opened ? [...opened.errors, ...opened.consoleErrors] : [];
    await opened?.page.close();
    assert.deepEqual(seen, []);
  });

  it("is what the room's lit shaders light their point lights with", async () => {
    const lit = await opened.page.evaluate(() =>
      window.shaderSources
        .filter((source) => source.includes('RE_Direct( directLight') && source.includes('pointLights['))
        .map((source) => ({
          // The loop as a program holds it, with three.js's number of point lights written in.
          looped: source.match(/for \( int i = 0; i < (\d+) - 1; i \+= 2 \)/)?.[1] ?? null,
          // The unrolled copies stand in the branch for shadowed point lights too; that branch is off.
          shadowBranchOff: /#if 0 > 0\s*\n#if \( \d+ > 0 \) && defined\( RE_Direct \)/.test(source),
        })),
    );
    assert.ok(lit.length > 0, 'the first frame built lit programs');
    for (const program of lit) {
      assert.notEqual(program.looped, null, `a lit program without the loop: ${JSON.stringify(program)}`);
      assert.ok(program.shadowBranchOff, 'the unrolled block is kept only for shadowed point lights, of which there are none');
    }
    // The room has point lights of its own, so its programs loop over more than one.
    assert.ok(lit.some((program) => Number(program.looped) > 1), JSON.stringify(lit));
  });

  // The product's loop (on this software renderer, the one without skips), and the GPU's loop with
  // lights whose ranges end on the surface, so that it skips some of them for part of the pixels.
  for (const { count, loop, range } of [
    { count: 3, loop: 'installed', range: 0 },
    { count: 4, loop: 'installed', range: 0 },
    { count: 4, loop: "the GPU's skipping", range: 1.2 },
  ]) {
    it(`lights a surface as three.js's own block does: the ${loop} loop with ${count} point lights${range > 0 ? ` reaching ${range} m` : ''}`, async (t) => {
      const pictures = await opened.page.evaluate(
        ([n, threeChunk, skipping, reach]) => {
          // The app's own objects lend their classes: the page holds no other handle on three.js.
          const { app } = window.soakwellTest;
          const { renderer, camera: roomCamera } = app.stage;
          const board = app.mirrorWall.placementMeshes[0];
          const Mesh = board.constructor;
          const StandardMaterial = board.material.constructor;
          const PointLight = app.stage.lights.overheadLight.constructor;
          const Scene = app.stage.scene.constructor;
          const plane = app.mirrorWall.group.children.find((child) => !child.isReflector && child.geometry?.type === 'PlaneGeometry').geometry;
          const camera = roomCamera.clone();
          camera.aspect = window.innerWidth / window.innerHeight;
          camera.position.set(0, 0, 3);
          camera.lookAt(0, 0, 0);
          camera.updateProjectionMatrix();
          const colours = [0xff5040, 0x40ff60, 0x5060ff, 0xffe040];

          const draw = (useThreeBlock) => {
            const scene = new Scene();
            const material = new StandardMaterial({ color: 0xd0d0d0, roughness: 0.45, metalness: 0.1 });
            const chunk = useThreeBlock ? threeChunk : skipping ? window.soakwellTest.tables.skippingLightsChunk : null;
            if (chunk !== null) {
              material.onBeforeCompile = (shader) => {
                shader.fragmentShader = shader.fragmentShader.replace('#include <lights_fragment_begin>', chunk);
              };
              material.customProgramCacheKey = () => (useThreeBlock ? 'three.js point-light block' : 'skipping point-light loop');
            }
            scene.add(new Mesh(plane, material));
            for (let i = 0; i < n; i++) {
              const light = new PointLight(colours[i], 1.6, reach, 2);
              light.position.set(-1.5 + i, i % 2 === 0 ? 0.45 : -0.45, 0.5);
              scene.add(light);
            }
            renderer.setRenderTarget(null);
            renderer.render(scene, camera);
            const url = renderer.domElement.toDataURL('image/png');
            material.dispose();
            return url.slice(url.indexOf(',') + 1);
          };
          return { looped: draw(false), unrolled: draw(true) };
        },
        [count, THREE_LIGHTS_CHUNK, loop !== 'installed', range],
      );
      const looped = Buffer.from(pictures.looped, 'base64');
      const unrolled = Buffer.from(pictures.unrolled, 'base64');
      // Each light leaves its own patch of colour: a light left out changes a good part of the picture.
      const stats = await pictureStats(browser, unrolled);
      assert.ok(stats.mean > 30 && stats.deviation > 15, `the surface is lit: ${JSON.stringify(stats)}`);
      const difference = await pictureDifference(browser, looped, unrolled, { threshold: 3 });
      t.diagnostic(`lit by three.js's block ${JSON.stringify(stats)}; the loop against it ${JSON.stringify(difference)}`);
      assert.ok(difference.meanDelta < 0.5 && difference.changedShare < 0.001, `loop against three.js's block: ${JSON.stringify(difference)}`);
    });
  }
});
