import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { openBrowser, openApp, pictureStats, stepFrames } from './harness.mjs';

describe('foundation', () => {
  let browser;
  before(async () => {
    browser = await openBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it('starts, steps frames without errors and draws a picture that is neither black nor flat', async () => {
    const { page, errors, consoleErrors } = await openApp(browser);
    await stepFrames(page, 3, 0.05);
    const state = await page.evaluate(() => ({ ...window.soakwellTest.state }));
    assert.equal(state.heat, 0.55);
    const info = await page.evaluate(() => window.soakwellTest.info());
    assert.ok(info.programs > 0, 'shader programs were built');
    // The whole room, all passes of the frame: well over a hundred draw calls.
    assert.ok(info.calls > 100, `draw calls ${info.calls}`);
    const stats = await pictureStats(browser, await page.screenshot());
    assert.ok(stats.mean > 4, `picture mean ${stats.mean}`);
    assert.ok(stats.deviation > 4, `picture deviation ${stats.deviation}`);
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
    assert.equal(await page.evaluate(() => window.soakwellTest), undefined);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
