// Faults the toy must ride out without a word to the user: an ambience recording that is missing or
// corrupt, a stored quality level that names no level, and a WebGL context lost while start-up builds
// its shaders or in the middle of a run.
import assert from 'node:assert/strict';
import { after, describe, it } from 'node:test';
import { drawnView, GPU_QUERY, openApp, pagePerTest, pictureDifference, pictureStats, stepFrames, useBrowser } from './harness.mjs';
import { seededRandom } from '../../scripts/seeded-random.mjs';

const STEP = 0.05;
const KEY = 'soakwell.quality';
/** The recording as the page asks the server for it. */
const AMBIENCE_PATH = '/audio/jacuzzi-ambience.mp3';
/** Chromium's own network log line for a failed load; the page itself writes nothing. */
const NETWORK_404 = /^Failed to load resource: the server responded with a status of 404/;

/** Which chip buttons carry the mark. */
function markedChipButtons(page) {
  return page.locator('#qualityChip button.on').evaluateAll((buttons) => buttons.map((b) => b.dataset.q));
}

async function centreOf(page, selector) {
  const box = await page.locator(selector).boundingBox();
  assert.ok(box, `${selector} is laid out`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

describe('faults', () => {
  const browser = useBrowser();

  describe('an ambience recording that cannot be played', () => {
    // Nothing here needs a large picture: only sound state is read.
    const VIEW = { width: 480, height: 300 };
    let page;
    let errors;
    let consoleErrors;
    // Once the recording has played, a page never asks for it again: each test has a page of its own.
    pagePerTest(
      browser,
      VIEW,
      async (opened) => {
        ({ page, errors, consoleErrors } = opened);
        await stepFrames(page, 1, STEP);
      },
      // The recording's own fault, which the tests check for themselves.
      { expectedConsole: NETWORK_404 },
    );

    /**
     * A press on a corner of the view (it orbits), which opens the output and (re)tries the download,
     * while the server gives `reply` for the recording (its file when null). Waits until that download
     * has ended, and checks that the press asked for the recording exactly once.
     */
    async function pressWhileServing(reply) {
      const { server } = browser;
      server.answer(AMBIENCE_PATH, reply);
      try {
        const asked = server.requests(AMBIENCE_PATH);
        await page.mouse.click(VIEW.width - 10, VIEW.height * 0.55);
        await page.waitForFunction(() => !window.soakwellTest.app.sound.ambienceLoading);
        const sound = await page.evaluate(() => {
          const { sound } = window.soakwellTest.app;
          return { ctx: sound.ctx?.state ?? null, buffer: sound.ambienceBuffer !== null };
        });
        assert.equal(server.requests(AMBIENCE_PATH) - asked, 1, `the press asked for the recording once (sound: ${JSON.stringify(sound)})`);
      } finally {
        server.answer(AMBIENCE_PATH, null);
      }
    }

    /** Frames over 1.5 s of clock with a counter on the procedural blips; returns what was heard. */
    function listen(frames) {
      return page.evaluate(
        ([n, dt]) => {
          const { app } = window.soakwellTest;
          const { sound } = app;
          let blips = 0;
          const blip = sound.blip;
          sound.blip = function counted(intensity) {
            blips += 1;
            return blip.call(this, intensity);
          };
          const nextBlips = [];
          try {
            for (let i = 0; i < n; i++) {
              app.loop.tick(dt);
              nextBlips.push(sound.nextBlip);
            }
          } finally {
            delete sound.blip;
          }
          return {
            blips,
            nextBlips,
            buffer: sound.ambienceBuffer !== null,
            gain: sound.ambienceGain !== null,
            ctx: sound.ctx?.state ?? null,
          };
        },
        [frames, STEP],
      );
    }

    const FAULTS = [
      { name: 'missing (404)', reply: { status: 404, type: 'text/plain', body: 'not here' } },
      // Bytes that are no MPEG stream at all, served as if they were.
      { name: 'corrupt (200, garbage bytes)', reply: { status: 200, type: 'audio/mpeg', body: Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 73 + 11) & 0xff)) } },
    ];

    for (const fault of FAULTS) {
      it(`plays procedural bubble sounds and reports nothing when the recording is ${fault.name}`, async () => {
        await pressWhileServing(fault.reply);
        const heard = await listen(30);
        const detail = JSON.stringify(heard);
        assert.equal(heard.buffer, false, detail);
        assert.equal(heard.gain, false, detail);
        assert.equal(heard.ctx, 'running', detail);
        // Default controls: a blip at least every 0.7 s of clock, each one pushing the next further on.
        assert.ok(heard.blips >= 2, detail);
        const distinct = new Set(heard.nextBlips.filter((t) => t > 0));
        assert.ok(distinct.size >= 2, detail);
        assert.deepEqual(errors, []);
        assert.deepEqual(consoleErrors.filter((line) => !NETWORK_404.test(line)), []);
      });
    }

    it('starts the loop at the next press once the recording is served again, and the blips stop', async () => {
      // Set-up: the first press finds the recording missing, and the procedural blips play.
      await pressWhileServing(FAULTS[0].reply);
      const missing = await listen(30);
      assert.ok(!missing.buffer && missing.blips >= 2, `set-up: ${JSON.stringify(missing)}`);

      await pressWhileServing(null);
      const heard = await listen(10);
      assert.equal(heard.buffer, true, JSON.stringify(heard));
      assert.equal(heard.gain, true, JSON.stringify(heard));
      assert.equal(heard.blips, 0, JSON.stringify(heard));
      assert.deepEqual(errors, []);
      assert.deepEqual(consoleErrors.filter((line) => !NETWORK_404.test(line)), []);
    });
  });

  describe('a stored quality level that names no level', () => {
    const CASES = [
      { name: 'empty', value: '' },
      { name: 'foreign', value: 'ultra' },
      { name: 'very long (100 kB)', value: 'uhigh'.repeat(20_000) },
    ];
    for (const { name, value } of CASES) {
      it(`runs at medium with the chip unmarked and the stored value kept: ${name}`, async () => {
        const { page, errors, consoleErrors } = await openApp(browser, { width: 480, height: 300, storage: { [KEY]: value } });
        try {
          await stepFrames(page, 1, STEP);
          const seen = await page.evaluate((key) => {
            const { quality } = window.soakwellTest.app;
            const stored = localStorage.getItem(key);
            return { level: quality.userLevel, profile: quality.activeProfile, storedLength: stored?.length, storedStart: stored?.slice(0, 12) };
          }, KEY);
          assert.deepEqual(seen, { level: 'medium', profile: 2, storedLength: value.length, storedStart: value.slice(0, 12) });
          assert.deepEqual(await markedChipButtons(page), []);
          assert.deepEqual([...errors, ...consoleErrors], []);
          // A press on the chip then marks and stores the chosen level as usual.
          await page.setViewportSize({ width: 1000, height: 620 });
          const high = await centreOf(page, '#qualityChip button[data-q="high"]');
          await page.mouse.click(high.x, high.y);
          assert.deepEqual(await markedChipButtons(page), ['high']);
          assert.equal(await page.evaluate((key) => localStorage.getItem(key), KEY), 'high');
          assert.deepEqual([...errors, ...consoleErrors], []);
        } finally {
          await page.close();
        }
      });
    }
  });

  describe('a WebGL context lost while start-up builds its shaders', () => {
    const VIEW = { width: 900, height: 560 };
    /** How long the context stays away before the page gets it back; none: never. */
    const AWAY_MS = 1500;

    /**
     * Loses the context when the loading card first shows a count of built pieces the row picks (0, the
     * middle or the last but one), keeps it away for `awayMs` (for ever when null), and records what
     * happened. Without `parallel`, the engine's parallel compiling is hidden, so every compile is the
     * blocking kind, as in WebKit.
     */
    function loseDuringPieces({ when, awayMs, parallel }) {
      window.startupLoss = { at: null, restored: false };
      const contexts = [];
      const getContext = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
        const context = getContext.call(this, kind, ...rest);
        if (kind === 'webgl2' && context !== null && !contexts.includes(context)) {
          contexts.push(context);
          // Taken while the context lives: a lost context hands out no extensions.
          context.loseForTest = context.getExtension('WEBGL_lose_context');
          if (!parallel) {
            const getExtension = context.getExtension.bind(context);
            const getSupported = context.getSupportedExtensions.bind(context);
            context.getExtension = (name) => (name === 'KHR_parallel_shader_compile' ? null : getExtension(name));
            context.getSupportedExtensions = () => getSupported()?.filter((name) => name !== 'KHR_parallel_shader_compile') ?? null;
          }
        }
        return context;
      };
      document.addEventListener('DOMContentLoaded', () => {
        new MutationObserver(() => {
          const counted = document.getElementById('loadingStep').textContent.match(/^Building shaders (\d+) \/ (\d+)$/);
          if (counted === null || window.startupLoss.at !== null) return;
          const [done, total] = counted.slice(1).map(Number);
          const target = when === 'early' ? 0 : when === 'middle' ? Math.floor(total / 2) : total - 1;
          if (done !== target) return;
          const context = contexts[0];
          window.startupLoss.at = `${done} / ${total}`;
          context.loseForTest.loseContext();
          if (awayMs === null) return;
          setTimeout(() => {
            context.canvas.addEventListener('webglcontextrestored', () => (window.startupLoss.restored = true), { once: true });
            context.loseForTest.restoreContext();
          }, awayMs);
        }).observe(document.getElementById('loadingStep'), { childList: true, characterData: true, subtree: true });
      });
    }

    /** Start-up's textures, shapes and seeds from a fixed seed: the page's generator is set before its scripts run. */
    const START_SEED = 2718;
    const seedStartup = `Math.random = (${seededRandom})(${START_SEED});`;
    /** The frames' own randomness from here on, the same in every page whatever start-up drew after the builders. */
    const FRAME_SEED = 31;
    /**
     * The objects whose materials are hidden after start-up, by name or kind: the room hides some by
     * design (parts drawn by a batch, hit proxies), and a piece that hid one for its draw must give it back.
     */
    function hiddenAfterStartup(page) {
      return page.evaluate(() => {
        const hidden = [];
        window.soakwellTest.app.stage.scene.traverse((object) => {
          for (const material of [object.material ?? []].flat()) if (!material.visible) hidden.push(object.name || object.type);
        });
        return hidden;
      });
    }

    /**
     * A page opened with the same seed and query and never lost: what its start-up hides, and its first
     * frame, the picture a restored start-up must draw.
     */
    const unlost = new Map();
    function unlostStartup(query) {
      if (!unlost.has(query)) unlost.set(query, (async () => {
        const { page, errors, consoleErrors } = await openApp(browser, { ...VIEW, init: seedStartup, query });
        try {
          const hidden = await hiddenAfterStartup(page);
          await page.evaluate((seed) => window.soakwellTest.seedRandom(seed), FRAME_SEED);
          const view = await drawnView(page, STEP);
          assert.deepEqual([...errors, ...consoleErrors], []);
          return { hidden, view };
        } finally {
          await page.close();
        }
      })());
      return unlost.get(query);
    }

    // The last rows draw as on a GPU, whose batches hide their parts and bring programs of their own.
    const ROWS = [
      { when: 'early', awayMs: AWAY_MS, parallel: true, query: '' },
      { when: 'middle', awayMs: AWAY_MS, parallel: false, query: '' },
      { when: 'middle', awayMs: AWAY_MS, parallel: true, query: '' },
      { when: 'last', awayMs: AWAY_MS, parallel: false, query: '' },
      { when: 'middle', awayMs: null, parallel: false, query: '' },
      { when: 'early', awayMs: AWAY_MS, parallel: true, query: GPU_QUERY },
      { when: 'middle', awayMs: AWAY_MS, parallel: false, query: GPU_QUERY },
    ];
    for (const row of ROWS) {
      const name = `lost ${row.when === 'last' ? 'at the last piece' : row.when === 'early' ? 'early' : 'in the middle'}, ${
        row.awayMs === null ? 'never restored' : 'then restored'
      }, ${row.parallel ? 'parallel' : 'blocking'} compiles${row.query === '' ? '' : ', drawing as on a GPU'}`;
      it(`${name}: start-up ends, the overlay opens and the renderer is left as it was`, async (t) => {
        const { page, errors, consoleErrors } = await openApp(browser, {
          ...VIEW,
          init: `${seedStartup} (${loseDuringPieces})(${JSON.stringify(row)});`,
          query: row.query,
        });
        try {
          const seen = await page.evaluate(() => {
            const { renderer, camera } = window.soakwellTest.app.stage;
            return {
              loss: window.startupLoss,
              inert: document.getElementById('app').inert,
              lost: renderer.getContext().isContextLost(),
              target: renderer.getRenderTarget(),
              scissorTest: renderer.getScissorTest(),
              cameraAboveFloor: camera.position.y > 0,
            };
          });
          const hidden = await hiddenAfterStartup(page);
          assert.notEqual(seen.loss.at, null, 'the context was lost while the pieces were built');
          assert.equal(seen.inert, false, 'the overlay takes presses');
          assert.deepEqual(
            { target: seen.target, scissorTest: seen.scissorTest, cameraAboveFloor: seen.cameraAboveFloor, hidden },
            { target: null, scissorTest: false, cameraAboveFloor: true, hidden: (await unlostStartup(row.query)).hidden },
            'renderer state after start-up',
          );
          if (row.awayMs === null) {
            // Nothing can be drawn, yet frames run and the loading card goes with the first of them.
            assert.equal(seen.lost, true);
            await stepFrames(page, 2, STEP);
            assert.equal(await page.locator('#loading').isVisible(), false);
          } else {
            assert.deepEqual([seen.loss.restored, seen.lost], [true, false], 'restored before start-up ended');
            // Everything was built again after the restore: the first frame builds nothing, and draws the
            // room as a start-up that lost nothing draws it, from the same seed.
            const programs = await page.evaluate(() => window.soakwellTest.info().programs);
            await page.evaluate((seed) => window.soakwellTest.seedRandom(seed), FRAME_SEED);
            const view = await drawnView(page, STEP);
            assert.equal(await page.evaluate(() => window.soakwellTest.info().programs), programs, 'programs built by the first frame');
            const difference = await pictureDifference(browser, view, (await unlostStartup(row.query)).view);
            t.diagnostic(`against the view drawn without the loss: ${JSON.stringify(difference)}`);
            assert.ok(difference.meanDelta < 1 && difference.changedShare < 0.005, `the room is drawn as without the loss: ${JSON.stringify(difference)}`);
          }
          assert.deepEqual(errors, []);
          assert.deepEqual(consoleErrors, []);
        } finally {
          await page.close();
        }
      });
    }
  });

  describe('a WebGL context lost in the middle of a run', () => {
    const VIEW = { width: 900, height: 560 };

    /** A page with three drawn frames, then its context lost; with the picture from before the loss. */
    async function openAndLose() {
      const opened = await openApp(browser, VIEW);
      const { page } = opened;
      await stepFrames(page, 3, STEP);
      const pictureBefore = await pictureStats(browser, await page.screenshot());
      // The extension is taken while the context lives: a lost context hands out no extensions.
      const lost = await page.evaluate(
        () =>
          new Promise((done) => {
            const { renderer } = window.soakwellTest.app.stage;
            const canvas = renderer.domElement;
            window.loseContextExtension = renderer.getContext().getExtension('WEBGL_lose_context');
            canvas.addEventListener('webglcontextlost', () => done(renderer.getContext().isContextLost()), { once: true });
            window.loseContextExtension.loseContext();
          }),
      );
      assert.equal(lost, true);
      return { ...opened, pictureBefore };
    }

    /** Presses an overlay element and steps a frame. */
    async function press(page, selector) {
      const { x, y } = await centreOf(page, selector);
      await page.mouse.click(x, y);
      await stepFrames(page, 1, STEP);
    }

    it('keeps stepping frames and the overlay keeps working while the context is lost', async () => {
      const { page, errors, consoleErrors } = await openAndLose();
      try {
        await stepFrames(page, 5, STEP);
        const shown = (selector) => page.locator(selector).isVisible();

        await press(page, '#victoryBtn');
        assert.equal(await shown('#overlay'), true, 'result card shown');
        assert.notEqual(await page.locator('#overlayStats').textContent(), '');
        await press(page, '#overlayBtn');
        assert.equal(await shown('#overlay'), false, 'result card hidden by "Keep soaking"');

        await press(page, '#muteBtn');
        assert.deepEqual([await shown('#iconSoundOn'), await shown('#iconSoundOff')], [false, true]);
        await press(page, '#muteBtn');
        assert.deepEqual([await shown('#iconSoundOn'), await shown('#iconSoundOff')], [true, false]);

        await press(page, '#infoBtn');
        assert.equal(await shown('#hint'), true, 'help shown');
        await press(page, '#infoBtn');
        assert.equal(await shown('#hint'), false, 'help hidden');

        // A level without shadows and back: every material is flagged for a rebuild while nothing can compile.
        await press(page, '#qualityChip button[data-q="low"]');
        assert.deepEqual(await markedChipButtons(page), ['low']);
        await press(page, '#qualityChip button[data-q="medium"]');
        assert.deepEqual(await markedChipButtons(page), ['medium']);
        assert.equal(await page.evaluate(() => window.soakwellTest.app.quality.activeProfile), 2);

        // A drag on the view orbits as usual.
        const yaw0 = await page.evaluate(() => window.soakwellTest.app.cameraRig.targetYaw);
        await page.mouse.move(VIEW.width - 20, VIEW.height * 0.6);
        await page.mouse.down();
        await page.mouse.move(VIEW.width - 120, VIEW.height * 0.6, { steps: 4 });
        await page.mouse.up();
        await stepFrames(page, 2, STEP);
        assert.notEqual(await page.evaluate(() => window.soakwellTest.app.cameraRig.targetYaw), yaw0);

        assert.deepEqual(errors, []);
        assert.deepEqual(consoleErrors, []);
      } finally {
        await page.close();
      }
    });

    /**
     * The loss, a few frames and a shadow switch while it lasts, then the restore and three frames:
     * run once, by whichever of the tests below comes first, and judged by each of them.
     */
    let restoreRun = null;
    function lostAndRestored() {
      restoreRun ??= (async () => {
        const run = await openAndLose();
        const { page } = run;
        await stepFrames(page, 5, STEP);
        await press(page, '#qualityChip button[data-q="low"]');
        await press(page, '#qualityChip button[data-q="medium"]');
        const restored = await page.evaluate(
          () =>
            new Promise((done) => {
              const { renderer } = window.soakwellTest.app.stage;
              renderer.domElement.addEventListener(
                'webglcontextrestored',
                () => done({ live: !renderer.getContext().isContextLost(), shadowRequested: renderer.shadowMap.needsUpdate }),
                { once: true },
              );
              window.loseContextExtension.restoreContext();
            }),
        );
        await stepFrames(page, 3, STEP);
        const shadowPendingAfterFrames = await page.evaluate(() => window.soakwellTest.app.stage.renderer.shadowMap.needsUpdate);
        const pictureAfter = await pictureStats(browser, await page.screenshot());
        return { ...run, restored, shadowPendingAfterFrames, pictureAfter };
      })();
      return restoreRun;
    }
    after(async () => {
      const run = await restoreRun?.catch(() => null);
      await run?.page.close();
    });

    it('draws the picture again once the context is restored', async (t) => {
      const { restored, pictureBefore, pictureAfter, errors, consoleErrors } = await lostAndRestored();
      assert.equal(restored.live, true);
      const detail = `before loss ${JSON.stringify(pictureBefore)}, after restore ${JSON.stringify(pictureAfter)}`;
      t.diagnostic(detail);
      assert.ok(pictureBefore.mean > 10, `the picture before the loss is not black: ${detail}`);
      // The same view, drawn again: about as bright and as varied as before the loss.
      assert.ok(pictureAfter.mean > 0.6 * pictureBefore.mean, detail);
      assert.ok(pictureAfter.deviation > 0.5 * pictureBefore.deviation, detail);
      assert.deepEqual(errors, []);
      assert.deepEqual(consoleErrors, []);
    });

    // The environment light is a prefiltered map, GPU-only like the shadow map: both are made again on restore.
    it('lights the restored picture as brightly as before the loss', async () => {
      const { pictureBefore, pictureAfter } = await lostAndRestored();
      const detail = `before loss ${JSON.stringify(pictureBefore)}, after restore ${JSON.stringify(pictureAfter)}`;
      assert.ok(Math.abs(pictureAfter.mean - pictureBefore.mean) < 0.1 * pictureBefore.mean, detail);
    });

    // Shadows are otherwise redrawn only when a prop moves, so the restore itself must ask for one.
    it('draws the shadows again after the restore, without waiting for a prop to move', async () => {
      const { restored, shadowPendingAfterFrames } = await lostAndRestored();
      assert.equal(restored.shadowRequested, true, 'the restore asks for a shadow-map redraw');
      assert.equal(shadowPendingAfterFrames, false, 'the following frames drew it');
    });
  });
});

// Odd request paths are answered by the shell's own request handling (tests/shell/resources_test.cpp):
// "/..%2f..%2fetc/passwd", "/%00", "/a?b#c" and "/assets/../index.html" answer the page, flagged for its
// policy, in shell.resources.RequestPath.AnythingNotInTheTableAnswersThePage; overlong paths (5000 and
// 100000 characters) are refused in shell.resources.RequestPath.Normalises and answer the page there too.
