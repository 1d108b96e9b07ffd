import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { pagePerTest, stepFrames, useBrowser } from './harness.mjs';

// Nothing here draws more than the start-up frames, so the window stays small.
const VIEW = { width: 480, height: 300 };
const AMBIENCE_SECONDS = 24;

describe('sound', () => {
  const browser = useBrowser();
  /** Each test's own page: its errors fail the test that caused them. */
  let page;
  pagePerTest(browser, VIEW, (opened) => ({ page } = opened));

  it('serves an ambience recording that decodes to 24 s of mono sound, at the live rate and at its own', async () => {
    const decoded = await page.evaluate(async () => {
      const response = await fetch('audio/jacuzzi-ambience.mp3');
      const bytes = await response.arrayBuffer();
      const contexts = [
        { name: 'live', ctx: new AudioContext() },
        { name: 'own rate', ctx: new OfflineAudioContext(1, 1, 32000) },
      ];
      const results = [];
      for (const { name, ctx } of contexts) {
        // Decoding detaches the bytes it is given.
        const buffer = await ctx.decodeAudioData(bytes.slice(0));
        const data = buffer.getChannelData(0);
        let sumSq = 0;
        let peak = 0;
        // The quietest second tells a recording with a silent stretch from a whole one.
        let quietestSecond = Infinity;
        const second = Math.round(buffer.sampleRate);
        for (let start = 0; start + second <= data.length; start += second) {
          let s = 0;
          for (let i = start; i < start + second; i++) s += data[i] * data[i];
          quietestSecond = Math.min(quietestSecond, Math.sqrt(s / second));
          sumSq += s;
        }
        for (const v of data) peak = Math.max(peak, Math.abs(v));
        results.push({
          name,
          rate: buffer.sampleRate,
          length: buffer.length,
          channels: buffer.numberOfChannels,
          rms: Math.sqrt(sumSq / data.length),
          peak,
          quietestSecond,
        });
        if (ctx.close) await ctx.close();
      }
      return { ok: response.ok, type: response.headers.get('content-type'), size: bytes.byteLength, results };
    });
    assert.equal(decoded.ok, true);
    assert.match(decoded.type, /^audio\/mpeg/);
    assert.equal(decoded.size, 192_716);
    for (const r of decoded.results) {
      const detail = JSON.stringify(r);
      // Encoder delay and padding are trimmed: exactly 24 s, give or take a resampling edge.
      assert.ok(Math.abs(r.length - AMBIENCE_SECONDS * r.rate) <= 2, detail);
      assert.equal(r.channels, 1, detail);
      assert.ok(r.rms > 0.005 && r.peak > 0.05 && r.peak <= 1, detail);
      assert.ok(r.quietestSecond > 0.001, `a silent second in ${detail}`);
    }
    assert.equal(decoded.results[1].length, 768_000);
  });

  it('renders the fanfare: the arpeggio from its first note, the chord, then silence from 1.73 s', async () => {
    const rate = 44100;
    const render = await page.evaluate(async (sampleRate) => {
      const SoundEngine = window.soakwellTest.app.sound.constructor;
      const offline = new OfflineAudioContext(1, Math.round(2.2 * sampleRate), sampleRate);
      // The ambience download never completes, so the fanfare is all there is to hear.
      const engine = new SoundEngine({ createContext: () => offline, fetch: () => new Promise(() => {}) });
      engine.resume();
      engine.fanfare();
      const data = (await offline.startRendering()).getChannelData(0);
      const at = (t) => Math.round(t * sampleRate);
      const peakIn = (t0, t1) => {
        let p = 0;
        for (let i = at(t0); i < at(t1); i++) p = Math.max(p, Math.abs(data[i]));
        return p;
      };
      // Zero crossings between 0.05 s and 0.15 s, where only the first arpeggio note sounds.
      let crossings = 0;
      for (let i = at(0.05) + 1; i < at(0.15); i++) if (data[i - 1] < 0 !== data[i] < 0) crossings++;
      const windows = [];
      for (let t = 0.03; t < 1.6; t += 0.1) windows.push({ t: Number(t.toFixed(2)), peak: peakIn(t, t + 0.1) });
      return {
        beforeFirstNote: peakIn(0, 0.019),
        loudest: peakIn(0, 1.7),
        crossings,
        windows,
        afterEnd: peakIn(1.731, 2.2),
      };
    }, rate);
    const detail = JSON.stringify(render);
    assert.equal(render.beforeFirstNote, 0, detail);
    // 523.25 Hz for 0.1 s: about 105 crossings.
    assert.ok(Math.abs(render.crossings - 2 * 523.25 * 0.1) <= 3, detail);
    // Envelope peaks of 0.16 per note through the master gain of 0.5, a few notes overlapping.
    assert.ok(render.loudest > 0.05 && render.loudest < 0.5, detail);
    for (const w of render.windows) assert.ok(w.peak > 1e-4, `silent around ${w.t} s: ${detail}`);
    assert.equal(render.afterEnd, 0, detail);
  });

  it('opens the output at the first press on the view and starts the ambience loop from the served recording', async () => {
    const untouched = await page.evaluate(() => {
      const { sound } = window.soakwellTest.app;
      return { ctx: sound.ctx !== null, loading: sound.ambienceLoading, gain: sound.ambienceGain !== null };
    });
    assert.deepEqual(untouched, { ctx: false, loading: false, gain: false });

    // The view shows, and takes presses, from its first drawn frame on.
    await stepFrames(page, 1);
    // A corner of the window, where the press orbits the camera.
    await page.mouse.click(VIEW.width - 10, VIEW.height * 0.55);
    await page.waitForFunction(() => window.soakwellTest.app.sound.ambienceGain !== null, null, { timeout: 60_000 });
    const playing = await page.evaluate(() => {
      const { sound } = window.soakwellTest.app;
      return {
        duration: sound.ambienceBuffer.duration,
        channels: sound.ambienceBuffer.numberOfChannels,
        loading: sound.ambienceLoading,
        startGain: sound.ambienceGain.gain.value,
        master: sound.master.gain.value,
      };
    });
    const detail = JSON.stringify(playing);
    assert.ok(Math.abs(playing.duration - AMBIENCE_SECONDS) < 1e-3, detail);
    assert.equal(playing.channels, 1, detail);
    assert.equal(playing.loading, false, detail);
    assert.ok(Math.abs(playing.startGain - 0.12) < 1e-6, detail);
    assert.equal(playing.master, 0.5, detail);
  });
});
