// The overlay holds together at every window size from the minimum up and at every text size the
// desktop may ask for: no visible part over another, none past the window's edges, VICTORY centred.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { overlayFit } from '../support/layout.mjs';
import { openApp, openBrowser } from './harness.mjs';

const SHOTS = process.env.SOAKWELL_SHOTS ?? join(tmpdir(), 'soakwell-shots');
/** Default font sizes: text at its own size, GNOME's Large Text (1.25) and an Xft.dpi of 144 (1.5). */
const TEXT_SIZES = [16, 20, 24];
/**
 * From the minimum window up, across both layouts' edge (720 | 721) and the widths where the chip or
 * CONTROL and VICTORY no longer fit side by side at some text size.
 */
const WIDTHS = [360, 400, 440, 480, 512, 560, 600, 660, 720, 721, 760, 800, 860, 900, 976, 1008, 1024, 1100, 1200, 1280, 1380, 1440, 1536, 1600, 1920];
const HEIGHTS = [640, 800];
const SHOT_SIZES = ['360x640', '800x640', '1280x800'];

describe('the overlay at every window size and text size', () => {
  for (const fontSize of TEXT_SIZES) {
    describe(`with ${fontSize} px text`, () => {
      let browser;
      let page;
      before(async () => {
        mkdirSync(SHOTS, { recursive: true });
        browser = await openBrowser({ fontSize });
        ({ page } = await openApp(browser));
      });
      after(async () => {
        await browser?.close();
      });

      it('keeps every part on screen and clear of the others, the help shown or not', async () => {
        // The browser took the text size: without it every case below would be the 16 px one again.
        assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).fontSize), `${fontSize}px`);
        const faults = [];
        for (const height of HEIGHTS) {
          for (const width of WIDTHS) {
            await page.setViewportSize({ width, height });
            for (const help of [false, true]) {
              await page.evaluate((show) => document.getElementById('hint').classList.toggle('hidden', !show), help);
              const fit = await page.evaluate(overlayFit);
              const victory = fit.parts.find((p) => p.name === 'VICTORY').box;
              if (Math.abs((victory[0] + victory[2]) / 2 - width / 2) > 0.5) fit.faults.push('VICTORY off centre');
              for (const fault of fit.faults) faults.push(`${width}×${height}${help ? ' (help shown)' : ''}: ${fault}`);
            }
            if (SHOT_SIZES.includes(`${width}x${height}`)) {
              await page.screenshot({ path: join(SHOTS, `overlay-fit-${fontSize}px-${width}x${height}.png`) });
            }
          }
        }
        assert.deepEqual(faults, []);
      });
    });
  }
});
