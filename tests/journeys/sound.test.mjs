// What the user hears, on WebKitGTK in the real shell and on Chromium: each engine plays into a sound
// server of its own, whose output is recorded from the first moment and measured here. The levels are
// predicted from the sound's own design: the loop's gain g = 0.05 + 0.4 · min(1, r + 0.25 · jets) with
// r = bubbles · (0.55 + 0.45 · jets), through the master's 0.5, times the recording's own level.
import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';
import { ENGINES, ENGINE_NAMES, elementCentre, objectScreenPoint, stepFrames, until, useShell } from './harness.mjs';
import { onsets, peak, rms, samplesIn, secondsOf, toneAmplitude } from '../support/sound.mjs';
import { delay } from '../support/wait.mjs';

const STEP = 0.05;
const MASTER = 0.5;
/** The room's floor at the lower left, clear of the rig and the overlay: a press there only orbits. */
const EMPTY_FLOOR = { x: 150, y: 650 };
/** Samples the engines and the sound server keep queued: what was played before a change still comes out for this long. */
const LATENCY = 0.6;
/** Long enough for the loop's gain to reach its target (time constant 0.5 s: within 0.25 %) and the queue to drain. */
const SETTLE = 3.5;
/** A level is measured over this long; the loop's 3 s stretches lie within a few per cent of its mean (measured in the page). */
const LEVEL_WINDOW = 3;
/** Any 73 s of a 24 s loop hold three of its seams, wherever the loop stood when they began. */
const SEAMS_SPAN = 73;
/** A dip: 10 ms below this share of the loop's mean. The recording's own quietest 10 ms are at 46 % of it. */
const DIP_SHARE = 0.25;
const DIP_WINDOW = 0.01;
/** A dropout: this long of exact zeros in a row. */
const DROPOUT = 0.002;
/** The fanfare's notes (C5, E5, G5, C6), their spacing and the chord's start, from its first note. */
const ARPEGGIO = [523.25, 659.25, 783.99, 1046.5];
const ARPEGGIO_SPACING = 0.14;
const CHORD = [659.25, 783.99, 1046.5];
const CHORD_DELAY = 0.56;
/** The chord's envelope: up to 0.1 at 0.04 s, then down to 0.0001 at 1.1 s, exponentially. */
const chordAmplitude = (t) => MASTER * 0.1 * (0.0001 / 0.1) ** ((t - 0.04) / (1.1 - 0.04));
/** A click: a triangle at 880 Hz falling to 440 in 0.06 s, from 0.06; its first 10 ms read at 860 Hz. */
const CLICK_HZ = 860;
const CLICK_WINDOW = 0.01;
const CLICK_THRESHOLD = 0.008;
/** Steps apart by this long: a click lasts 0.1 s, and a busy machine's audio thread may bunch what came close. */
const CLICK_SPACING = 0.4;
/** The farthest a console drag goes from the knob's middle, inside the window. */
const CONSOLE_REACH = 60;

/** Where `seconds` of exact zeros in a row begin in the samples, or −1. */
function zeroRun(samples, seconds) {
  const need = samplesIn(seconds);
  let run = 0;
  for (let i = 0; i < samples.length; i++) {
    run = samples[i] === 0 ? run + 1 : 0;
    if (run === need) return i - need + 1;
  }
  return -1;
}

/** The quietest window of `seconds` in the samples: its RMS and where it starts. */
function quietestWindow(samples, seconds) {
  const size = samplesIn(seconds);
  let quietest = { level: Infinity, at: 0 };
  for (let at = 0; at + size <= samples.length; at += size) {
    const level = rms(samples, at, at + size);
    if (level < quietest.level) quietest = { level, at };
  }
  return quietest;
}

const gainFor = ({ bubbles, jets }) => 0.05 + 0.4 * Math.min(1, bubbles * (0.55 + 0.45 * jets) + 0.25 * jets);

const engineState = (shell) =>
  shell.evaluate(() => {
    const { sound, state } = window.soakwellTest.app;
    return {
      context: sound.ctx !== null,
      loading: sound.ambienceLoading,
      buffer: sound.ambienceBuffer !== null,
      playing: sound.ambienceGain !== null,
      loop: sound.ambienceLoop,
      muted: sound.muted,
      bubbles: state.bubbles,
      jets: state.jets,
      heat: state.heat,
      knobsTurned: state.knobsTurned,
    };
  });

