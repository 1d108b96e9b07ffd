// Start-up and the overlay, on WebKitGTK in the real shell and on Chromium: one start serves these journeys, each of
// which leaves the room as it found it.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { ENGINES, ENGINE_NAMES, useShell, elementCentre, objectScreenPoint, regionStats, screenshot, stepFrames } from './harness.mjs';
import { shellDrawsInSoftware, softwareGlParameter } from '../support/shellWindow.mjs';

const STEP = 0.05;
/** A patch of water in the middle of the default view, and the room's floor at the lower left (page pixels). */
const WATER = { x: 495, y: 315, width: 240, height: 120 };

const shown = (shell, selectors) =>
  shell.evaluate((list) => Object.fromEntries(list.map((s) => {
    const el = document.querySelector(s);
    return [s, el !== null && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden'];
  })), selectors);

function roomJourneys(engine) {
  // One drawn frame places the camera and shows the room.
  const shell = useShell('room', { engine });

  it('starts to a drawn room: the water in the picture, the card gone, the overlay taking presses', async () => {
    assert.deepEqual(await shown(shell, ['#loading', '#victoryBtn', '#qualityChip']), {
      '#loading': false,
      '#victoryBtn': true,
      '#qualityChip': true,
    });
    assert.equal(await shell.evaluate(() => document.getElementById('app').inert), false);
    const file = await screenshot(shell, 'startup');
    const whole = await regionStats(file, { x: 0, y: 0, width: 1280, height: 800 });
    assert.ok(whole.mean > 4 && whole.deviation > 4, `picture ${JSON.stringify(whole)}`);
    // Lit water: bright, and greener and bluer than red.
    const water = await regionStats(file, WATER);
    assert.ok(water.mean > 120 && water.rgb[2] > water.rgb[0] + 10, `water ${JSON.stringify(water)}`);

    // The overlay takes a real press: the help opens from the info button and a press elsewhere closes it.
    const info = await elementCentre(shell, '#infoBtn');
    await shell.mouse.click(info.x, info.y);
    assert.equal((await shown(shell, ['#hint']))['#hint'], true, 'the help opened');
    await shell.mouse.click(150, 650);
    assert.equal((await shown(shell, ['#hint']))['#hint'], false, 'the help closed');
  });

  it('draws its point lights as the renderer here draws them fastest: all of them in software, the reaching ones on a GPU', async () => {
    const seen = await shell.evaluate(() => ({ query: location.search, skips: window.soakwellTest.app.stage.skipsUnreachedLights }));
    // Chromium draws with SwiftShader, which names itself; WebKitGTK names no driver, and the shell tells the page.
    const software = engine === 'chromium' || shellDrawsInSoftware();
    assert.equal(seen.skips, !software, `skips unreached lights ${JSON.stringify(seen)}`);
    if (engine === 'webkit') assert.equal(seen.query.slice(1).split('&').includes(softwareGlParameter()), software, `query ${seen.query}`);
  });

  it('mutes and unmutes with the sound button', async () => {
    const muted = () => shell.evaluate(() => window.soakwellTest.app.sound.muted);
    const start = await muted();
    const button = await elementCentre(shell, '#muteBtn');
    await shell.mouse.click(button.x, button.y);
    assert.equal(await muted(), !start);
    assert.deepEqual(await shown(shell, ['#iconSoundOn', '#iconSoundOff']), {
      '#iconSoundOn': start,
      '#iconSoundOff': !start,
    });
    await shell.mouse.click(button.x, button.y);
    assert.equal(await muted(), start);
  });

  it('shows VICTORY\'s card with the figures of the state, and "Keep soaking" hides it', async () => {
    // One real adjustment first, so that the card has something to count.
    const ball = await shell.evaluate(() => {
      const { app } = window.soakwellTest;
      app.stage.camera.updateMatrixWorld();
      const { ball } = app.rig.joysticks[0];
      const p = ball.getWorldPosition(ball.position.clone()).project(app.stage.camera);
      return { x: Math.round((p.x * 0.5 + 0.5) * innerWidth), y: Math.round((-p.y * 0.5 + 0.5) * innerHeight) };
    });
    const jets = await shell.evaluate(() => window.soakwellTest.state.jets);
    await shell.mouse.drag(ball, { x: ball.x, y: ball.y + (jets > 0.5 ? 60 : -60) });
    await stepFrames(shell, 2, STEP);
    const button = await elementCentre(shell, '#victoryBtn');
    await shell.mouse.click(button.x, button.y);
    const card = await shell.evaluate(() => ({
      line: document.getElementById('overlayLine').textContent,
      stats: document.getElementById('overlayStats').textContent,
      knobsTurned: window.soakwellTest.state.knobsTurned,
      bubblesPopped: window.soakwellTest.state.bubblesPopped,
      seconds: performance.now() / 1000,
    }));
    assert.equal((await shown(shell, ['#overlay']))['#overlay'], true, 'the card is shown');
    assert.ok(card.line.length > 0, 'a verdict');
    const figures = card.stats.match(/^Controls steered: (\d+) · Bubbles managed: (\d+) · Soak time: (\d+):(\d\d) · AI tokens burned: [\d,]+$/);
    assert.ok(figures, card.stats);
    assert.ok(card.knobsTurned >= 1);
    assert.equal(Number(figures[1]), card.knobsTurned, card.stats);
    assert.equal(Number(figures[2]), card.bubblesPopped, card.stats);
    // The soak has lasted no longer than the page.
    assert.ok(Number(figures[3]) * 60 + Number(figures[4]) <= card.seconds, `${card.stats} after ${card.seconds} s`);

    await stepFrames(shell, 1, STEP);
    await screenshot(shell, 'victory-card');
    const keep = await elementCentre(shell, '#overlayBtn');
    await shell.mouse.click(keep.x, keep.y);
    assert.deepEqual(await shown(shell, ['#overlay', '#victoryBtn']), { '#overlay': false, '#victoryBtn': true });
  });

  // X has no touch: the console a finger opens on a pod opens for a mouse press on the pod's body as well.
  it('opens the touch console on a press on a pod body, and its close button brings VICTORY back', async () => {
    const pod = await objectScreenPoint(shell, 'rig.pods.0', [0, 0.3, 0.37]);
    await shell.mouse.click(pod.x, pod.y);
    assert.deepEqual(await shown(shell, ['#mobileConsole', '#victoryBtn']), { '#mobileConsole': true, '#victoryBtn': false });
    const close = await elementCentre(shell, '#mcClose');
    await shell.mouse.click(close.x, close.y);
    assert.deepEqual(await shown(shell, ['#mobileConsole', '#victoryBtn']), { '#mobileConsole': false, '#victoryBtn': true });
  });
}

for (const engine of ENGINES) describe(`the room on ${ENGINE_NAMES[engine]}`, () => roomJourneys(engine));
