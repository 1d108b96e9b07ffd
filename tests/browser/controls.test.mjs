import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { pagePerTest, stepFrames, useBrowser } from './harness.mjs';

const VIEW = { width: 1280, height: 800 };
const STEP = 0.05;
const MAX_TILT = 0.55;
/** Lower left, between the left pod and the quality bar: the room's floor, nothing of the rig. */
const EMPTY_FLOOR = { x: 150, y: 650 };

/**
 * The JETS joystick's ball as the camera shows it, in whole CSS pixels so that pointer travel is exact.
 * Drawing refreshes the camera's matrices; a fresh page or a new framing has not drawn yet, so they are
 * brought up to date here, for this projection and for the router's pick ray alike.
 */
function jetsBallOnScreen(page) {
  return page.evaluate(() => {
    const { app } = window.soakwellTest;
    app.stage.camera.updateMatrixWorld();
    const { ball } = app.rig.joysticks[0];
    const p = ball.getWorldPosition(ball.position.clone()).project(app.stage.camera);
    return { x: Math.round((p.x * 0.5 + 0.5) * window.innerWidth), y: Math.round((-p.y * 0.5 + 0.5) * window.innerHeight) };
  });
}

/** Runs a press-and-drag; if it fails half-way the button still comes up, so later tests start clean. */
async function holding(page, body) {
  try {
    await body();
  } catch (error) {
    await page.mouse.up();
    throw error;
  }
}

function rigState(page) {
  return page.evaluate(() => {
    const { app, state } = window.soakwellTest;
    const joy = app.rig.joysticks[0];
    return {
      jets: state.jets,
      bubbles: state.bubbles,
      knobsTurned: state.knobsTurned,
      drag: app.rig.drag ? `${app.rig.drag.kind}:${app.rig.drag.joy?.key ?? app.rig.drag.knob?.key}` : null,
      tilt: joy.pivot.rotation.x,
      targetTilt: joy.targetTilt,
      targetZoom: app.cameraRig.targetZoom,
      targetYaw: app.cameraRig.targetYaw,
      orbiting: app.cameraRig.orbiting,
    };
  });
}

const near = (a, b, eps = 1e-9) => Math.abs(a - b) <= eps;