/**
 * The loop as it plays, from the engine's decoded buffer and the part of it looped: its mean level
 * (RMS), and the quietest and loudest of its LEVEL_WINDOW stretches (circular) as shares of that mean.
 */
const loopReference = (shell) =>
  shell.evaluate((windowSeconds) => {
    const { ambienceBuffer: buffer, ambienceLoop: loop } = window.soakwellTest.app.sound;
    const data = buffer.getChannelData(0);
    const from = Math.round((loop?.start ?? 0) * buffer.sampleRate);
    const to = loop ? Math.round(loop.end * buffer.sampleRate) : data.length;
    const n = to - from;
    const sq = (i) => data[from + (i % n)] ** 2;
    let total = 0;
    for (let i = 0; i < n; i++) total += sq(i);
    const size = Math.round(windowSeconds * buffer.sampleRate);
    let sum = 0;
    for (let i = 0; i < size; i++) sum += sq(i);
    let low = Infinity;
    let high = 0;
    for (let i = 0; i < n; i++) {
      low = Math.min(low, sum);
      high = Math.max(high, sum);
      sum += sq(i + size) - sq(i);
    }
    const mean = Math.sqrt(total / n);
    return { mean, low: Math.sqrt(low / size) / mean, high: Math.sqrt(high / size) / mean };
  }, LEVEL_WINDOW);

/** The page's fetch answers the recording with bytes no decoder takes, until `restore`. */
const breakRecording = (shell) =>
  shell.evaluate(() => {
    const real = window.fetch;
    window.journeyRealFetch = real;
    window.fetch = (url, ...rest) =>
      String(url).endsWith('audio/jacuzzi-ambience.mp3')
        ? Promise.resolve(new Response(new Uint8Array(4096).fill(0x55), { headers: { 'content-type': 'audio/mpeg' } }))
        : real(url, ...rest);
  });
const restoreRecording = (shell) =>
  shell.evaluate(() => {
    if (window.journeyRealFetch) window.fetch = window.journeyRealFetch;
  });

