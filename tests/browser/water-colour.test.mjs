// The water's colour must not depend on the drawing path: the lowest level draws straight to the
// canvas, the others through the post-processing chain, and the frame-rate watch can switch between
// them at any moment.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { pagePerTest, pictureStats, screenPoint, stepFrames, useBrowser } from './harness.mjs';

// Wide enough for the QUALITY chip; small enough to keep software-drawn frames cheap.
const VIEW = { width: 800, height: 500 };
const STEP = 0.05;
/** How far apart the two levels' mean water colours may lie, per channel (0..255). */
const TOLERANCE = 4;

describe('water colour', () => {
  const browser = useBrowser();
  let page;
  let errors;
  pagePerTest(browser, VIEW, (opened) => ({ page, errors } = opened));

  it('is the same at LOW (straight to the canvas) as at MEDIUM (through the chain)', async () => {
    await page.evaluate(() => {
      const { app, state, seedRandom } = window.soakwellTest;
      seedRandom(20250101);
      // Nothing over the water but the water: bubbles and steam move to a layer the camera does
      // not draw. Heat at the water's start value and no turbulence leave its colour nothing to
      // ease toward between the two pictures.
      app.bubbles.mesh.layers.set(31);
      for (const puff of app.steam.particles) puff.sprite.layers.set(31);
      Object.assign(state, { heat: 0.5, jets: 0, bubbles: 0 });
    });
    // The middle of the water in the default view, clear of the jet shadows along its rim.
    const surfaceY = await page.evaluate(() => window.soakwellTest.app.water.surfaceY);
    const centre = await screenPoint(page, [0, surfaceY, 0]);
    const region = { x: centre.x - 50, y: centre.y - 25, width: 100, height: 50 };

    const pictures = {};
    for (const [level, profile] of [['low', 3], ['medium', 2]]) {
      await page.click(`#qualityChip button[data-q="${level}"]`);
      assert.equal(await page.evaluate(() => window.soakwellTest.app.quality.activeProfile), profile);
      await stepFrames(page, 2, STEP);
      pictures[level] = await pictureStats(browser, await page.screenshot(), region);
    }

    const { low, medium } = pictures;
    const detail = JSON.stringify({ low: low.rgb, medium: medium.rgb });
    // Both show the pale blue-green water the tone-mapped chain gives it, not another colour.
    assert.ok(medium.rgb[1] > medium.rgb[0] + 10 && medium.rgb[2] > medium.rgb[0] + 10, detail);
    for (let c = 0; c < 3; c++) {
      assert.ok(Math.abs(low.rgb[c] - medium.rgb[c]) <= TOLERANCE, `channel ${'rgb'[c]}: ${detail}`);
    }
    assert.deepEqual(errors, []);
  });
});
