import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { SoundEngine, type AmbienceResponse, type SoundContext } from './soundEngine';

// A stand-in audio context that records every node, every parameter automation and every start/stop.

type ParamEvent = [kind: 'set' | 'ramp' | 'target', value: number, time: number, timeConstant?: number];

class FakeParam {
  events: ParamEvent[] = [];
  constructor(public value: number) {}
  setValueAtTime(v: number, t: number) {
    this.events.push(['set', v, t]);
    return this;
  }
  exponentialRampToValueAtTime(v: number, t: number) {
    this.events.push(['ramp', v, t]);
    return this;
  }
  setTargetAtTime(v: number, t: number, tc: number) {
    this.events.push(['target', v, t, tc]);
    return this;
  }
}

class FakeNode {
  outputs: FakeNode[] = [];
  connect(node: FakeNode) {
    this.outputs.push(node);
    return node;
  }
}

class FakeGain extends FakeNode {
  gain = new FakeParam(1);
}

class FakeOscillator extends FakeNode {
  type = 'sine';
  frequency = new FakeParam(440);
  startAt: number | undefined;
  stopAt: number | undefined;
  start(t = 0) {
    this.startAt = t;
  }
  stop(t = 0) {
    this.stopAt = t;
  }
}

class FakeBufferSource extends FakeNode {
  buffer: unknown = null;
  loop = false;
  loopStart = 0;
  loopEnd = 0;
  started = false;
  offset: number | undefined;
  start(_when = 0, offset = 0) {
    this.started = true;
    this.offset = offset;
  }
}

const FAKE_BUFFER = { duration: 24 };

class FakeContext {
  currentTime = 10;
  state = 'running';
  destination = new FakeNode();
  nodes: FakeNode[] = [];
  resumeCalls = 0;
  decode: (data: ArrayBuffer) => Promise<unknown> = async () => FAKE_BUFFER;
  createGain() {
    return this.add(new FakeGain());
  }
  createOscillator() {
    return this.add(new FakeOscillator());
  }
  createBufferSource() {
    return this.add(new FakeBufferSource());
  }
  decodeAudioData(data: ArrayBuffer) {
    return this.decode(data);
  }
  resume() {
    this.resumeCalls++;
    return Promise.resolve();
  }
  get oscillators() {
    return this.nodes.filter((n): n is FakeOscillator => n instanceof FakeOscillator);
  }
  get sources() {
    return this.nodes.filter((n): n is FakeBufferSource => n instanceof FakeBufferSource);
  }
  private add<T extends FakeNode>(node: T): T {
    this.nodes.push(node);
    return node;
  }
}

const served = (): Promise<AmbienceResponse> => Promise.resolve({ ok: true, arrayBuffer: async () => new ArrayBuffer(8) });
const never = (): Promise<AmbienceResponse> => new Promise(() => {});
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function setup(options: { fetch?: (url: string) => Promise<AmbienceResponse>; u?: number } = {}) {
  const ctx = new FakeContext();
  const fetch = vi.fn(options.fetch ?? never);
  const createContext = vi.fn(() => ctx as unknown as SoundContext);
  const engine = new SoundEngine({ createContext, fetch, ambienceUrl: 'app://x/audio/a.mp3', random: () => options.u ?? 0.5 });
  return { ctx, fetch, createContext, engine };
}

/** The envelope gain node an oscillator feeds, and whether that gain feeds the master. */
function voiceOf(engine: SoundEngine, osc: FakeOscillator) {
  const gain = osc.outputs[0] as FakeGain;
  expect(gain.outputs).toEqual([engine.master]);
  return { type: osc.type, freq: osc.frequency.events, gain: gain.gain.events, start: osc.startAt, stop: osc.stopAt };
}

function rounded(events: ParamEvent[]) {
  return events.map(([kind, v, t]) => [kind, +v.toFixed(4), +t.toFixed(4)]);
}

