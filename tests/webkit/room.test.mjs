// Start-up and the overlay, on WebKitGTK in the real shell: one start serves these journeys, each of
// which leaves the room as it found it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { elementCentre, openShell, regionStats, screenshot, startDisplay, stepFrames } from './harness.mjs';

const STEP = 0.05;
/** A patch of water in the middle of the default view, and the room's floor at the lower left (page pixels). */
const WATER = { x: 495, y: 315, width: 240, height: 120 };

const shown = (shell, selectors) =>
  shell.evaluate((list) => Object.fromEntries(list.map((s) => {
    const el = document.querySelector(s);
    return [s, el !== null && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden'];
  })), selectors);

describe('the room on WebKitGTK', () => {
  let x;
  let shell;
  before(async () => {
    x = await startDisplay();
    shell = await openShell(x, { name: 'room' });
    // One drawn frame places the camera and shows the room.
    await stepFrames(shell, 1, STEP);
  });
  after(async () => {
    await shell?.close();
    await x?.close();
  });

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
});
