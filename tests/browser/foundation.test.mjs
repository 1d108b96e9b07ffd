import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { drawnView, openApp, pictureStats, stepFrames, useBrowser } from './harness.mjs';

/** The drawn room's canvas measures some 72 in mean and 71 in spread at the default level; half of each is asked. */
const VIEW_FLOOR = { mean: 36, deviation: 35 };

describe('foundation', () => {
  const browser = useBrowser();

  it('starts, steps frames without errors and draws a picture that is neither black nor flat', async (t) => {
    const { page, errors, consoleErrors } = await openApp(browser);
    await stepFrames(page, 2, 0.05);
    // The canvas alone: the page around it shares the scene's background colour, and the overlay
    // over it would lend a picture of nothing but that colour its spread.
    const view = await drawnView(page, 0.05);
    const state = await page.evaluate(() => ({ ...window.soakwellTest.state }));
    assert.equal(state.heat, 0.55);
    const info = await page.evaluate(() => window.soakwellTest.info());
    assert.ok(info.programs > 0, 'shader programs were built');
    // The whole room, all passes of the frame: over a hundred draw calls on this software renderer, some
    // seventy on a GPU, whose repeated parts are batched; a room short of whole builders draws far fewer.
    assert.ok(info.calls > 50, `draw calls ${info.calls}`);
    const stats = await pictureStats(browser, view);
    t.diagnostic(`the drawn view: ${JSON.stringify(stats)}`);
    // The background alone (#0d1117) gives a mean of 18 and no spread at all.
    assert.ok(stats.mean > VIEW_FLOOR.mean, `picture mean ${stats.mean}`);
    assert.ok(stats.deviation > VIEW_FLOOR.deviation, `picture deviation ${stats.deviation}`);
    assert.deepEqual([...errors, ...consoleErrors], []);
    await page.close();
  });

  it('refuses an inline script under the page policy', async () => {
    const { page } = await openApp(browser);
    const outcome = await page.evaluate(
      () =>
        new Promise((resolve) => {
          document.addEventListener('securitypolicyviolation', (e) => resolve({ ran: window.inlineRan === true, directive: e.effectiveDirective }));
          const script = document.createElement('script');
          script.textContent = 'window.inlineRan = true';
          document.body.appendChild(script);
          setTimeout(() => resolve({ ran: window.inlineRan === true, directive: null }), 2000);
        }),
    );
    assert.deepEqual(outcome, { ran: false, directive: 'script-src-elem' });
    await page.close();
  });

  it('shows the no-WebGL message and throws nothing when no context can be created', async () => {
    const { page, errors } = await openApp(browser, {
      init: () => {
        const original = HTMLCanvasElement.prototype.getContext;
        HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
          return kind.startsWith('webgl') ? null : original.call(this, kind, ...rest);
        };
      },
    });
    assert.equal(await page.locator('#nogl').isVisible(), true);
    assert.equal(await page.locator('#startFailed').isVisible(), false);
    assert.equal(await page.evaluate(() => window.soakwellTest), undefined);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('a fault while the stage is made shows a message of its own, not the no-WebGL one, and logs its cause', async () => {
    // WebGL is there; putting the canvas on the page throws, as any fault of the program's own would.
    const { page, errors, consoleErrors } = await openApp(browser, {
      init: () => {
        const append = Node.prototype.appendChild;
        Node.prototype.appendChild = function (child) {
          if (this.id === 'stage' && child instanceof HTMLCanvasElement) throw new Error('injected fault in the stage');
          return append.call(this, child);
        };
      },
    });
    assert.equal(await page.locator('#startFailed').isVisible(), true);
    assert.equal(await page.locator('#startFailed').textContent(), 'The spa could not be set up. Try restarting SOAKWELL.');
    assert.equal(await page.locator('#nogl').isVisible(), false);
    assert.equal(await page.locator('#loading').isVisible(), false, 'the loading card goes');
    assert.equal(await page.evaluate(() => document.getElementById('app').inert), true);
    assert.equal(await page.evaluate(() => window.soakwellTest), undefined);
    // Logged once as an error (which the shell passes to standard error), and thrown no further.
    assert.equal(consoleErrors.length, 1, consoleErrors.join('\n'));
    assert.match(consoleErrors[0], /^\[SOAKWELL\] start-up failed: Error: injected fault in the stage\n/);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