describe('controls with the real mouse', () => {
  const browser = useBrowser();
  let page;
  let errors;
  // Controls, camera and window size all change under these tests: each starts from a fresh start.
  pagePerTest(browser, VIEW, async (opened) => {
    ({ page, errors } = opened);
    // One drawn frame places the camera, so that presses and wheels on the 3D view pick what is shown.
    await stepFrames(page, 1, STEP);
  });

  it('drags the JETS stick: the value follows the vertical travel, the stick tilts, the release counts once and springs back', async () => {
    const start = await rigState(page);
    assert.equal(start.jets, 0.4, 'starts at its start value');
    const ball = await jetsBallOnScreen(page);
    const tilt = (-MAX_TILT * 100) / 130;
    await page.mouse.move(ball.x, ball.y);
    await page.mouse.down();
    await holding(page, async () => {
      assert.equal((await rigState(page)).drag, 'joy:jets', `press at ${JSON.stringify(ball)}`);

      // The value depends only on the present offset from the press point.
      for (const { up, jets } of [
        { up: 100, jets: 0.9 },
        { up: 160, jets: 1 },
        { up: 100, jets: 0.9 },
      ]) {
        await page.mouse.move(ball.x, ball.y - up, { steps: 4 });
        const now = await rigState(page);
        assert.ok(near(now.jets, jets), `${up} px up: jets ${now.jets}`);
      }
      // Moving up tilts the stick away from the pod's front; dragging eases at 20 per second, so one
      // 0.05 s frame reaches the target.
      await stepFrames(page, 1, STEP);
      const held = await rigState(page);
      assert.ok(near(held.targetTilt, tilt) && near(held.tilt, tilt), JSON.stringify(held));
      assert.equal(held.knobsTurned, start.knobsTurned);
    });

    await page.mouse.up();
    const released = await rigState(page);
    assert.equal(released.drag, null);
    assert.equal(released.knobsTurned, start.knobsTurned + 1);
    assert.ok(near(released.jets, 0.9));
    assert.equal(released.targetTilt, 0);
    // Resting, the stick closes 9 × 0.05 = 45 % of its tilt per frame.
    await stepFrames(page, 1, STEP);
    assert.ok(near((await rigState(page)).tilt, tilt * 0.55));
    await stepFrames(page, 2, STEP);
    const upright = await rigState(page);
    assert.ok(near(upright.tilt, tilt * 0.55 ** 3), JSON.stringify(upright));
    assert.ok(Math.abs(upright.tilt) < 0.1);
    assert.deepEqual(errors, []);
  });

  it('turns the BUBBLES knob with the wheel over it, and zooms with the wheel anywhere else', async () => {
    const knob = await page.evaluate(() => {
      const { app } = window.soakwellTest;
      const c = app.rig.knobCenterScreen(app.stage.camera, app.rig.knobs[0]);
      return { x: c.x, y: c.y };
    });
    const cases = [
      { name: 'down over the knob', at: knob, deltaY: 100, bubbles: -0.045, turned: 1, zoom: 1 },
      { name: 'up over the knob', at: knob, deltaY: -100, bubbles: 0.045, turned: 1, zoom: 1 },
      { name: 'down over the floor', at: EMPTY_FLOOR, deltaY: 100, bubbles: 0, turned: 0, zoom: Math.exp(0.18) },
    ];
    for (const c of cases) {
      const before = await rigState(page);
      await page.mouse.move(c.at.x, c.at.y);
      await page.mouse.wheel(0, c.deltaY);
      // The wheel event arrives on its own; wait until it has been handled one way or the other.
      await page.waitForFunction(
        ([b, z]) => window.soakwellTest.state.bubbles !== b || window.soakwellTest.app.cameraRig.targetZoom !== z,
        [before.bubbles, before.targetZoom],
        { timeout: 30_000 },
      );
      const after = await rigState(page);
      const detail = `${c.name}: ${JSON.stringify({ before, after })}`;
      assert.ok(near(after.bubbles - before.bubbles, c.bubbles), detail);
      assert.equal(after.knobsTurned - before.knobsTurned, c.turned, detail);
      assert.ok(near(after.targetZoom / before.targetZoom, c.zoom), detail);
    }
    assert.deepEqual(errors, []);
  });

  it('orbits the camera with a drag on the empty floor', async () => {
    await page.mouse.move(EMPTY_FLOOR.x, EMPTY_FLOOR.y);
    await page.mouse.down();
    let before;
    let camera0;
    await holding(page, async () => {
      // The router's own targets, asked along the ray of this press.
      const pressed = await page.evaluate(() => {
        const { app } = window.soakwellTest;
        const { targets, pointerRay: ray, pointerNdc } = app.router;
        return {
          prop: targets.props?.nearestHitDistance(pointerNdc) ?? null,
          rig: targets.rig.pickDistance(ray) ?? null,
          pod: targets.rig.podHitDistance(ray) ?? null,
          mirror: targets.mirror?.hitMirrorDistance(ray) ?? null,
          towel: targets.towels?.hitTowelStack(ray) ?? null,
          orbiting: app.cameraRig.orbiting,
          drag: app.rig.drag,
        };
      });
      // Nothing along the ray: the router orbits.
      assert.deepEqual(pressed, { prop: null, rig: null, pod: null, mirror: null, towel: null, orbiting: true, drag: null });

      before = await rigState(page);
      camera0 = await page.evaluate(() => window.soakwellTest.app.stage.camera.position.toArray());
      await page.mouse.move(EMPTY_FLOOR.x + 100, EMPTY_FLOOR.y, { steps: 4 });
      const turned = await rigState(page);
      // −0.006 rad per pixel to the right at zoom 1 or more.
      assert.ok(near(turned.targetYaw - before.targetYaw, -0.6), JSON.stringify({ before, turned }));
    });
    await page.mouse.up();
    assert.equal((await rigState(page)).orbiting, false);

    await stepFrames(page, 1, STEP);
    const moved = await page.evaluate(() => {
      const { app } = window.soakwellTest;
      return { yaw: app.cameraRig.currentYaw, position: app.stage.camera.position.toArray() };
    });
    assert.ok(moved.yaw < before.targetYaw - 0.1, JSON.stringify(moved));
    assert.ok(Math.hypot(...moved.position.map((v, i) => v - camera0[i])) > 0.3, JSON.stringify({ camera0, moved }));
    assert.deepEqual(errors, []);
  });

  it('frames a portrait window and back to landscape, and the stick still takes a press at its new place', async () => {
    // Pod poses, left pod first: position and Euler rotation (x, y, z), from the product's own table.
    const POSES = await page.evaluate(() => window.soakwellTest.tables.podPoses);
    for (const c of [
      { width: 600, height: 1000, fov: 52, distance: 10.4, height3d: 7.4, poses: POSES.portrait },
      { width: 1280, height: 800, fov: 42, distance: 7.3, height3d: 5.7, poses: POSES.landscape },
    ]) {
      await page.setViewportSize({ width: c.width, height: c.height });
      await page.waitForFunction((fov) => window.soakwellTest.app.stage.camera.fov === fov, c.fov, { timeout: 30_000 });
      const framed = await page.evaluate(() => {
        const { app } = window.soakwellTest;
        const { camera, renderer } = app.stage;
        return {
          aspect: camera.aspect,
          baseDistance: app.cameraRig.baseDistance,
          baseHeight: app.cameraRig.baseHeight,
          canvas: [renderer.domElement.clientWidth, renderer.domElement.clientHeight],
          pods: app.rig.pods.map((p) => ({ position: p.position.toArray(), rotation: [p.rotation.x, p.rotation.y, p.rotation.z] })),
        };
      });
      const detail = `${c.width}×${c.height}: ${JSON.stringify(framed)}`;
      assert.ok(near(framed.aspect, c.width / c.height), detail);
      assert.equal(framed.baseDistance, c.distance, detail);
      assert.equal(framed.baseHeight, c.height3d, detail);
      assert.deepEqual(framed.canvas, [c.width, c.height], detail);
      assert.deepEqual(framed.pods, c.poses, detail);

      // A press and release without movement picks the stick and changes nothing.
      const start = await rigState(page);
      const ball = await jetsBallOnScreen(page);
      assert.ok(ball.x > 0 && ball.x < c.width && ball.y > 0 && ball.y < c.height, `ball on screen at ${JSON.stringify(ball)}`);
      await page.mouse.move(ball.x, ball.y);
      await page.mouse.down();
      await holding(page, async () => {
        assert.equal((await rigState(page)).drag, 'joy:jets', `${detail}; press at ${JSON.stringify(ball)}`);
      });
      await page.mouse.up();
      const after = await rigState(page);
      assert.deepEqual([after.jets, after.knobsTurned, after.targetTilt], [start.jets, start.knobsTurned, 0]);
    }
    assert.deepEqual(errors, []);
  });
});