describe('SoundEngine before the first resume', () => {
  it('opens nothing and only records the mute', () => {
    const { engine, createContext, fetch } = setup();
    engine.ambience(1, 0.016, 1, 1);
    engine.click();
    engine.fanfare();
    engine.blip(1);
    engine.plop();
    engine.startAmbience();
    engine.setMuted(true);
    expect(createContext).not.toHaveBeenCalled();
    expect(fetch).not.toHaveBeenCalled();
    expect(engine.ctx).toBeNull();
    expect(engine.muted).toBe(true);
    expect([engine.nextBlip, engine.nextPlop]).toEqual([0, 0]);
  });

  it.each([
    [false, 0.5],
    [true, 0],
  ])('creates the master at resume (muted %s → gain %s), connected to the output', (muted, gain) => {
    const { engine, ctx } = setup();
    engine.setMuted(muted);
    engine.resume();
    const master = engine.master as unknown as FakeGain;
    expect(master.gain.value).toBe(gain);
    expect(master.outputs).toEqual([ctx.destination]);
    engine.setMuted(!muted);
    expect(master.gain.value).toBe(0.5 - gain);
  });

  it('wakes a suspended context on every resume, without creating a second one', async () => {
    const { engine, ctx, createContext } = setup();
    ctx.state = 'suspended';
    ctx.resume = () => {
      ctx.resumeCalls++;
      return Promise.reject(new Error('not allowed yet'));
    };
    engine.resume();
    engine.resume();
    await settle();
    expect(ctx.resumeCalls).toBe(2);
    expect(createContext).toHaveBeenCalledTimes(1);
  });

  it('stays silent when no audio output can be opened', () => {
    const engine = new SoundEngine({
      createContext: () => {
        throw new Error('no audio device');
      },
    });
    expect(() => engine.resume()).not.toThrow();
    expect(() => engine.fanfare()).not.toThrow();
    expect(engine.ctx).toBeNull();
  });
});

describe('SoundEngine effects', () => {
  // Every figure of the table, with U = 0.5 and the audio clock at 10 s.
  it.each([
    {
      name: 'blip',
      play: (e: SoundEngine) => e.blip(0.5),
      type: 'sine',
      freq: [['set', 1050, 10], ['ramp', 367.5, 10.14]],
      gain: [['set', 0.06, 10], ['ramp', 0.0001, 10.16]],
      stop: 10.18,
    },
    {
      name: 'plop',
      play: (e: SoundEngine) => e.plop(),
      type: 'sine',
      freq: [['set', 280, 10], ['ramp', 70, 10.08]],
      gain: [['set', 0.05, 10], ['ramp', 0.0001, 10.1]],
      stop: 10.12,
    },
    {
      name: 'click',
      play: (e: SoundEngine) => e.click(),
      type: 'triangle',
      freq: [['set', 880, 10], ['ramp', 440, 10.06]],
      gain: [['set', 0.06, 10], ['ramp', 0.0001, 10.08]],
      stop: 10.1,
    },
  ])('$name is one oscillator through its own envelope', ({ play, type, freq, gain, stop }) => {
    const { engine, ctx } = setup();
    engine.resume();
    const before = ctx.nodes.length;
    play(engine);
    expect(ctx.nodes.length - before).toBe(2);
    const [osc] = ctx.oscillators;
    const voice = voiceOf(engine, osc);
    expect(voice.type).toBe(type);
    expect(rounded(voice.freq)).toEqual(freq);
    expect(rounded(voice.gain)).toEqual(gain);
    expect(voice.start).toBe(10);
    expect(voice.stop).toBeCloseTo(stop, 9);
  });

  it('fanfare is a four-note arpeggio and a three-note chord, over 1.73 s', () => {
    const { engine, ctx } = setup();
    engine.resume();
    const before = ctx.nodes.length;
    engine.fanfare();
    expect(ctx.nodes.length - before).toBe(14);
    const voices = ctx.oscillators.map((o) => voiceOf(engine, o));
    const t0 = 10.02;
    const expected = [
      ...[523.25, 659.25, 783.99, 1046.5].map((hz, k) => ({ type: 'triangle', hz, a: t0 + 0.14 * k, attack: 0.02, peak: 0.16, decay: 0.34, stop: 0.36 })),
      ...[1046.5, 783.99, 659.25].map((hz) => ({ type: 'sine', hz, a: t0 + 0.56, attack: 0.04, peak: 0.1, decay: 1.1, stop: 1.15 })),
    ];
    voices.forEach((v, i) => {
      const e = expected[i];
      expect(v.type).toBe(e.type);
      expect(ctx.oscillators[i].frequency.value).toBe(e.hz);
      expect(v.freq).toEqual([]);
      expect(rounded(v.gain)).toEqual(rounded([['set', 0.0001, e.a], ['ramp', e.peak, e.a + e.attack], ['ramp', 0.0001, e.a + e.decay]]));
      expect(v.start).toBeCloseTo(e.a, 9);
      expect(v.stop).toBeCloseTo(e.a + e.stop, 9);
    });
    expect(Math.max(...voices.map((v) => v.stop!))).toBeCloseTo(10 + 1.73, 9);
  });

  it('click and fanfare schedule nothing while muted', () => {
    const { engine, ctx } = setup();
    engine.resume();
    engine.setMuted(true);
    const before = ctx.nodes.length;
    engine.click();
    engine.fanfare();
    expect(ctx.nodes.length).toBe(before);
  });

  it('swallows a failing node instead of throwing to the caller', () => {
    const { engine, ctx } = setup();
    engine.resume();
    ctx.createOscillator = () => {
      throw new Error('context closed');
    };
    expect(() => {
      engine.click();
      engine.fanfare();
      engine.ambience(1, 0.016, 1, 1);
    }).not.toThrow();
  });
});

