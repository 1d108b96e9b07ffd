// A WebGL context lost and restored mid-run, on WebKitGTK in the real shell and on Chromium: the overlay keeps taking
// real presses while it is lost, and the room is drawn again once it is back.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { ENGINES, ENGINE_NAMES, useShell, elementCentre, regionStats, screenshot, stepFrames } from './harness.mjs';

const STEP = 0.05;
const WHOLE = { x: 0, y: 0, width: 1280, height: 800 };

function contextLossJourneys(engine) {
  const shell = useShell('context loss', { engine, frames: 0 });

  it('keeps the overlay working while the context is lost and draws the room again once it is restored', async () => {
    await stepFrames(shell, 2, STEP);
    const before = await regionStats(await screenshot(shell, 'context-before'), WHOLE);
    const lost = await shell.evaluate(
      () =>
        new Promise((done) => {
          const { renderer } = window.soakwellTest.app.stage;
          window.loseContextExtension = renderer.getContext().getExtension('WEBGL_lose_context');
          renderer.domElement.addEventListener('webglcontextlost', () => done(renderer.getContext().isContextLost()), {
            once: true,
          });
          window.loseContextExtension.loseContext();
        }),
    );
    assert.equal(lost, true);
    await stepFrames(shell, 3, STEP);

    const muted = () => shell.evaluate(() => window.soakwellTest.app.sound.muted);
    const start = await muted();
    const button = await elementCentre(shell, '#muteBtn');
    await shell.mouse.click(button.x, button.y);
    assert.equal(await muted(), !start, 'the overlay took the press while the context was lost');
    await shell.mouse.click(button.x, button.y);
    assert.equal(await muted(), start);

    const restored = await shell.evaluate(
      () =>
        new Promise((done) => {
          const { renderer } = window.soakwellTest.app.stage;
          renderer.domElement.addEventListener('webglcontextrestored', () => done(!renderer.getContext().isContextLost()), {
            once: true,
          });
          window.loseContextExtension.restoreContext();
        }),
    );
    assert.equal(restored, true);
    await stepFrames(shell, 3, STEP);
    const afterRestore = await regionStats(await screenshot(shell, 'context-restored'), WHOLE);
    const detail = JSON.stringify({ before, afterRestore });
    assert.ok(before.mean > 10, `the picture before the loss: ${detail}`);
    // The same view drawn again, lit as brightly and as varied as before.
    assert.ok(Math.abs(afterRestore.mean - before.mean) < 0.1 * before.mean, detail);
    assert.ok(afterRestore.deviation > 0.5 * before.deviation, detail);
  });
}

for (const engine of ENGINES) describe(`a lost WebGL context on ${ENGINE_NAMES[engine]}`, () => contextLossJourneys(engine));
