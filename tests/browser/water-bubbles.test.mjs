import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { pagePerTest, pictureStats, screenPoint, stepFrames, useBrowser } from './harness.mjs';

// A small window keeps each software-rendered frame cheap; the largest step advances the
// simulation furthest per frame.
const VIEW = { width: 640, height: 400 };
const STEP = 0.05;
/** The water closes this fraction of the gap to a new heat in every rendered frame. */
const EASING = 0.06;
/** The page's random source from here on, so that each test sees the same bubbles at every run. */
const SEED = 4242;

/** Every bubble in the water, by slot, with the two counters that explain a change in their number. */
function bubbleSnapshot(page) {
  return page.evaluate(() => {
    const { app, state } = window.soakwellTest;
    const slots = [];
    for (let i = 0; i < 460; i++) {
      const s = app.bubbles.slot(i);
      if (s.active) slots.push({ i, x: s.pos.x, y: s.pos.y, z: s.pos.z, r: s.r });
    }
    return { slots, count: app.bubbles.activeCount, popped: state.bubblesPopped, surfaceY: app.water.surfaceY };
  });
}

describe('water and bubbles', () => {
  const browser = useBrowser();
  /** Each test's own page: its errors fail the test that caused them. */
  let page;
  pagePerTest(browser, VIEW, (opened) => ({ page } = opened));

  it('streams bubbles out in front of the jets, inward and upward, three a frame while below the target', async () => {
    const jetFronts = await page.evaluate(() =>
      window.soakwellTest.app.tub.jets.map((j) => j.pos.clone().addScaledVector(j.dir, 0.3).toArray()),
    );
    assert.equal(jetFronts.length, 8);
    // Both controls up: the target (412) lies far above what the water holds, so every frame spawns
    // its full budget of ceil(60 × 0.05) = 3 bubbles. A full tub: nothing started here reaches the
    // surface within these frames.
    await page.evaluate((seed) => {
      window.soakwellTest.seedRandom(seed);
      Object.assign(window.soakwellTest.state, { bubbles: 1, jets: 1, drain: 1 });
    }, SEED);
    let previous = await bubbleSnapshot(page);
    let lastFresh = [];
    let risen = 0;
    let drifted = 0;
    for (let frame = 0; frame < 3; frame++) {
      await stepFrames(page, 1, STEP);
      const now = await bubbleSnapshot(page);
      const popped = now.popped - previous.popped;
      assert.equal(now.count, previous.count + 3 - popped, `frame ${frame}: ${previous.count} → ${now.count}, ${popped} popped`);
      assert.equal(now.count, now.slots.length);

      const before = new Map(previous.slots.map((s) => [s.i, s]));
      const fresh = now.slots.filter((s) => !before.has(s.i));
      assert.equal(fresh.length, 3, `frame ${frame}: new bubbles`);
      for (const b of fresh) {
        // Scattered ±0.15 m around a point 0.3 m out of a nozzle, then one step of motion.
        const near = jetFronts.map(([x, y, z]) => ({ h: Math.hypot(b.x - x, b.z - z), dy: Math.abs(b.y - y) }));
        const nearest = near.reduce((a, c) => (c.h < a.h ? c : a));
        assert.ok(nearest.h < 0.32 && nearest.dy < 0.12, `frame ${frame}: bubble ${b.i} at (${b.x}, ${b.y}, ${b.z}) is ${JSON.stringify(nearest)} from the nearest jet`);
        assert.ok(b.y < now.surfaceY - b.r, `bubble ${b.i} starts under the water`);
      }
      // Every bubble still in the water has risen; the ones that started last frame have also moved inward.
      const survivors = now.slots.filter((s) => before.has(s.i));
      for (const s of survivors) {
        const was = before.get(s.i);
        assert.ok(s.y > was.y, `frame ${frame}: bubble ${s.i} went from y ${was.y} to ${s.y}`);
        risen += 1;
      }
      for (const was of lastFresh) {
        const s = now.slots.find((t) => t.i === was.i);
        assert.ok(s, `frame ${frame}: bubble ${was.i}, started a frame ago deep under the surface, is still in the water`);
        assert.ok(Math.hypot(s.x, s.z) < Math.hypot(was.x, was.z), `bubble ${s.i} drifts toward the axis`);
        drifted += 1;
      }
      lastFresh = fresh;
      previous = now;
    }
    // The bubbles of the first two frames were followed: each rose in every later frame, and each
    // moved inward in the frame after its start.
    assert.ok(risen >= 3 + 6, `${risen} bubbles checked for rising`);
    assert.equal(drifted, 6);
  });

  it('whitens the water in the picture when the heat goes from 0 to 1', async () => {
    // Only the water is shown over its centre: bubbles and steam (which follows the heat as well)
    // move to a layer the camera does not draw, while their own updates go on untouched.
    await page.evaluate((seed) => {
      const { app } = window.soakwellTest;
      window.soakwellTest.seedRandom(seed);
      app.bubbles.mesh.layers.set(31);
      for (const puff of app.steam.particles) puff.sprite.layers.set(31);
    }, SEED);
    const surfaceY = await page.evaluate(() => window.soakwellTest.app.water.surfaceY);
    const centre = await screenPoint(page, [0, surfaceY, 0]);
    const half = 30;
    const region = { x: centre.x - half, y: centre.y - half, width: 2 * half, height: 2 * half };

    // Hot first: from the start value (0.5) the eased heat ends near 0.76 and then near 0.36, well
    // apart on either side of where the whitening sets in, in few (slow, software-drawn) frames.
    const frames = 12;
    const pictures = {};
    for (const heat of [1, 0]) {
      const eased = await page.evaluate((h) => {
        window.soakwellTest.state.heat = h;
        return window.soakwellTest.app.water.heat;
      }, heat);
      await stepFrames(page, frames, STEP);
      const reached = await page.evaluate(() => window.soakwellTest.app.water.heat);
      // The easing is per rendered frame, whatever the step.
      const expected = heat + (eased - heat) * (1 - EASING) ** frames;
      assert.ok(Math.abs(reached - expected) < 1e-9, `heat ${heat}: eased to ${reached}, expected ${expected}`);
      pictures[heat] = await pictureStats(browser, await page.screenshot(), region);
    }

    const [cool, hot] = [pictures[0], pictures[1]];
    const spread = ({ rgb }) => Math.max(...rgb) - Math.min(...rgb);
    const detail = JSON.stringify({ cool, hot });
    // Through the default profile's tone mapping the cool water reads as a pale blue-green (red well
    // below green and blue) and the hot water as nearly white: red rises most, the channels close up.
    assert.ok(cool.rgb[1] - cool.rgb[0] > 20 && cool.rgb[2] - cool.rgb[0] > 20, detail);
    assert.ok(hot.rgb[0] - cool.rgb[0] > 15, detail);
    assert.ok(spread(hot) < spread(cool) - 12, detail);
    assert.ok(hot.mean > cool.mean + 5, detail);
  });
});