describe('SoundEngine procedural bubbles (no loop playing)', () => {
  const blips = (ctx: FakeContext) => ctx.oscillators.filter((o) => o.frequency.events[1][1] !== 70).length;
  const plops = (ctx: FakeContext) => ctx.oscillators.filter((o) => o.frequency.events[1][1] === 70).length;

  // With jets = 1 the activity r equals bubbles exactly.
  it.each([
    { r: 0.03, u: 0, gap: 0.7305 * 0.6 },
    { r: 0.03, u: 0.999999, gap: 0.7305 * 1.4 },
    { r: 1, u: 0, gap: 0.06 },
    { r: 1, u: 0.999999, gap: 0.14 },
  ])('spaces blips at r = $r, U = $u by $gap s on the frame clock', ({ r, u, gap }) => {
    const { engine, ctx } = setup({ u });
    engine.resume();
    engine.ambience(5, 0.016, r, 1);
    expect(blips(ctx)).toBe(1);
    expect(engine.nextBlip - 5).toBeCloseTo(gap, 5);
    const gain = ctx.oscillators[0].outputs[0] as FakeGain;
    expect(gain.gain.events[0][1]).toBeCloseTo(0.03 + 0.06 * r, 9);
    engine.ambience(engine.nextBlip - 0.001, 0.016, r, 1);
    expect(blips(ctx)).toBe(1);
    engine.ambience(engine.nextBlip, 0.016, r, 1);
    expect(blips(ctx)).toBe(2);
  });

  it.each([
    { bubbles: 0, jets: 1, blips: 0, plops: 0 },
    { bubbles: 0.029, jets: 1, blips: 0, plops: 0 },
    { bubbles: 1, jets: 0.5, blips: 1, plops: 0 },
    { bubbles: 1, jets: 0.5001, blips: 1, plops: 1 },
  ])('bubbles $bubbles, jets $jets: $blips blip, $plops plop', (c) => {
    const { engine, ctx } = setup();
    engine.resume();
    engine.ambience(3, 0.016, c.bubbles, c.jets);
    expect([blips(ctx), plops(ctx)]).toEqual([c.blips, c.plops]);
  });

  it('spaces plops 0.4 to 1.1 s apart', () => {
    for (const [u, gap] of [[0, 0.4], [0.999999, 1.1]]) {
      const { engine } = setup({ u });
      engine.resume();
      engine.ambience(2, 0.016, 1, 1);
      expect(engine.nextPlop - 2).toBeCloseTo(gap, 5);
    }
  });

  it('plays nothing and keeps its spacing while muted', () => {
    const { engine, ctx } = setup();
    engine.resume();
    engine.ambience(1, 0.016, 1, 1);
    const [nextBlip, nextPlop, count] = [engine.nextBlip, engine.nextPlop, ctx.nodes.length];
    engine.setMuted(true);
    engine.ambience(9, 0.016, 1, 1);
    expect([engine.nextBlip, engine.nextPlop, ctx.nodes.length]).toEqual([nextBlip, nextPlop, count]);
    engine.setMuted(false);
    engine.ambience(9, 0.016, 1, 1);
    expect(ctx.nodes.length).toBe(count + 4);
  });
});

