// The QUALITY chip pressed with the real mouse, on WebKitGTK in the real shell and on Chromium: each level's quality
// line, its mark on the chip and its stored value. A level kept across a restart is not a journey here:
// WebKitGTK gives a view controlled by automation its ephemeral automation network session, whatever
// session the shell builds it with, so nothing stored under the driver reaches the storage folder and a
// driven start never reads it; tests/shell/window_test.sh (quality_restart, level_kept) checks it with
// the product as users start it.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  ENGINES,
  ENGINE_NAMES,
  QUALITY_PREFIX,
  elementCentre,
  regionStats,
  screenshot,
  stepFrames,
  useShell,
  worldScreenPoint,
} from './harness.mjs';

const STEP = 0.05;
const KEY = 'soakwell.quality';
/** Each level pressed, its profile; LOW last but one, so that UHIGH comes after a profile change. */
const LEVELS = [
  { level: 'high', profile: 0 },
  { level: 'low', profile: 3 },
  { level: 'medium', profile: 2 },
  { level: 'uhigh', profile: 0 },
];
const MIRROR_CENTRE = [0, 1.1, -6.4];
const MIRROR_HALF = [2.07, 1.0125];
/** The metal panel reads some 32 in mean and 4 in spread; the live reflection about 60 and 22. */
const DARK_GLASS = { mean: 45, deviation: 10 };

function qualityView(shell) {
  return shell.evaluate((key) => {
    const { quality, mirrorWall } = window.soakwellTest.app;
    return {
      userLevel: quality.userLevel,
      activeProfile: quality.activeProfile,
      stored: localStorage.getItem(key),
      realMirror: mirrorWall.group.children.find((c) => c.isReflector).visible,
      marked: [...document.querySelectorAll('#qualityChip button.on')].map((b) => b.dataset.q),
    };
  }, KEY);
}

/** The mirror's glass on screen, inset from its frame. */
async function mirrorRegion(shell) {
  const [cx, cy, z] = MIRROR_CENTRE;
  const [hx, hy] = MIRROR_HALF;
  const topLeft = await worldScreenPoint(shell, [cx - hx, cy + hy, z]);
  const bottomRight = await worldScreenPoint(shell, [cx + hx, cy - hy, z]);
  return {
    x: topLeft.x + 12,
    y: Math.max(0, topLeft.y) + 12,
    width: bottomRight.x - topLeft.x - 24,
    height: bottomRight.y - Math.max(0, topLeft.y) - 24,
  };
}

/** A real press on the chip's button for `level`; resolves with the quality line it wrote. */
async function pressLevel(shell, level) {
  const from = await shell.consoleCount();
  const button = await elementCentre(shell, `#qualityChip [data-q="${level}"]`);
  await shell.mouse.click(button.x, button.y);
  await stepFrames(shell, 1, STEP);
  return shell.lineAfter(from, QUALITY_PREFIX);
}

function chipJourneys(engine) {
  const shell = useShell('quality', { engine });

  it('applies each of the four levels pressed on the chip: its quality line, its mark, its stored value', async () => {
    // The line each profile logs, from the product's own table.
    const PROFILE_LINES = await shell.evaluate(() => window.soakwellTest.tables.qualityLines);
    for (const { level, profile } of LEVELS) {
      const line = await pressLevel(shell, level);
      assert.equal(line, PROFILE_LINES[profile], `${level}: ${line}`);
      const view = await qualityView(shell);
      assert.deepEqual(
        view,
        { userLevel: level, activeProfile: profile, stored: level, realMirror: level === 'uhigh', marked: [level] },
        level,
      );
    }
    // At UHIGH the mirror shows the room; at HIGH its metal panel is dark and flat.
    const region = await mirrorRegion(shell);
    const reflection = await regionStats(await screenshot(shell, 'quality-uhigh'), region);
    assert.equal(await pressLevel(shell, 'high'), PROFILE_LINES[0]);
    const panel = await regionStats(await screenshot(shell, 'quality-high'), region);
    const detail = JSON.stringify({ region, reflection, panel });
    assert.ok(panel.mean < DARK_GLASS.mean && panel.deviation < DARK_GLASS.deviation, `panel: ${detail}`);
    assert.ok(reflection.mean > DARK_GLASS.mean && reflection.deviation > DARK_GLASS.deviation, `reflection: ${detail}`);
  });
}

for (const engine of ENGINES) describe(`the QUALITY chip on ${ENGINE_NAMES[engine]}`, () => chipJourneys(engine));
