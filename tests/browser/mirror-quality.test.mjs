// Quality levels chosen on the chip or cycled by pressing the mirror, the towel stacks that fold into
// swans, the real mirror at the finest level and the night dome that fades in when zoomed far out.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, before, describe, it } from 'node:test';
import { drawnView, objectScreenPoint, openApp, openBrowser, pictureDifference, pictureStats, screenPoint, stepFrames, useBrowser, waitForOrbShaders } from './harness.mjs';

const SHOTS = process.env.SOAKWELL_SHOTS ?? join(tmpdir(), 'soakwell-shots');
const KEY = 'soakwell.quality';
/**
 * Every tick is a processed frame under any profile's frame cap (the lowest is 24 per second). A page
 * steps fewer than 40 such frames, so the frame-rate watch never closes a 2 s window and lowers nothing.
 */
const STEP = 0.05;
const MIRROR_CENTRE = [0, 1.1, -6.4];
const MIRROR_HALF = [2.07, 1.0125];
const LOG_PREFIX = '[SOAKWELL] quality level ';
/** A spot on the floor before the left of the glass, off the tub, whose mirror image the camera sees in the glass; the bench's shadow falls away from the right. */
const BENCH_BEFORE_GLASS = [-1.1, -5.2];
/** Around the bench's mirror image on screen, CSS pixels (one per canvas pixel at UHIGH and HIGH here). */
const REFLECTION_BOX = { width: 80, height: 40 };
/** Share of that box the bench's arrival changes at UHIGH: some 0.4 of it here. */
const REFLECTION_SHOWN = 0.15;
/** The metal panel's picture at HIGH is some 32 in mean and 4 in spread; the reflection's 60 and 22. */
const DARK_GLASS = { mean: 45, deviation: 10 };

/** The line the page logs when it applies profile `n`, from the product's own table. */
function profileLine(page, n) {
  return page.evaluate((profile) => window.soakwellTest.tables.qualityLines[profile], n);
}

/** Resolves with the next quality log line; call before the action that writes it. */
function nextQualityLine(page) {
  return page
    .waitForEvent('console', {
      predicate: (m) => m.type() === 'info' && m.text().startsWith(LOG_PREFIX),
      timeout: 60_000,
    })
    .then((m) => m.text());
}

function markedLevels(page) {
  return page.locator('#qualityChip button.on').evaluateAll((buttons) => buttons.map((b) => b.dataset.q));
}

function qualityView(page) {
  return page.evaluate((key) => {
    const { quality, mirrorWall } = window.soakwellTest.app;
    const real = mirrorWall.group.children.find((c) => c.isReflector);
    return {
      userLevel: quality.userLevel,
      activeProfile: quality.activeProfile,
      stored: localStorage.getItem(key),
      realMirror: real.visible,
    };
  }, KEY);
}

/** The mirror's rectangle on screen, from the projections of its corners. */
async function mirrorRegion(page) {
  const [cx, cy, z] = MIRROR_CENTRE;
  const [hx, hy] = MIRROR_HALF;
  const corners = [];
  for (const [sx, sy] of [[-1, -1], [1, -1], [-1, 1], [1, 1]]) {
    corners.push(await screenPoint(page, [cx + sx * hx, cy + sy * hy, z]));
  }
  // Inset, so that the frame and the perspective's slant stay out of the statistics.
  const left = Math.max(...corners.filter((_, i) => i % 2 === 0).map((p) => p.x)) + 12;
  const right = Math.min(...corners.filter((_, i) => i % 2 === 1).map((p) => p.x)) - 12;
  const top = Math.max(corners[2].y, corners[3].y) + 12;
  const bottom = Math.min(corners[0].y, corners[1].y) - 12;
  return { x: left, y: Math.max(0, top), width: right - left, height: bottom - Math.max(0, top) };
}

