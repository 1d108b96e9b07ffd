// The room handled with the real mouse, on WebKitGTK in the real shell and on Chromium: the camera orbited and zoomed,
// a candle dragged and dropped, laid down and stood up, the towels' swan menu, the mirror's level cycle
// and the window turned to portrait. One start serves them; each uses props the others leave alone.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { ENGINES, ENGINE_NAMES, useShell, elementCentre, objectScreenPoint, screenshot, stepFrames, until, worldScreenPoint } from './harness.mjs';

const STEP = 0.05;
/** Lower left, between the left pod and the quality bar: the room's floor, nothing of the rig. */
const EMPTY_FLOOR = { x: 150, y: 650 };
const FLOOR_CANDLE = 4;
/** Open floor in front of the right pod: no pod, bench or puddle within half a metre. */
const CANDLE_DROP = [2.5, 2.5];
const MIRROR_CENTRE = [0, 1.1, -6.4];

function candleState(shell, index) {
  return shell.evaluate((i) => {
    const { app } = window.soakwellTest;
    const obj = app.candles.candles[i];
    const item = app.placer.items.find((it) => it.obj === obj);
    return {
      position: obj.position.toArray(),
      lying: item.lying,
      dragging: app.placer.isDragging,
      activeIsThis: app.placer.active?.obj === obj,
      targetYaw: app.cameraRig.targetYaw,
      height: obj.userData.candleTop,
    };
  }, index);
}

const camera = (shell) =>
  shell.evaluate(() => {
    const { app } = window.soakwellTest;
    return { targetYaw: app.cameraRig.targetYaw, targetZoom: app.cameraRig.targetZoom, orbiting: app.cameraRig.orbiting };
  });

/**
 * The view the room opens with, eased to rest: the screen points a test aims at then do not depend on where
 * an earlier test left the camera (a drag that ends moving leaves it turning for a while).
 */
async function homeView(shell) {
  await shell.evaluate(() => window.soakwellTest.app.cameraRig.resetView());
  await until(async () => {
    await stepFrames(shell, 5, STEP);
    return shell.evaluate(() => {
      const rig = window.soakwellTest.app.cameraRig;
      return Math.abs(rig.currentYaw) < 1e-3 && Math.abs(rig.currentLift) < 1e-3 && Math.abs(rig.currentZoom - 1) < 1e-3;
    });
  }, 'the view to come to rest');
}

/** Fails when a page point is covered by the overlay: a press meant for the room would land on a button. */
async function assertOnRoom(shell, point, what) {
  const on = await shell.evaluate(([x, y]) => document.elementFromPoint(x, y)?.tagName, [point.x, point.y]);
  assert.equal(on, 'CANVAS', `${what} at ${JSON.stringify(point)} lies under the overlay`);
}

