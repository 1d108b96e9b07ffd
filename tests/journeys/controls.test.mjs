// The five controls dragged on their pods with the real mouse, on WebKitGTK in the real shell and on Chromium: each
// journey reads its control's value and the count of adjustments, and the picture of each.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  ENGINES,
  ENGINE_NAMES,
  brightShare,
  useShell,
  regionStats,
  screenshot,
  stepFrames,
  stickBallPoint,
  worldScreenPoint,
} from './harness.mjs';

const STEP = 0.05;
/** A knob takes 2.5 turns over its whole range; a stick 200 px of vertical travel. */
const KNOB_RANGE_ANGLE = 2 * Math.PI * 2.5;
const JOY_TRAVEL_RANGE = 200;
/** The floor at the lower left, where the disco lights fall. */
const FLOOR = { x: 0, y: 450, width: 300, height: 200 };

const controlState = (shell) =>
  shell.evaluate(() => {
    const { state, app } = window.soakwellTest;
    return {
      jets: state.jets,
      bubbles: state.bubbles,
      heat: state.heat,
      drain: state.drain,
      lights: state.lights,
      knobsTurned: state.knobsTurned,
      drag: app.rig.drag ? `${app.rig.drag.kind}:${app.rig.drag.joy?.key ?? app.rig.drag.knob?.key}` : null,
    };
  });

function knobOnScreen(shell, key) {
  return shell.evaluate((k) => {
    const { app } = window.soakwellTest;
    app.stage.camera.updateMatrixWorld();
    const c = app.rig.knobCenterScreen(app.stage.camera, app.rig.knobs.find((n) => n.key === k));
    return { x: Math.round(c.x), y: Math.round(c.y) };
  }, key);
}

/** Pressed on the stick's ball and moved `up` pixels up (down when negative), then released. */
async function dragStick(shell, key, up) {
  const ball = await stickBallPoint(shell, key);
  await shell.mouse.move(ball.x, ball.y);
  await shell.mouse.down();
  try {
    assert.equal((await controlState(shell)).drag, `joy:${key}`, `press on the ${key} ball at ${JSON.stringify(ball)}`);
    await shell.mouse.move(ball.x, ball.y - up, { steps: 4 });
  } finally {
    await shell.mouse.up();
  }
}

/**
 * Pressed on the knob just right of its middle and turned `turns` times about it (clockwise on screen
 * when positive). Not on the middle itself: there the pointer's angle about the centre is undefined.
 */
async function turnKnob(shell, key, turns) {
  const c = await knobOnScreen(shell, key);
  const radius = 40;
  await shell.mouse.move(c.x + 8, c.y);
  await shell.mouse.down();
  try {
    assert.equal((await controlState(shell)).drag, `knob:${key}`, `press on the ${key} knob at ${JSON.stringify(c)}`);
    const steps = Math.round(Math.abs(turns) * 16);
    for (let i = 0; i <= steps; i++) {
      const angle = (Math.sign(turns) * i * Math.PI) / 8;
      await shell.mouse.move(c.x + radius * Math.cos(angle), c.y + radius * Math.sin(angle));
    }
  } finally {
    await shell.mouse.up();
  }
}