function soundJourneys(engine) {
  const shell = useShell('sound', { engine, sound: true });
  let recording;
  before(async () => {
    recording = await shell.sound.record();
  });

  const now = () => recording.now();
  const hold = (seconds) => delay(seconds * 1000);
  /** The samples from `from` (a mark) on, less the first LATENCY s, to now. */
  const since = (from) => recording.samples(from + samplesIn(LATENCY));
  /** The level of the last LEVEL_WINDOW s, the loop's gain settled after a change a frame has taken in. */
  async function settledLevel() {
    await stepFrames(shell, 1, STEP);
    await hold(SETTLE);
    const from = now();
    await hold(LEVEL_WINDOW);
    return rms(recording.samples(from, from + samplesIn(LEVEL_WINDOW)));
  }
  /** A press on the view, which opens the output and (re)tries the recording; the loop playing after it unless `broken`. */
  async function pressView() {
    await shell.mouse.click(EMPTY_FLOOR.x, EMPTY_FLOOR.y);
  }
  async function ensureAmbience() {
    await restoreRecording(shell);
    if (!(await engineState(shell)).playing) await pressView();
    const state = await until(async () => {
      const s = await engineState(shell);
      return s.playing && !s.muted && s;
    }, 'the ambience loop to play');
    return state;
  }
  async function pointOf(kind, key) {
    const index = await shell.evaluate(([k, name]) => window.soakwellTest.app.rig[k].findIndex((c) => c.key === name), [kind, key]);
    // A stick's ball is its pivot's second child; a knob's group is centred on its body.
    return kind === 'joysticks' ? objectScreenPoint(shell, `rig.joysticks.${index}.pivot.children.1`) : objectScreenPoint(shell, `rig.knobs.${index}.mesh`);
  }
  /** Wheel notches over a knob, apart by more than a click lasts so that each is heard on its own. */
  async function wheelKnob(key, notches) {
    const at = await pointOf('knobs', key);
    for (let i = 0; i < Math.abs(notches); i++) {
      await shell.mouse.wheel(at.x, at.y, Math.sign(notches));
      await hold(CLICK_SPACING);
    }
  }
  /**
   * A console knob dragged `up` pixels (down when negative) in `moves` moves, as drags of at most
   * CONSOLE_REACH each: the console sits at the window's foot, and the X server gives the page no
   * move below the window. The console is opened on the left pod and closed after.
   */
  async function dragConsoleKnob(key, up, { moves = 4, pause = 0 } = {}) {
    const pod = await objectScreenPoint(shell, 'rig.pods.0', [0, 0.3, 0.37]);
    await shell.mouse.click(pod.x, pod.y);
    try {
      const knob = await elementCentre(shell, `.mc-knob[data-knob="${key}"]`);
      const drags = Math.ceil(Math.abs(up) / CONSOLE_REACH);
      for (let d = 0; d < drags; d++) {
        await shell.mouse.move(knob.x, knob.y);
        await shell.mouse.down();
        try {
          const each = Math.ceil(moves / drags);
          for (let i = 1; i <= each; i++) {
            await shell.mouse.move(knob.x, Math.round(knob.y - (up / drags) * (i / each)));
            await hold(pause);
          }
        } finally {
          await shell.mouse.up();
        }
      }
    } finally {
      const close = await elementCentre(shell, '#mcClose');
      await shell.mouse.click(close.x, close.y);
    }
  }
  async function dragStick(key, up) {
    const ball = await pointOf('joysticks', key);
    await shell.mouse.drag(ball, { x: ball.x, y: ball.y - up }, { steps: 4 });
  }

  it('is silent before the first press: every sample 0, nothing playing', async () => {
    const from = now();
    await hold(1.5);
    const state = await engineState(shell);
    assert.equal(state.context, false, JSON.stringify(state));
    assert.equal(await shell.sound.playbackStreams(), 0);
    const heard = recording.samples(from);
    assert.ok(secondsOf(heard.length) > 1, `${heard.length} samples recorded`);
    assert.equal(peak(heard), 0);
  });

  it('plays the synthesized bubbles while the recording cannot be decoded, and the recording at a later press', async () => {
    await breakRecording(shell);
    try {
      await pressView();
      await until(async () => {
        const s = await engineState(shell);
        return s.context && !s.loading && s;
      }, 'the failed load to end');
      const failed = await engineState(shell);
      assert.deepEqual([failed.buffer, failed.playing], [false, false], JSON.stringify(failed));
      // The output opened: one stream plays into the server from now on.
      await until(async () => (await shell.sound.playbackStreams()) > 0, 'a playback stream');
      assert.equal(await shell.sound.playbackStreams(), 1);
      // Frames at the frame clock's pace; the blips follow the start values' activity of 0.44.
      const from = now();
      for (let i = 0; i < 40; i++) {
        await stepFrames(shell, 1, STEP);
        await hold(STEP);
      }
      await hold(LATENCY);
      const heard = recording.samples(from);
      const blips = onsets(heard, { threshold: 0.002, quiet: 0.03 });
      // Between the blips no loop plays: long stretches where every sample is 0.
      let silent = 0;
      for (const v of heard) if (v === 0) silent++;
      const detail = `${blips.length} blips, ${(silent / heard.length).toFixed(2)} of the samples 0, peak ${peak(heard)}`;
      assert.ok(blips.length >= 3, detail);
      assert.ok(silent / heard.length > 0.3, detail);
      assert.ok(peak(heard) < 0.1, detail);
    } finally {
      await restoreRecording(shell);
    }
    await pressView();
    await until(async () => (await engineState(shell)).playing, 'the loop to start at the next press');
  });

  it('loops the ambience at the level of the start values with no dip across three seams', async (t) => {
    const state = await ensureAmbience();
    const reference = await loopReference(shell);
    const predicted = gainFor(state) * MASTER * reference.mean;
    await stepFrames(shell, 1, STEP);
    await hold(SETTLE);
    // A run of exact zeros, which the loop's content at this level never has (its quietest 10 ms are at
    // 46 % of its mean), is a dropout of the output on a busy machine (the server plays silence when a
    // client falls behind): the span is heard once more, and a dip then fails whatever its cause (a
    // seam comes back every 24 s).
    let heard;
    let quietest;
    for (let attempt = 1; attempt <= 2; attempt++) {
      const from = now();
      await hold(SEAMS_SPAN);
      heard = recording.samples(from, from + samplesIn(SEAMS_SPAN));
      quietest = quietestWindow(heard, DIP_WINDOW);
      const dropout = zeroRun(heard, DROPOUT);
      if (dropout < 0) break;
      t.diagnostic(`a dropout ${secondsOf(dropout).toFixed(3)} s in; heard again`);
    }
    const level = rms(heard);
    const detail = JSON.stringify({ state, reference, predicted, level, loop: state.loop });
    t.diagnostic(`level ${level.toFixed(5)} against ${predicted.toFixed(5)}; quietest 10 ms ${(quietest.level / predicted).toFixed(3)} of it; loop ${JSON.stringify(state.loop)}`);
    // Three whole loops and a second: the mean of the loop, within 2 %.
    assert.ok(Math.abs(level / predicted - 1) < 0.02, detail);
    assert.ok(
      quietest.level > DIP_SHARE * predicted,
      `a dip to ${(quietest.level / predicted).toFixed(3)} of the level ${secondsOf(quietest.at).toFixed(3)} s in: ${detail}`,
    );
  });

  it('follows JETS and BUBBLES: louder with the JETS stick up, quietest with both at 0', async (t) => {
    await ensureAmbience();
    const reference = await loopReference(shell);
    const steps = [
      { what: 'JETS up to 1', act: () => dragStick('jets', 200) },
      { what: 'BUBBLES down to 0', act: () => dragConsoleKnob('bubbles', -200) },
      { what: 'JETS down to 0', act: () => dragStick('jets', -200) },
    ];
    for (const { what, act } of steps) {
      await act();
      const level = await settledLevel();
      const state = await engineState(shell);
      const predicted = gainFor(state) * MASTER * reference.mean;
      const detail = JSON.stringify({ what, state, predicted, level, reference });
      t.diagnostic(`${what}: level ${level.toFixed(5)} against ${predicted.toFixed(5)}`);
      assert.ok(level > predicted * reference.low * 0.98 && level < predicted * reference.high * 1.02, detail);
    }
    const end = await engineState(shell);
    assert.deepEqual([end.bubbles, end.jets], [0, 0]);
  });

  it('plays the fanfare at VICTORY: C5, E5, G5, C6 0.14 s apart, then the chord', async (t) => {
    await ensureAmbience();
    const from = now();
    const button = await elementCentre(shell, '#victoryBtn');
    await shell.mouse.click(button.x, button.y);
    await hold(2.5);
    const heard = recording.samples(from);
    const keep = await elementCentre(shell, '#overlayBtn');
    await shell.mouse.click(keep.x, keep.y);

    // Each note's strength every 5 ms, over 30 ms; its onset the first time it passes half its peak.
    const size = samplesIn(0.03);
    const hop = samplesIn(0.005);
    const track = (hz) => {
      const values = [];
      for (let at = 0; at + size <= heard.length; at += hop) values.push(toneAmplitude(heard, hz, at, size));
      return values;
    };
    const onsetOf = (values) => {
      const top = Math.max(...values);
      return values.findIndex((v) => v > top / 2) * secondsOf(hop);
    };
    const notes = ARPEGGIO.map((hz) => onsetOf(track(hz)));
    const gaps = notes.slice(1).map((t, k) => t - notes[k]);
    const detail = JSON.stringify({ notes, gaps });
    t.diagnostic(`notes at ${notes.map((n) => n.toFixed(3)).join(', ')} s`);
    for (const gap of gaps) assert.ok(Math.abs(gap - ARPEGGIO_SPACING) < 0.03, detail);
    // Each note is the loudest of the four just after it starts.
    notes.forEach((t, k) => {
      const at = samplesIn(t + 0.03);
      const strengths = ARPEGGIO.map((hz) => toneAmplitude(heard, hz, at, size));
      assert.equal(strengths.indexOf(Math.max(...strengths)), k, `note ${k} at ${t}: ${JSON.stringify(strengths)} ${detail}`);
    });
    // The chord: its three notes together at the strength of its envelope, C5 gone.
    const chordAt = samplesIn(notes[0] + CHORD_DELAY + 0.1);
    const chordSize = samplesIn(0.2);
    const expected = chordAmplitude(0.2);
    const chord = CHORD.map((hz) => toneAmplitude(heard, hz, chordAt, chordSize));
    const c5 = toneAmplitude(heard, ARPEGGIO[0], chordAt, chordSize);
    const chordDetail = JSON.stringify({ chord, expected, c5, ...JSON.parse(detail) });
    for (const a of chord) assert.ok(a > expected * 0.7 && a < expected * 1.3, chordDetail);
    assert.ok(c5 < Math.min(...chord) / 5, chordDetail);
  });

  it('clicks once for every step of a console knob and every wheel step of a pod knob', async () => {
    await ensureAmbience();
    // A quiet loop under the clicks, set as a user would, if a journey before has not.
    const state = await engineState(shell);
    if (state.bubbles > 0) await dragConsoleKnob('bubbles', -200);
    if (state.jets > 0) await dragStick('jets', -200);
    await settledLevel();
    // A click's tone opens at 0.06 · 0.5 (its fundamental 0.024); the loop's noise at that pitch stays far below.
    const click = { seconds: CLICK_WINDOW, hz: CLICK_HZ, threshold: CLICK_THRESHOLD, quiet: 0.05 };
    const background = now();
    await hold(2);
    const quiet = recording.samples(background);
    let loudest = 0;
    for (let at = 0; at + samplesIn(CLICK_WINDOW) <= quiet.length; at += samplesIn(CLICK_WINDOW)) {
      loudest = Math.max(loudest, toneAmplitude(quiet, CLICK_HZ, at, samplesIn(CLICK_WINDOW)));
    }
    assert.ok(loudest < CLICK_THRESHOLD / 2, `the loop under the clicks reads ${loudest} at ${CLICK_HZ} Hz`);

    const count = async (act) => {
      const from = now();
      await act();
      await hold(2 * LATENCY);
      const heard = recording.samples(from);
      const starts = onsets(heard, click);
      const strengths = starts.map((at) => toneAmplitude(heard, CLICK_HZ, at, samplesIn(CLICK_WINDOW)).toFixed(4));
      return { clicks: starts.length, strengths };
    };

    // The console's HEAT knob dragged up 10 px at a time: a twentieth and a bit each, apart by more than a click lasts.
    const heatBefore = (await engineState(shell)).heat;
    const consoleClicks = await count(() => dragConsoleKnob('heat', 60, { moves: 6, pause: CLICK_SPACING }));
    const heatAfter = (await engineState(shell)).heat;
    const twentieths = Math.floor(heatAfter * 20) - Math.floor(heatBefore * 20);
    assert.equal(twentieths, 6, `HEAT ${heatBefore} → ${heatAfter}`);
    assert.equal(consoleClicks.clicks, twentieths, `HEAT ${heatBefore} → ${heatAfter}: ${consoleClicks.strengths}`);

    // The pod's HEAT knob, six notches down the wheel: each a step of 0.045, a count and a click.
    const turned = (await engineState(shell)).knobsTurned;
    const wheelClicks = await count(() => wheelKnob('heat', 6));
    const after = await engineState(shell);
    assert.equal(after.knobsTurned - turned, 6, JSON.stringify(after));
    assert.equal(wheelClicks.clicks, 6, `${wheelClicks.strengths}`);
  });

  it('is silent while muted, through VICTORY and clicks, and plays the loop again unmuted', async () => {
    await ensureAmbience();
    const before = await settledLevel();
    assert.ok(before > 0.001, `the loop before the mute: ${before}`);
    const mute = await elementCentre(shell, '#muteBtn');
    await shell.mouse.click(mute.x, mute.y);
    const from = now();
    assert.equal((await engineState(shell)).muted, true);
    const victory = await elementCentre(shell, '#victoryBtn');
    await shell.mouse.click(victory.x, victory.y);
    await hold(2);
    const keep = await elementCentre(shell, '#overlayBtn');
    await shell.mouse.click(keep.x, keep.y);
    const turned = (await engineState(shell)).knobsTurned;
    await wheelKnob('heat', 2);
    await stepFrames(shell, 3, STEP);
    await hold(1);
    assert.equal((await engineState(shell)).knobsTurned - turned, 2, 'two steps of the knob while muted');
    const heard = since(from);
    assert.ok(secondsOf(heard.length) > 3, `${heard.length} samples`);
    assert.equal(peak(heard), 0);

    await shell.mouse.click(mute.x, mute.y);
    assert.equal((await engineState(shell)).muted, false);
    const after = await settledLevel();
    // The loop carries on from the gain it had: the same level, as far as two stretches of it agree.
    const reference = await loopReference(shell);
    assert.ok(after > before * (reference.low / reference.high) * 0.98 && after < before * (reference.high / reference.low) * 1.02, JSON.stringify({ before, after, reference }));
  });
}

for (const engine of ENGINES) describe(`the sound on ${ENGINE_NAMES[engine]}`, () => soundJourneys(engine));