describe('SoundEngine ambience loop', () => {
  async function playing() {
    const s = setup({ fetch: served });
    s.engine.resume();
    await settle();
    return s;
  }

  it('loads once at the first resume and loops the whole recording at gain 0.12 into the master', async () => {
    const { engine, ctx, fetch } = await playing();
    expect(fetch).toHaveBeenCalledWith('app://x/audio/a.mp3');
    expect(engine.ambienceBuffer).toBe(FAKE_BUFFER);
    const [source] = ctx.sources;
    expect([source.buffer, source.loop, source.started]).toEqual([FAKE_BUFFER, true, true]);
    expect([source.loopStart, source.loopEnd, source.offset, engine.ambienceLoop]).toEqual([0, 0, 0, null]);
    const gain = engine.ambienceGain as unknown as FakeGain;
    expect(source.outputs).toEqual([gain]);
    expect(gain.outputs).toEqual([engine.master]);
    expect(gain.gain.value).toBe(0.12);
    engine.resume();
    engine.startAmbience();
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(ctx.sources).toHaveLength(1);
  });

  // The shipped recording, decoded as Chromium does (delay and padding trimmed) and as GStreamer does
  // (every sample of its 668 frames kept, at the file's rate or resampled to the output's).
  it.each([
    { decoder: 'trimming', duration: 24, loop: null },
    { decoder: 'keeping, 32 kHz', duration: 769_536 / 32000, loop: { start: 1105 / 32000, end: 1105 / 32000 + 24 } },
    { decoder: 'keeping, 48 kHz', duration: 1_154_304 / 48000, loop: { start: 1105 / 32000, end: 1105 / 32000 + 24 } },
  ])("loops the recording's own 24 s whatever a $decoder decoder left around them", async ({ duration, loop }) => {
    const mp3 = readFileSync(resolve(import.meta.dirname, '../../resources/audio/jacuzzi-ambience.mp3'));
    const bytes = mp3.buffer.slice(mp3.byteOffset, mp3.byteOffset + mp3.length);
    const { engine, ctx } = setup({ fetch: () => Promise.resolve({ ok: true, arrayBuffer: async () => bytes }) });
    ctx.decode = async () => ({ duration });
    engine.resume();
    await settle();
    const [source] = ctx.sources;
    expect(engine.ambienceLoop).toEqual(loop);
    expect([source.loopStart, source.loopEnd, source.offset]).toEqual(loop ? [loop.start, loop.end, loop.start] : [0, 0, 0]);
  });

  it.each([
    { bubbles: 0.6, jets: 0.4, g: 0.05 + 0.4 * (0.6 * 0.73 + 0.1) },
    { bubbles: 0, jets: 0.8, g: 0.05 + 0.1 * 0.8 },
    { bubbles: 1, jets: 1, g: 0.45 },
  ])('aims the loop at $g (bubbles $bubbles, jets $jets) and plays no blips', async ({ bubbles, jets, g }) => {
    const { engine, ctx } = await playing();
    ctx.currentTime = 12;
    engine.ambience(2, 0.016, bubbles, jets);
    const [[kind, value, time, tc]] = (engine.ambienceGain as unknown as FakeGain).gain.events;
    expect([kind, time, tc]).toEqual(['target', 12, 0.5]);
    expect(value).toBeCloseTo(g, 9);
    expect(ctx.oscillators).toHaveLength(0);
  });

  it('leaves the loop gain alone while muted and steers it again from there when unmuted', async () => {
    const { engine, ctx } = await playing();
    const gain = (engine.ambienceGain as unknown as FakeGain).gain;
    engine.setMuted(true);
    engine.ambience(2, 0.016, 1, 1);
    expect(gain.events).toEqual([]);
    expect(gain.value).toBe(0.12);
    expect((engine.master as unknown as FakeGain).gain.value).toBe(0);
    engine.setMuted(false);
    ctx.currentTime = 20;
    engine.ambience(3, 0.016, 1, 1);
    expect(gain.events).toEqual([['target', 0.45, 20, 0.5]]);
  });

  it('starts no second load while one is under way', () => {
    const { engine, fetch } = setup({ fetch: never });
    engine.resume();
    engine.resume();
    void engine.loadAmbience();
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(engine.ambienceLoading).toBe(true);
  });

  it('starts the loop at the next resume when it failed to start after a good decode, without a second download', async () => {
    const { engine, ctx, fetch } = setup({ fetch: served });
    const createBufferSource = ctx.createBufferSource.bind(ctx);
    ctx.createBufferSource = () => {
      throw new Error('no source');
    };
    engine.resume();
    await settle();
    expect([engine.ambienceBuffer, engine.ambienceGain]).toEqual([FAKE_BUFFER, null]);

    ctx.createBufferSource = createBufferSource;
    engine.resume();
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(ctx.sources.map((source) => source.started)).toEqual([true]);
    expect(engine.ambienceGain).not.toBeNull();
  });

  const failures: [string, (ctx: FakeContext) => () => Promise<AmbienceResponse>][] = [
    ['the fetch fails', () => () => Promise.reject(new TypeError('network'))],
    ['the status is not a success', () => () => Promise.resolve({ ok: false, arrayBuffer: async () => new ArrayBuffer(0) })],
    [
      'the decode fails',
      (ctx) => {
        ctx.decode = () => Promise.reject(new Error('EncodingError'));
        return served;
      },
    ],
  ];

  it.each(failures)('when %s, falls back to blips and retries at the next resume', async (_, failure) => {
    const ctx = new FakeContext();
    let fail = failure(ctx);
    const fetch = vi.fn((_url: string) => fail());
    const engine = new SoundEngine({ createContext: () => ctx as unknown as SoundContext, fetch, ambienceUrl: 'a.mp3', random: () => 0.5 });
    engine.resume();
    await settle();
    expect([engine.ambienceBuffer, engine.ambienceGain, engine.ambienceLoading]).toEqual([null, null, false]);
    engine.ambience(1, 0.016, 1, 0);
    expect(ctx.oscillators).toHaveLength(1);

    fail = served;
    ctx.decode = async () => FAKE_BUFFER;
    engine.resume();
    await settle();
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(engine.ambienceGain).not.toBeNull();
  });
});