function controlJourneys(engine) {
  const shell = useShell('controls', { engine });

  for (const { key, up } of [
    { key: 'jets', up: 60 },
    { key: 'drain', up: -60 },
  ]) {
    it(`drags the ${key.toUpperCase()} stick ${up > 0 ? 'up' : 'down'} and its value follows, counted once`, async () => {
      const start = await controlState(shell);
      await dragStick(shell, key, up);
      const now = await controlState(shell);
      const expected = Math.min(1, Math.max(0, start[key] + up / JOY_TRAVEL_RANGE));
      assert.ok(Math.abs(now[key] - expected) < 1e-6, `${key} ${start[key]} → ${now[key]}, expected ${expected}`);
      assert.equal(now.knobsTurned, start.knobsTurned + 1);
      assert.equal(now.drag, null);
    });
  }

  it('drains the tub with the DRAIN stick and its far wall shows in the picture, then fills it again', async () => {
    // A band of the far wall halfway down: under the pale cyan water in a full tub, bare white-pink in
    // an empty one. The bubbles, white too, move to a layer the camera does not draw meanwhile.
    const wall = await shell.evaluate(() => {
      const { water, bubbles } = window.soakwellTest.app;
      bubbles.mesh.layers.set(31);
      return [0, water.baseY + 0.5 * water.depth, -0.97 * water.tubRadius];
    });
    const centre = await worldScreenPoint(shell, wall);
    const region = { x: centre.x - 60, y: centre.y - 5, width: 120, height: 10 };
    try {
      await dragStick(shell, 'drain', JOY_TRAVEL_RANGE);
      assert.equal((await controlState(shell)).drain, 1, 'filled');
      await stepFrames(shell, 2, STEP);
      const full = await regionStats(await screenshot(shell, 'controls-drain-full'), region);
      await dragStick(shell, 'drain', -JOY_TRAVEL_RANGE);
      assert.equal((await controlState(shell)).drain, 0, 'drained');
      await stepFrames(shell, 2, STEP);
      const empty = await regionStats(await screenshot(shell, 'controls-drain-empty'), region);
      const detail = JSON.stringify({ region, full, empty });
      const blueOverRed = ({ rgb }) => rgb[2] - rgb[0];
      assert.ok(blueOverRed(full) > 10, `the water over the wall in the full tub: ${detail}`);
      assert.ok(blueOverRed(empty) < 0 && empty.rgb[0] > full.rgb[0] + 15, `the bare wall in the empty tub: ${detail}`);
    } finally {
      await dragStick(shell, 'drain', JOY_TRAVEL_RANGE);
      await shell.evaluate(() => window.soakwellTest.app.bubbles.mesh.layers.set(0));
      await stepFrames(shell, 1, STEP);
    }
  });

  it('turns the BUBBLES knob half a turn clockwise and back, counted each time', async () => {
    const start = await controlState(shell);
    await turnKnob(shell, 'bubbles', 0.5);
    const turned = await controlState(shell);
    const expected = Math.min(1, start.bubbles + Math.PI / KNOB_RANGE_ANGLE);
    assert.ok(Math.abs(turned.bubbles - expected) < 0.01, `bubbles ${start.bubbles} → ${turned.bubbles}, expected ${expected}`);
    await turnKnob(shell, 'bubbles', -0.5);
    const back = await controlState(shell);
    assert.ok(Math.abs(back.bubbles - start.bubbles) < 0.01, `bubbles back at ${back.bubbles}`);
    assert.equal(back.knobsTurned, start.knobsTurned + 2);
  });

  // Both raise the number of bubbles kept in the water: BUBBLES directly, JETS as the jets' power.
  for (const { what, key, lower, raise } of [
    {
      what: 'turns BUBBLES up',
      key: 'bubbles',
      lower: (shell) => turnKnob(shell, 'bubbles', -1.5),
      raise: (shell) => turnKnob(shell, 'bubbles', 2.5),
    },
    {
      what: 'pushes the JETS stick up',
      key: 'jets',
      lower: (shell) => dragStick(shell, 'jets', -JOY_TRAVEL_RANGE),
      raise: (shell) => dragStick(shell, 'jets', JOY_TRAVEL_RANGE),
    },
  ]) {
    it(`${what} and bubbles crowd the water in the picture`, async () => {
      const hideSteam = (layer) =>
        shell.evaluate((l) => {
          for (const puff of window.soakwellTest.app.steam.particles) puff.sprite.layers.set(l);
        }, layer);
      await shell.evaluate(() => window.soakwellTest.seedRandom(11));
      await hideSteam(31);
      try {
        const surfaceY = await shell.evaluate(() => window.soakwellTest.app.water.surfaceY);
        const centre = await worldScreenPoint(shell, [0, surfaceY, 0]);
        // Inside the rim, which is as white as a bubble.
        const region = { x: centre.x - 150, y: centre.y - 85, width: 300, height: 170 };
        await lower(shell);
        assert.ok((await controlState(shell))[key] < 0.05, `${key} turned down`);
        // Long enough for the bubbles already out to reach the surface and pop.
        await stepFrames(shell, 40, STEP);
        const few = await brightShare(await screenshot(shell, `controls-${key}-few`), region);
        await raise(shell);
        assert.ok((await controlState(shell))[key] > 0.95, `${key} turned up`);
        await stepFrames(shell, 20, STEP);
        const many = await brightShare(await screenshot(shell, `controls-${key}-many`), region);
        // Some 0.001 of the region with a handful of bubbles, some 0.025 with the tub's fill streaming in;
        // on a busy machine, with bubbles still out from the journeys before, the two lie closer (0.013 and
        // 0.022 seen), while a knob that changes nothing leaves them level or lower.
        assert.ok(many > few * 1.4 && many > few + 0.005, JSON.stringify({ region, few, many }));
      } finally {
        await hideSteam(0);
      }
    });
  }

  it('turns HEAT up and the water whitens in the picture', async () => {
    // Only the water over its middle: bubbles and steam move to a layer the camera does not draw.
    await shell.evaluate(() => {
      const { app } = window.soakwellTest;
      window.soakwellTest.seedRandom(7);
      app.bubbles.mesh.layers.set(31);
      for (const puff of app.steam.particles) puff.sprite.layers.set(31);
    });
    const surfaceY = await shell.evaluate(() => window.soakwellTest.app.water.surfaceY);
    const centre = await worldScreenPoint(shell, [0, surfaceY, 0]);
    const region = { x: centre.x - 30, y: centre.y - 30, width: 60, height: 60 };
    await turnKnob(shell, 'heat', -1.5);
    assert.ok((await controlState(shell)).heat < 0.05, `heat turned down to ${(await controlState(shell)).heat}`);
    await stepFrames(shell, 12, STEP);
    const cool = await regionStats(await screenshot(shell, 'controls-heat-cool'), region);
    await turnKnob(shell, 'heat', 2.5);
    assert.ok((await controlState(shell)).heat > 0.95, `heat turned up to ${(await controlState(shell)).heat}`);
    await stepFrames(shell, 12, STEP);
    const hot = await regionStats(await screenshot(shell, 'controls-heat-hot'), region);
    const detail = JSON.stringify({ cool, hot });
    assert.ok(hot.rgb[0] - cool.rgb[0] > 15, detail);
    assert.ok(hot.mean > cool.mean + 5, detail);
  });

  it('turns LIGHTS up and the disco lights tint the floor in the picture', async () => {
    await turnKnob(shell, 'lights', -0.75);
    assert.ok((await controlState(shell)).lights < 0.05, 'lights turned down');
    await stepFrames(shell, 12, STEP);
    const dim = await regionStats(await screenshot(shell, 'controls-lights-dim'), FLOOR);
    await turnKnob(shell, 'lights', 2.5);
    assert.ok((await controlState(shell)).lights > 0.95, 'lights turned up');
    await stepFrames(shell, 12, STEP);
    const bright = await regionStats(await screenshot(shell, 'controls-lights-bright'), FLOOR);
    // The disco lights' hue wanders with time: whichever channels they tint, the floor gains.
    const gain = bright.rgb.reduce((sum, v, i) => sum + Math.max(0, v - dim.rgb[i]), 0);
    assert.ok(gain > 10, JSON.stringify({ dim, bright }));
  });
}

for (const engine of ENGINES) describe(`the control pods on ${ENGINE_NAMES[engine]}`, () => controlJourneys(engine));
