// axe-core's checks (WCAG 2.0, 2.1 and 2.2 A and AA, and its best practices) over the overlay in each
// state a user reaches: at rest, with the help, the result card, the swan menu and the console open, in
// a wide and a narrow window. They cannot see what the keyboard journeys check (a canvas's keys, focus
// kept in a dialog); they catch a name, role or contrast missed on the way.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, it } from 'node:test';
import { pagePerTest, stepFrames, useBrowser } from './harness.mjs';

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'];
/**
 * Two rules find the overlay's design, not a fault: the page may not be zoomed by the user (its viewport
 * says so; the 3D view has its own zoom), and the QUALITY chip floats over the view outside any landmark
 * (best practice only; its buttons are in a group named "QUALITY").
 */
const DESIGNED = { 'meta-viewport': { enabled: false }, region: { enabled: false } };

/** axe's violations on the page as it stands: each rule with the elements it found. */
async function violations(page) {
  // Evaluated, not added as a script element: the page's content policy rightly refuses inline scripts.
  await page.evaluate(AXE);
  return page.evaluate(
    ([tags, rules]) =>
      window.axe
        .run(document, { runOnly: { type: 'tag', values: tags }, rules })
        .then((r) => r.violations.map((v) => ({ id: v.id, nodes: v.nodes.map((n) => n.target.join(' ')) }))),
    [TAGS, DESIGNED],
  );
}

const STATES = [
  { name: 'at rest', open: async () => {} },
  { name: 'with the help shown', open: (page) => page.click('#infoBtn') },
  { name: 'with the result card open', open: (page) => page.click('#victoryBtn') },
  {
    name: 'with the swan menu open',
    open: (page) => page.evaluate(() => document.getElementById('swanMenu').classList.remove('hidden')),
  },
  { name: 'with the console open', open: (page) => page.evaluate(() => window.soakwellTest.app.hud.openConsole()) },
];

describe('axe-core', () => {
  const browser = useBrowser();
  for (const size of [
    { width: 1280, height: 800 },
    { width: 360, height: 640 },
  ]) {
    describe(`${size.width} × ${size.height}`, () => {
      let page;
      pagePerTest(browser, size, async (opened) => {
        ({ page } = opened);
        await stepFrames(page, 1, 0.05);
      });
      for (const state of STATES) {
        it(`finds nothing ${state.name}`, async () => {
          await state.open(page);
          // The card's and the help's own animations over, so that colours are read as they stay.
          await page.evaluate(() =>
            Promise.all(document.getAnimations().filter((a) => a.effect.getComputedTiming().iterations !== Infinity).map((a) => a.finished)),
          );
          assert.deepEqual(await violations(page), []);
        });
      }
    });
  }
});
