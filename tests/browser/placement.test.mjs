import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { objectScreenPoint, pagePerTest, pictureRegionStats, screenPoint, stepFrames, useBrowser } from './harness.mjs';

// Landscape at a modest size (every software-rendered frame of the full scene is expensive), still wide
// enough for the desktop overlay, whose buttons leave the floor around the puddles in view.
const VIEW = { width: 960, height: 600 };
/** The largest processed step: above every profile's frame cap, so each stepped callback is a processed frame. */
const STEP = 0.05;
/** Candle 5 (index 4) stands on the floor in front of the right pod; bench 2 (index 1) carries nothing at start. */
const FLOOR_CANDLE = 4;
const FREE_BENCH = 1;
/** Puddle 2 (index 1) lies in front of the tub on the left; it goes to open floor between the steps and the right pod. */
const PUDDLE = 1;
const PUDDLE_SPOT = { x: 2.4, z: 2.6 };
/** Half the side of the square sampled around a wet patch's centre, in pixels. */
const PATCH_HALF = 9;
/** Bench 2 is pulled forward to here (z), clear of the candle left standing where its middle was. */
const BENCH_SPOT_Z = -0.2;
/** Where the pictures for a look by eye go. */
const SHOTS = process.env.SOAKWELL_SHOTS ?? join(tmpdir(), 'soakwell-placement');

/** What the placer and the router show of one prop and of the drag. */
function propState(page, path) {
  return page.evaluate((name) => {
    const { app } = window.soakwellTest;
    const obj = name.split('.').reduce((node, key) => node[key], app);
    const item = app.placer.items.find((it) => it.obj === obj);
    return {
      position: obj.position.toArray(),
      rotationZ: obj.rotation.z,
      lying: item.lying,
      fallVy: obj.userData.fallVy ?? 0,
      dragging: app.placer.isDragging,
      activeIsThis: app.placer.active?.obj === obj,
      orbiting: app.router.orbitPointer != null,
      targetYaw: app.cameraRig.targetYaw,
    };
  }, path);
}

/** Runs a press-and-drag; if it fails half-way the button still comes up, so later tests start clean. */
async function holding(page, body) {
  try {
    await body();
  } finally {
    await page.mouse.up();
  }
}

function region(point) {
  return { x: point.x - PATCH_HALF, y: point.y - PATCH_HALF, width: 2 * PATCH_HALF, height: 2 * PATCH_HALF };
}

/** How blue a sampled patch is against the warm tiles: the wet decal is a cool, shiny grey-blue. */
const coolness = (stats) => stats.rgb[2] - stats.rgb[0];

function saveShot(name, png) {
  mkdirSync(SHOTS, { recursive: true });
  const file = join(SHOTS, name);
  writeFileSync(file, png);
  return file;
}

/** Where the bench's top is and how tall the candle is, read from the scene. */
function benchAndCandle(page) {
  return page.evaluate(
    ([c, b]) => {
      const { app } = window.soakwellTest;
      const benchObj = app.room.benches[b];
      benchObj.geometry.computeBoundingBox();
      return {
        // The bench turns about y only, so its top is flat at its centre height plus half its height.
        benchTop: benchObj.position.y + benchObj.geometry.boundingBox.max.y,
        benchCentre: benchObj.position.toArray(),
        height: app.candles.candles[c].userData.candleTop,
      };
    },
    [FLOOR_CANDLE, FREE_BENCH],
  );
}