function handlingJourneys(engine) {
  const shell = useShell('room handling', { engine, frames: 2 });

  it('orbits the camera with a drag on the empty floor and zooms with the wheel there', async () => {
    const start = await camera(shell);
    await shell.mouse.drag(EMPTY_FLOOR, { x: EMPTY_FLOOR.x + 100, y: EMPTY_FLOOR.y }, { steps: 4 });
    const turned = await camera(shell);
    // −0.006 rad per pixel to the right at zoom 1 or more.
    assert.ok(Math.abs(turned.targetYaw - start.targetYaw + 0.6) < 1e-6, JSON.stringify({ start, turned }));
    assert.equal(turned.orbiting, false);
    // A notch towards the user (button 5) zooms out, one away (button 4) zooms back in.
    await shell.mouse.wheel(EMPTY_FLOOR.x, EMPTY_FLOOR.y, 1);
    const out = await camera(shell);
    assert.ok(out.targetZoom > turned.targetZoom, JSON.stringify({ turned, out }));
    await shell.mouse.wheel(EMPTY_FLOOR.x, EMPTY_FLOOR.y, -1);
    assert.ok(Math.abs((await camera(shell)).targetZoom - turned.targetZoom) < 1e-9);
  });

  it('drags a candle across the floor and drops it there, then lays it down and stands it up by double-click', async () => {
    await homeView(shell);
    const start = await candleState(shell, FLOOR_CANDLE);
    assert.equal(start.lying, false);
    const press = await objectScreenPoint(shell, `candles.candles.${FLOOR_CANDLE}`, [0, start.height / 2, 0]);
    await shell.mouse.move(press.x, press.y);
    await shell.mouse.down();
    try {
      const pressed = await candleState(shell, FLOOR_CANDLE);
      assert.ok(pressed.dragging && pressed.activeIsThis, `press at ${JSON.stringify(press)}: ${JSON.stringify(pressed)}`);
      // Aimed at a floor spot, not by a pixel offset: a few pixels right of this candle lies the pod's top,
      // where a dropped candle rightly stands.
      const target = await worldScreenPoint(shell, [CANDLE_DROP[0], start.position[1], CANDLE_DROP[1]]);
      await assertOnRoom(shell, target, 'the drop spot');
      await shell.mouse.move(target.x, target.y, { steps: 4 });
    } finally {
      await shell.mouse.up();
    }
    // Settled: a prop dropped a little above its surface falls onto it over a few frames.
    let dropped = await candleState(shell, FLOOR_CANDLE);
    for (let frames = 0; frames < 40; frames++) {
      await stepFrames(shell, 1, STEP);
      const now = await candleState(shell, FLOOR_CANDLE);
      const still = now.position.every((v, i) => v === dropped.position[i]);
      dropped = now;
      if (still) break;
    }
    assert.equal(dropped.dragging, false);
    // The origin follows the pointer; a pixel there is about a centimetre of floor.
    const miss = Math.hypot(dropped.position[0] - CANDLE_DROP[0], dropped.position[2] - CANDLE_DROP[1]);
    assert.ok(miss < 0.05, `dropped ${miss.toFixed(3)} m from the spot: ${JSON.stringify({ start, dropped })}`);
    assert.ok(Math.abs(dropped.position[1] - start.position[1]) < 1e-3, `still on the floor: ${JSON.stringify({ start, dropped })}`);

    for (const lying of [true, false]) {
      const body = await objectScreenPoint(shell, `candles.candles.${FLOOR_CANDLE}`, [0, start.height / 2, 0]);
      const { targetYaw } = await camera(shell);
      await assertOnRoom(shell, body, 'the candle');
      await shell.mouse.dblclick(body.x, body.y);
      const now = await candleState(shell, FLOOR_CANDLE);
      assert.equal(now.lying, lying, `double-click at ${JSON.stringify(body)}`);
      assert.deepEqual(now.position, dropped.position, 'the double-click moved nothing');
      assert.equal(now.targetYaw, targetYaw, 'nor turned the camera');
      await stepFrames(shell, 1, STEP);
    }
  });

  it('opens the swan menu on a towel stack and "Make a swan" folds it', async () => {
    await homeView(shell);
    const at = await objectScreenPoint(shell, 'mirrorWall.towelStacks.0.mesh');
    await shell.mouse.click(at.x, at.y);
    const menu = await shell.evaluate(() => {
      const el = document.getElementById('swanMenu');
      return { shown: el.getClientRects().length > 0 && !el.classList.contains('hidden'), pending: window.soakwellTest.app.router.pendingTowel };
    });
    assert.deepEqual(menu, { shown: true, pending: 0 }, `press at ${JSON.stringify(at)}`);
    const make = await elementCentre(shell, '#swanMake');
    await shell.mouse.click(make.x, make.y);
    const done = await shell.evaluate(() => window.soakwellTest.app.mirrorWall.towelStacks.map((s) => s.done));
    assert.equal(done[0], true, JSON.stringify(done));
    await stepFrames(shell, 1, STEP);
    await screenshot(shell, 'swan-folded');
  });

  it('cycles the level with presses on the mirror', async () => {
    await homeView(shell);
    const level = () => shell.evaluate(() => window.soakwellTest.app.quality.userLevel);
    const seen = [await level()];
    for (let i = 0; i < 4; i++) {
      const mirror = await worldScreenPoint(shell, MIRROR_CENTRE);
      await shell.mouse.click(mirror.x, mirror.y);
      await stepFrames(shell, 1, STEP);
      seen.push(await level());
    }
    // Four presses go round the four levels and back.
    assert.equal(new Set(seen.slice(1)).size, 4, seen.join(' → '));
    assert.equal(seen[4], seen[0], seen.join(' → '));
  });

  it('frames the room for a window turned to portrait, and the overlay still takes presses there', async () => {
    // `fits`: the page's resize steps have run, which WebKit's resize event brings at its next rendering
    // update, not with the new size itself.
    const size = () =>
      shell.evaluate(() => {
        const { stage } = window.soakwellTest.app;
        return { width: innerWidth, height: innerHeight, fits: stage.fitsWindow(), fov: stage.camera.fov };
      });
    try {
      await shell.resize(600, 1000);
      const portrait = await until(async () => {
        const now = await size();
        return now.width < now.height && now.fits && now;
      }, 'the page to turn to portrait and its view to fit');
      await stepFrames(shell, 1, STEP);
      assert.equal((await size()).fov, 52, JSON.stringify(portrait));
      await shell.calibrate();
      await screenshot(shell, 'portrait');
      // Narrow: CONTROL stands in for the chip, and a press on it opens the console.
      const control = await elementCentre(shell, '#controlBtn');
      await shell.mouse.click(control.x, control.y);
      assert.equal(await shell.evaluate(() => document.getElementById('mobileConsole').getClientRects().length > 0), true);
      const close = await elementCentre(shell, '#mcClose');
      await shell.mouse.click(close.x, close.y);
    } finally {
      await shell.resize(1280, 800);
      await until(async () => {
        const now = await size();
        return now.width === 1280 && now.fits;
      }, 'the page back at 1280 wide and its view fitting');
      await shell.calibrate();
    }
  });
}

for (const engine of ENGINES) describe(`handling the room on ${ENGINE_NAMES[engine]}`, () => handlingJourneys(engine));