describe('quality levels and the mirror wall', () => {
  const browser = useBrowser();
  before(() => {
    mkdirSync(SHOTS, { recursive: true });
  });

  describe('with no stored level', () => {
    let page;
    let errors;
    let consoleErrors;
    /** A browser of the test's own, for a clock that no other page may share. */
    let ownBrowser;
    /** Each test's own page: levels, stored values, folded towels and the camera all change under them. */
    async function openFresh(options = {}, into = browser) {
      ({ page, errors, consoleErrors } = await openApp(into, options));
      await page.evaluate(() => window.soakwellTest.setRandom(() => 0.5));
      // One drawn frame places the camera, so that presses on the 3D view pick what is shown.
      await stepFrames(page, 1, STEP);
    }
    afterEach(async () => {
      const seen = page ? [...errors, ...consoleErrors] : [];
      await page?.close();
      page = undefined;
      await ownBrowser?.close();
      ownBrowser = undefined;
      assert.deepEqual(seen, []);
    });

    it('a press on the mirror cycles medium to high and shows the tag, while the chip keeps marking MEDIUM', async () => {
      // The tag hides on a page timer: the page runs on a fake clock, stopped once it has started.
      ownBrowser = await openBrowser();
      await openFresh({ clock: true }, ownBrowser);
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
      assert.deepEqual(await qualityView(page), { userLevel: 'medium', activeProfile: 2, stored: null, realMirror: false });
      assert.deepEqual(await markedLevels(page), ['medium']);
      const mirror = await screenPoint(page, MIRROR_CENTRE);
      const logged = nextQualityLine(page);
      await page.mouse.click(mirror.x, mirror.y);
      assert.equal(await logged, await profileLine(page, 0));
      assert.deepEqual(await qualityView(page), { userLevel: 'high', activeProfile: 0, stored: 'high', realMirror: false });
      assert.deepEqual(await markedLevels(page), ['medium']);
      const tag = page.locator('#modeTag');
      assert.equal(await tag.isVisible(), true);
      assert.equal(await tag.textContent(), 'HIGH');
      const box = await tag.boundingBox();
      assert.ok(Math.abs(box.x + box.width / 2 - 640) <= 0.5 && Math.abs(box.y - 18) <= 0.5, `tag at ${JSON.stringify(box)}`);
      // Shown for 1800 ms of the page's time after the press, and not a millisecond longer.
      await page.clock.runFor(1799);
      assert.equal(await tag.isVisible(), true, 'still shown 1799 ms after the press');
      await page.clock.runFor(1);
      assert.equal(await tag.isVisible(), false, 'hidden 1800 ms after the press');
    });

    it('a press on a folded towel stack opens the swan menu at the pointer and "Make a swan" folds that stack', async () => {
      await openFresh();
      for (const index of [0, 1, 2]) {
        const at = await objectScreenPoint(page, `mirrorWall.towelStacks.${index}.mesh`);
        await page.mouse.click(at.x, at.y);
        const menu = page.locator('#swanMenu');
        assert.equal(await menu.isVisible(), true, `menu for stack ${index}`);
        const box = await menu.boundingBox();
        assert.ok(Math.abs(box.x - (at.x + 8)) <= 0.5 && Math.abs(box.y - (at.y - 10)) <= 0.5, `menu at ${JSON.stringify(box)} for a press at ${JSON.stringify(at)}`);
        assert.equal(await page.evaluate(() => window.soakwellTest.app.router.pendingTowel), index);
        await page.click('#swanMake');
        assert.equal(await menu.isVisible(), false);
        const done = await page.evaluate(() => window.soakwellTest.app.mirrorWall.towelStacks.map((s) => s.done));
        assert.deepEqual(done, [0, 1, 2].map((i) => i <= index), `stacks folded after stack ${index}`);
        assert.equal(await page.evaluate(() => window.soakwellTest.app.router.pendingTowel), -1);
      }
      // No press on a stack changed the level.
      assert.deepEqual(await qualityView(page), { userLevel: 'medium', activeProfile: 2, stored: null, realMirror: false });
    });

    /** Presses UHIGH on the chip and draws a frame; returns the log line it wrote and the mirror's picture statistics. */
    async function chooseUhigh(shotName) {
      const logged = nextQualityLine(page);
      await page.click('#qualityChip [data-q="uhigh"]');
      const line = await logged;
      await stepFrames(page, 1, STEP);
      const shot = await page.screenshot({ path: join(SHOTS, shotName) });
      return { line, reflection: await pictureStats(browser, shot, await mirrorRegion(page)) };
    }

    it('UHIGH on the chip stores "uhigh", logs profile 0 and shows the live reflection', async () => {
      await openFresh();
      // HIGH draws with the same profile: only the glass may differ between the two pictures.
      await page.click('#qualityChip [data-q="high"]');
      await stepFrames(page, 1, STEP);
      const highShot = await page.screenshot({ path: join(SHOTS, 'quality-high-mirror.png') });
      const panel = await pictureStats(browser, highShot, await mirrorRegion(page));
      const { line, reflection } = await chooseUhigh('quality-uhigh-mirror.png');
      assert.equal(line, await profileLine(page, 0));
      assert.deepEqual(await qualityView(page), { userLevel: 'uhigh', activeProfile: 0, stored: 'uhigh', realMirror: true });
      assert.deepEqual(await markedLevels(page), ['uhigh']);
      // At HIGH the glass is the dark, near-even metal panel; at UHIGH it shows the lit room, brighter
      // and full of detail. A reflection drawn black, or HIGH showing the reflection, fails here.
      const seen = `glass at high ${JSON.stringify(panel)}, at uhigh ${JSON.stringify(reflection)}`;
      assert.ok(panel.mean < DARK_GLASS.mean && panel.deviation < DARK_GLASS.deviation, seen);
      assert.ok(reflection.mean > panel.mean + 15 && reflection.deviation > panel.deviation + 10, seen);
    });

    /**
     * Moves the first bench to (x, z) as a drop there would, and returns its centre in the world. The
     * bench lights nothing and the metal panel takes no shadow, so only a reflection can show the move.
     */
    function moveBench(page, [x, z]) {
      return page.evaluate(([bx, bz]) => {
        const { placer, room } = window.soakwellTest.app;
        placer.placeItemAt(0, bx, bz);
        const bench = room.benches[0];
        bench.updateWorldMatrix(true, false);
        return bench.getWorldPosition(bench.position.clone()).toArray();
      }, [x, z]);
    }

    /**
     * The glass before and after the bench moves between two spots, drawn without time passing
     * (raw delta 0: water, bubbles, steam and flames hold still), as canvas pixels; with a box around
     * where the bench's reflection stands after the move, and the same box mirrored across the glass.
     */
    async function glassAcrossBenchMove(from, to) {
      await moveBench(page, from);
      await stepFrames(page, 1, STEP);
      const before = await drawnView(page, 0);
      const centre = await moveBench(page, to);
      const after = await drawnView(page, 0);
      // Where a mirror in the plane z = MIRROR_CENTRE[2] shows a point: where the camera sees its image behind the glass.
      const image = await screenPoint(page, [centre[0], centre[1], 2 * MIRROR_CENTRE[2] - centre[2]]);
      const middle = await screenPoint(page, MIRROR_CENTRE);
      const glass = await mirrorRegion(page);
      const box = (cx, cy) => ({ x: cx - REFLECTION_BOX.width / 2, y: cy - REFLECTION_BOX.height / 2, ...REFLECTION_BOX });
      return {
        glass: await pictureDifference(browser, before, after, { region: glass }),
        atImage: await pictureDifference(browser, before, after, { region: box(image.x, image.y) }),
        across: await pictureDifference(browser, before, after, { region: box(2 * middle.x - image.x, image.y) }),
        image,
        glassRegion: glass,
      };
    }

    it('at uhigh the glass shows a bench moved in front of it where a mirror shows it; at high the panel stays as it was', async (t) => {
      await openFresh();
      const home = await page.evaluate(() => window.soakwellTest.app.room.benches[0].position.toArray());
      await page.click('#qualityChip [data-q="uhigh"]');
      const live = await glassAcrossBenchMove([home[0], home[2]], BENCH_BEFORE_GLASS);
      t.diagnostic(`uhigh: ${JSON.stringify(live)}`);
      await page.click('#qualityChip [data-q="high"]');
      const panel = await glassAcrossBenchMove(BENCH_BEFORE_GLASS, [home[0], home[2]]);
      t.diagnostic(`high: ${JSON.stringify(panel)}`);

      // The reflection follows the room: the bench appears where its mirror image stands, and the
      // glass across from it stays as it was. A reflection drawn once, a still picture, or one drawn
      // from the camera itself instead of its mirror image shows nothing there.
      assert.ok(live.atImage.changedShare > REFLECTION_SHOWN, `at the bench's mirror image ${JSON.stringify(live.atImage)}`);
      assert.ok(live.across.changedShare < REFLECTION_SHOWN / 10, `across the glass ${JSON.stringify(live.across)}`);
      // The panel shows only the environment map: the same bench move leaves it as it was.
      assert.ok(panel.glass.changedShare < 0.002 && panel.glass.meanDelta < 0.2, `the panel ${JSON.stringify(panel.glass)}`);
    });

    it('at uhigh, zooming far out fades the night dome in; it hides again without rebuilding the shaders of the lit scene', async () => {
      await openFresh();
      await page.click('#qualityChip [data-q="uhigh"]');
      await stepFrames(page, 1, STEP);
      // The lit shaders with the orbs' lights are built in idle moments after that frame.
      await waitForOrbShaders(page);
      const dome = () =>
        page.evaluate(() => {
          const { nightDome, stage } = window.soakwellTest.app;
          return {
            fade: nightDome.fade,
            shown: nightDome.group.visible,
            lit: nightDome.orbLights.map((l) => l.intensity),
            programs: stage.renderer.info.programs.length,
          };
        });
      const start = await dome();
      assert.equal(start.fade, 0);
      assert.equal(start.shown, false);

      await page.evaluate(() => window.soakwellTest.app.cameraRig.setTargetZoom(1.5));
      // The fade target follows the eased zoom of the frame before: the dome shows from the third frame.
      await stepFrames(page, 4, STEP);
      const shown = await dome();
      assert.ok(shown.fade > 0.2, `fade ${shown.fade}`);
      assert.equal(shown.shown, true);
      assert.ok(shown.lit.every((v) => v > 0), `orb lights ${shown.lit}`);
      // Nothing compiles when it first shows: the dome's own shaders were built by its transparent
      // start-up draw, and the lit materials' programs with the orbs' lights were built ahead.
      assert.equal(shown.programs, start.programs);
      await page.screenshot({ path: join(SHOTS, 'quality-uhigh-dome.png') });

      // HIGH takes the fade target to 0 at once. The real fade-out takes some 35 frames, too many to
      // draw here, so the fade jumps to just under the threshold below which the dome is hidden.
      await page.click('#qualityChip [data-q="high"]');
      await page.evaluate(() => {
        window.soakwellTest.app.nightDome.fade = 0.0049;
      });
      await stepFrames(page, 1, STEP);
      const hidden = await dome();
      assert.equal(hidden.shown, false);
      assert.ok(hidden.fade < 0.005, `fade ${hidden.fade}`);
      assert.equal(hidden.programs, shown.programs);
    });

    it('LOW on the chip logs profile 3 and puts the metal panel back in place of the reflection', async () => {
      await openFresh();
      const { reflection } = await chooseUhigh('quality-uhigh-before-low.png');
      const logged = nextQualityLine(page);
      await page.click('#qualityChip [data-q="low"]');
      assert.equal(await logged, await profileLine(page, 3));
      assert.deepEqual(await qualityView(page), { userLevel: 'low', activeProfile: 3, stored: 'low', realMirror: false });
      assert.deepEqual(await markedLevels(page), ['low']);
      await stepFrames(page, 1, STEP);
      const shot = await page.screenshot({ path: join(SHOTS, 'quality-low.png') });
      const panel = await pictureStats(browser, shot, await mirrorRegion(page));
      // The plain panel is a near-even dark plate; the reflection showed the lit room.
      assert.ok(
        reflection.deviation > panel.deviation + 5 && reflection.mean > panel.mean + 5,
        `mirror at uhigh ${JSON.stringify(reflection)}, at low ${JSON.stringify(panel)}`,
      );
    });
  });

  describe('with LOW stored', () => {
    it('UHIGH after a start at LOW: the night dome still builds no shader when it first shows', async () => {
      const { page, errors, consoleErrors } = await openApp(browser, { storage: { [KEY]: 'low' } });
      const programs = () => page.evaluate(() => window.soakwellTest.info().programs);
      // The first frames draw straight to the canvas without shadows: nothing of those shaders fits UHIGH.
      await stepFrames(page, 1, STEP);
      await page.click('#qualityChip [data-q="uhigh"]');
      await stepFrames(page, 1, STEP);
      await waitForOrbShaders(page);
      const before = await programs();

      await page.evaluate(() => window.soakwellTest.app.cameraRig.setTargetZoom(1.5));
      await stepFrames(page, 4, STEP);
      assert.equal(await page.evaluate(() => window.soakwellTest.app.nightDome.group.visible), true);
      assert.equal(await programs(), before);
      assert.deepEqual([...errors, ...consoleErrors], []);
      await page.close();
    });
  });

  describe('with a foreign stored value', () => {
    it('starts at medium, leaves every chip button unmarked and keeps the stored text until a chip press', async () => {
      const { page, errors, consoleErrors } = await openApp(browser, {
        storage: { [KEY]: 'bogus' },
        init: () => {
          // Start-up writes its line before the test can listen; keep a copy.
          window.qualityLines = [];
          const info = console.info.bind(console);
          console.info = (...args) => {
            window.qualityLines.push(args.join(' '));
            info(...args);
          };
        },
      });
      assert.deepEqual(await qualityView(page), { userLevel: 'medium', activeProfile: 2, stored: 'bogus', realMirror: false });
      assert.deepEqual(await markedLevels(page), []);
      assert.deepEqual(
        await page.evaluate(() => window.qualityLines),
        [await profileLine(page, 2)],
      );
      // Only a choice on the chip replaces the foreign text.
      await page.click('#qualityChip [data-q="medium"]');
      assert.deepEqual(await markedLevels(page), ['medium']);
      assert.equal((await qualityView(page)).stored, 'medium');
      assert.deepEqual([...errors, ...consoleErrors], []);
      await page.close();
    });
  });
});