describe('prop placement with the real mouse', () => {
  const browser = useBrowser();
  let page;
  let errors;
  let consoleErrors;
  // Every test moves props for good: each starts from the room as a fresh start lays it out.
  pagePerTest(browser, VIEW, async (opened) => {
    ({ page, errors, consoleErrors } = opened);
    // Two drawn frames: the camera's matrices, the shadow map and every shader are in place.
    await stepFrames(page, 2, STEP);
  });

  it('drags a candle from the floor onto a bench, where it stays on the top after settling', async (t) => {
    t.diagnostic(`default view: ${saveShot('default-view.png', await page.screenshot())}`);
    const candle = `candles.candles.${FLOOR_CANDLE}`;
    const { benchTop, benchCentre, height } = await benchAndCandle(page);
    const start = await propState(page, candle);
    assert.ok(start.position[1] < 0.05, `the candle starts on the floor: ${start.position}`);

    // Press the middle of the candle's body: the nearest hit along that ray is the candle.
    const press = await objectScreenPoint(page, candle, [0, height / 2, 0]);
    // The origin jumps under the pointer on the drag plane at the candle's height, so aim there.
    const aim = await screenPoint(page, [benchCentre[0], start.position[1], benchCentre[2]]);
    await page.mouse.move(press.x, press.y);
    await page.mouse.down();
    await holding(page, async () => {
      const pressed = await propState(page, candle);
      assert.ok(
        pressed.dragging && pressed.activeIsThis && !pressed.orbiting,
        `press at ${JSON.stringify(press)}: ${JSON.stringify(pressed)}`,
      );
      await page.mouse.move(aim.x, aim.y, { steps: 6 });
      const held = await propState(page, candle);
      assert.ok(Math.abs(held.position[1] - benchTop) < 1e-3, `dropped onto the top while held: ${held.position} / ${benchTop}`);
    });
    const released = await propState(page, candle);
    assert.equal(released.dragging, false);
    // One pixel of pointer position is a centimetre or two on the floor there.
    assert.ok(Math.hypot(released.position[0] - benchCentre[0], released.position[2] - benchCentre[2]) < 0.03, `${released.position}`);

    await stepFrames(page, 3, STEP);
    const settled = await propState(page, candle);
    assert.ok(Math.abs(settled.position[1] - benchTop) < 1e-3, `settled at ${settled.position[1]}, bench top ${benchTop}`);
    assert.deepEqual([settled.position[0], settled.position[2]], [released.position[0], released.position[2]], 'not pushed off the bench');
    assert.equal(settled.fallVy, 0);
    t.diagnostic(`candle on the bench: ${saveShot('candle-on-bench.png', await page.screenshot())}`);
    assert.deepEqual([...errors, ...consoleErrors], []);
  });

  it('lays the candle down with a double-click and stands it up with another', async () => {
    const candle = `candles.candles.${FLOOR_CANDLE}`;
    const height = await page.evaluate((c) => window.soakwellTest.app.candles.candles[c].userData.candleTop, FLOOR_CANDLE);
    const start = await propState(page, candle);
    assert.equal(start.lying, false);

    // The body's middle, standing: (0, h/2, 0) in the candle's frame; laid down it lies along −x
    // in the world, but the same local point still marks the body wherever it has turned. It stands
    // on the floor, where it starts.
    for (const expectLying of [true, false]) {
      const body = await objectScreenPoint(page, candle, [0, height / 2, 0]);
      await page.mouse.dblclick(body.x, body.y);
      const now = await propState(page, candle);
      assert.equal(now.lying, expectLying, `double-click at ${JSON.stringify(body)}`);
      assert.equal(now.rotationZ, expectLying ? Math.PI / 2 : 0);
      // Both presses of the double-click went to the candle as drags without moves: it stays put,
      // and the camera did not orbit.
      assert.deepEqual(now.position, start.position);
      assert.equal(now.dragging, false);
      assert.equal(now.targetYaw, start.targetYaw);
      // A frame draws the new pose and settles it; a laid candle keeps its foot where it stood.
      await stepFrames(page, 1, STEP);
      assert.deepEqual((await propState(page, candle)).position, start.position);
    }
  });

  it('drags the bench out from under the standing candle, which falls at 26 m/s² and stops on the floor', async () => {
    const candle = `candles.candles.${FLOOR_CANDLE}`;
    const bench = `room.benches.${FREE_BENCH}`;
    // Set-up: the candle stood on the bench's middle, as a drop there leaves it, and settled.
    const { benchTop, benchCentre } = await benchAndCandle(page);
    await page.evaluate(
      ([c, [x, , z]]) => {
        const { placer, candles } = window.soakwellTest.app;
        placer.placeItemAt(placer.items.findIndex((item) => item.obj === candles.candles[c]), x, z);
      },
      [FLOOR_CANDLE, benchCentre],
    );
    await stepFrames(page, 2, STEP);
    const onBench = await propState(page, candle);
    assert.ok(Math.abs(onBench.position[1] - benchTop) < 1e-3 && onBench.fallVy === 0, `set-up: on the bench at rest ${JSON.stringify(onBench)}`);
    assert.equal(onBench.lying, false);
    const benchStart = await propState(page, bench);
    // Press the bench's top near its front end, well in front of the candle's hit sphere.
    const press = await objectScreenPoint(page, bench, [0, 0.17, 0.55]);
    const [benchX, benchY] = benchStart.position;
    const aim = await screenPoint(page, [benchX, benchY, BENCH_SPOT_Z]);
    await page.mouse.move(press.x, press.y);
    await page.mouse.down();
    await holding(page, async () => {
      const pressed = await propState(page, bench);
      assert.ok(pressed.dragging && pressed.activeIsThis, `press at ${JSON.stringify(press)}: ${JSON.stringify(pressed)}`);
      await page.mouse.move(aim.x, aim.y, { steps: 4 });
    });
    const benchMoved = await propState(page, bench);
    assert.ok(
      Math.abs(benchMoved.position[2] - BENCH_SPOT_Z) < 0.03 && Math.abs(benchMoved.position[1] - benchY) < 1e-6,
      `${benchMoved.position}`,
    );
    // Nothing moves the candle until the frames settle it.
    assert.deepEqual((await propState(page, candle)).position, onBench.position);

    // Steps of 0.05 s: the speed grows by 1.3 m/s per frame and the fall by 0.065, 0.13, then the
    // rest of the 0.34 m; landing snaps it onto the floor and stops it.
    const [x, y0, z] = onBench.position;
    const expected = [
      { y: y0 - 0.065, vy: 1.3 },
      { y: y0 - 0.065 - 0.13, vy: 2.6 },
      { y: 0, vy: 0 },
      { y: 0, vy: 0 },
    ];
    for (const [frame, { y, vy }] of expected.entries()) {
      await stepFrames(page, 1, STEP);
      const now = await propState(page, candle);
      assert.ok(Math.abs(now.position[1] - y) < 1e-9 && Math.abs(now.fallVy - vy) < 1e-9, `frame ${frame + 1}: ${JSON.stringify(now)}`);
      assert.deepEqual([now.position[0], now.position[2]], [x, z]);
    }
  });

  it('drags a puddle and its wet patch follows in the shader and in the picture', async (t) => {
    const puddle = `room.puddles.${PUDDLE}`;
    const start = await propState(page, puddle);
    const oldCentre = await screenPoint(page, start.position);
    const newCentre = await screenPoint(page, [PUDDLE_SPOT.x, start.position[1], PUDDLE_SPOT.z]);
    const shotBefore = await page.screenshot();
    const [beforeOld, beforeNew] = await pictureRegionStats(browser, shotBefore, [region(oldCentre), region(newCentre)]);

    await page.mouse.move(oldCentre.x, oldCentre.y);
    await page.mouse.down();
    await holding(page, async () => {
      const pressed = await propState(page, puddle);
      assert.ok(pressed.dragging && pressed.activeIsThis, `press at ${JSON.stringify(oldCentre)}: ${JSON.stringify(pressed)}`);
      await page.mouse.move(newCentre.x, newCentre.y, { steps: 6 });
    });
    const moved = await propState(page, puddle);
    // A floor-only prop keeps its height and is never dropped onto anything.
    assert.equal(moved.position[1], start.position[1]);
    assert.ok(Math.hypot(moved.position[0] - PUDDLE_SPOT.x, moved.position[2] - PUDDLE_SPOT.z) < 0.03, `${moved.position}`);

    const slot = () =>
      page.evaluate((i) => {
        const { uPuddles } = window.soakwellTest.app.puddleDecal.uniforms;
        return [uPuddles.value[i].x, uPuddles.value[i].y];
      }, PUDDLE);
    // The decal reads the proxies in the frame, not in the drag.
    assert.deepEqual(await slot(), [start.position[0], start.position[2]]);
    await stepFrames(page, 1, STEP);
    assert.deepEqual(await slot(), [moved.position[0], moved.position[2]]);

    const shotAfter = await page.screenshot();
    t.diagnostic(`puddle moved: ${saveShot('puddle-moved.png', shotAfter)}`);
    const [afterOld, afterNew] = await pictureRegionStats(browser, shotAfter, [region(oldCentre), region(newCentre)]);
    const show = (s) => `rgb ${s.rgb.map((c) => c.toFixed(1)).join(',')}`;
    t.diagnostic(`old place ${show(beforeOld)} → ${show(afterOld)}; new place ${show(beforeNew)} → ${show(afterNew)}`);
    // Wet where the patch now lies, dry tiles where it was.
    assert.ok(coolness(afterNew) - coolness(beforeNew) > 10, 'the new place turns wet');
    assert.ok(coolness(beforeOld) - coolness(afterOld) > 10, 'the old place dries');
    assert.ok(coolness(afterOld) < 0, 'warm dry tiles where the patch was');
    assert.deepEqual([...errors, ...consoleErrors], []);
  });
});
