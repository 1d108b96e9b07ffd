// Draws the test build in headless Chromium and saves a screenshot:
//   node scripts/screenshot.mjs out.png [width height frames [state-json]]
// The README's picture is made this way.
import { writeFileSync } from 'node:fs';
import { openBrowser, openApp, stepFrames } from '../tests/browser/harness.mjs';

const [out = 'screenshot.png', width = '1280', height = '800', frames = '40', stateJson = '{}'] = process.argv.slice(2);
const browser = await openBrowser();
try {
  const { page, errors } = await openApp(browser, { width: Number(width), height: Number(height) });
  await page.evaluate((fields) => Object.assign(window.soakwellTest.state, fields), JSON.parse(stateJson));
  // Steps of 0.05 s are drawn under every level's frame cap and leave the frame-rate watch unjudged.
  await stepFrames(page, Number(frames), 0.05);
  writeFileSync(out, await page.screenshot());
  if (errors.length) console.error(errors.join('\n'));
  console.log(`wrote ${out}`);
} finally {
  await browser.close();
}
