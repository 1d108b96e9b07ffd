import { random, type RandomSource } from '../app/random';
import { readGapless, recordingRegion, type LoopRegion } from './mp3Gapless';

/** The page-relative path of the looped tub recording. */
export const AMBIENCE_PATH = 'audio/jacuzzi-ambience.mp3';

const MASTER_GAIN = 0.5;
const AMBIENCE_START_GAIN = 0.12;
const AMBIENCE_MIN_GAIN = 0.05;
const AMBIENCE_GAIN_RANGE = 0.4;
const AMBIENCE_TIME_CONSTANT = 0.5; // seconds
const SILENT = 0.0001; // exponential ramps cannot reach 0

const BLIP_MIN_ACTIVITY = 0.03;
const PLOP_MIN_JETS = 0.5;

const BLIP = { baseHz: 500, spreadHz: 1100, endRatio: 0.35, sweep: 0.14, gain: 0.03, gainPerIntensity: 0.06, decay: 0.16, stop: 0.18 };
const PLOP = { baseHz: 220, spreadHz: 120, endHz: 70, sweep: 0.08, gain: 0.05, decay: 0.1, stop: 0.12 };
const CLICK = { hz: 880, endHz: 440, sweep: 0.06, gain: 0.06, decay: 0.08, stop: 0.1 };

/** A short lead so the first fanfare note is never scheduled in the audio thread's past. */
const FANFARE_LEAD = 0.02;
const ARPEGGIO = { notes: [523.25, 659.25, 783.99, 1046.5], spacing: 0.14, attack: 0.02, peak: 0.16, decay: 0.34, stop: 0.36 };
const CHORD = { notes: [1046.5, 783.99, 659.25], delay: 0.56, attack: 0.04, peak: 0.1, decay: 1.1, stop: 1.15 };

/** The part of an audio context the engine uses; an OfflineAudioContext serves as well as a live one. */
export type SoundContext = Pick<
  BaseAudioContext,
  'currentTime' | 'destination' | 'state' | 'createGain' | 'createOscillator' | 'createBufferSource' | 'decodeAudioData'
> & { resume?: () => Promise<void> };

export interface AmbienceResponse {
  ok: boolean;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export interface SoundEngineOptions {
  /** Opens the audio output; called once, at the first `resume`. */
  createContext?: () => SoundContext;
  /** Fetches the ambience recording. */
  fetch?: (url: string) => Promise<AmbienceResponse>;
  /** Where the ambience recording lives; by default resolved against the page's base address at load time. */
  ambienceUrl?: string;
  random?: RandomSource;
}

/**
 * All of the program's sound: a looped ambience recording whose loudness follows the bubbles and jets,
 * procedural bubble blips and plops standing in for it until it plays, a control click and the victory
 * fanfare. Nothing exists until the first `resume` (browsers only open audio after a user gesture), and
 * no operation ever throws: sound is optional, the toy must carry on without it.
 */
export class SoundEngine {
  ctx: SoundContext | null = null;
  master: GainNode | null = null;
  /** Frame-clock time before which no blip starts. */
  nextBlip = 0;
  /** Frame-clock time before which no plop starts. */
  nextPlop = 0;
  ambienceBuffer: AudioBuffer | null = null;
  /**
   * The recording's own samples within `ambienceBuffer`, where the decoder kept the encoder's delay and
   * padding around them (looping those too would dip at every seam); null: the whole buffer.
   */
  ambienceLoop: LoopRegion | null = null;
  ambienceGain: GainNode | null = null;
  ambienceLoading = false;
  muted = false;

  private readonly createContext: () => SoundContext;
  private readonly fetchAmbience: (url: string) => Promise<AmbienceResponse>;
  private readonly ambienceUrl: string | undefined;
  private readonly random: RandomSource;

  constructor(options: SoundEngineOptions = {}) {
    this.createContext = options.createContext ?? (() => new AudioContext());
    this.fetchAmbience = options.fetch ?? ((url) => fetch(url));
    this.ambienceUrl = options.ambienceUrl;
    this.random = options.random ?? random;
  }

  /** Opens the output on first use, wakes a suspended context and (re)tries the ambience download. */
  resume(): void {
    try {
      if (!this.ctx) {
        const ctx = this.createContext();
        const master = ctx.createGain();
        master.gain.value = this.muted ? 0 : MASTER_GAIN;
        master.connect(ctx.destination);
        this.ctx = ctx;
        this.master = master;
      }
      if (this.ctx.state === 'suspended' && this.ctx.resume) {
        // Not awaited; a refusal (no gesture yet, or an offline context) is simply tried again next time.
        this.ctx.resume().catch(() => {});
      }
      if (!this.ambienceBuffer && !this.ambienceLoading) void this.loadAmbience();
      // A loop that failed to start after a good decode is tried again without downloading anew;
      // once playing, or while nothing is decoded, this does nothing.
      else this.startAmbience();
    } catch {
      // No audio output on this machine: stay silent.
    }
  }

  /** Fetches and decodes the recording, then starts the loop. Never rejects; a failure leaves no buffer. */
  async loadAmbience(): Promise<void> {
    const ctx = this.ctx;
    if (!ctx || this.ambienceLoading) return;
    this.ambienceLoading = true;
    try {
      const url = this.ambienceUrl ?? new URL(AMBIENCE_PATH, document.baseURI).href;
      const response = await this.fetchAmbience(url);
      if (!response.ok) throw new Error('ambience not served');
      const bytes = await response.arrayBuffer();
      // Read before decoding, which detaches the bytes.
      const gapless = readGapless(bytes);
      const buffer = await ctx.decodeAudioData(bytes);
      this.ambienceLoop = gapless && recordingRegion(buffer.duration, gapless);
      this.ambienceBuffer = buffer;
      this.startAmbience();
    } catch {
      // The blips and plops stand in; the next resume tries again.
      this.ambienceBuffer = null;
      this.ambienceLoop = null;
    } finally {
      this.ambienceLoading = false;
    }
  }

  /** Starts the loop once; it then plays for good and only its gain changes. */
  startAmbience(): void {
    const { ctx, master, ambienceBuffer } = this;
    if (!ctx || !master || !ambienceBuffer || this.ambienceGain) return;
    try {
      const source = ctx.createBufferSource();
      source.buffer = ambienceBuffer;
      source.loop = true;
      const region = this.ambienceLoop;
      if (region) {
        source.loopStart = region.start;
        source.loopEnd = region.end;
      }
      const gain = ctx.createGain();
      gain.gain.value = AMBIENCE_START_GAIN;
      source.connect(gain);
      gain.connect(master);
      // At once, from the recording's first sample.
      source.start(0, region?.start ?? 0);
      this.ambienceGain = gain;
    } catch {
      // Left without a loop: the procedural bubbles go on.
    }
  }

  setMuted(m: boolean): void {
    this.muted = m;
    try {
      if (this.master) this.master.gain.value = m ? 0 : MASTER_GAIN;
    } catch {
      // Nothing to silence.
    }
  }

  /**
   * Per processed frame: steers the loop's loudness, or while it does not play, spaces bubble sounds on
   * the frame clock. `time` is the frame clock in seconds; the step is not needed.
   */
  ambience(time: number, _dt: number, bubbles: number, jets: number): void {
    if (!this.ctx || !this.master || this.muted) return;
    try {
      const activity = bubbles * (0.55 + 0.45 * jets);
      if (this.ambienceGain) {
        const target = AMBIENCE_MIN_GAIN + AMBIENCE_GAIN_RANGE * Math.min(1, activity + 0.25 * jets);
        this.ambienceGain.gain.setTargetAtTime(target, this.ctx.currentTime, AMBIENCE_TIME_CONSTANT);
        return;
      }
      if (activity < BLIP_MIN_ACTIVITY) return;
      if (time >= this.nextBlip) {
        this.nextBlip = time + Math.max(0.09, 0.75 - 0.65 * activity) * (0.6 + 0.8 * this.random());
        this.blip(activity);
      }
      if (jets > PLOP_MIN_JETS && time >= this.nextPlop) {
        this.nextPlop = time + 0.4 + 0.7 * this.random();
        this.plop();
      }
    } catch {
      // A frame without sound.
    }
  }

  /** A small bubble: a falling sine chirp, louder with the activity. */
  blip(intensity: number): void {
    if (!this.ctx || !this.master) return;
    try {
      const t0 = this.ctx.currentTime;
      const [osc, gain] = this.voice('sine', t0, t0 + BLIP.stop);
      const f0 = BLIP.baseHz + BLIP.spreadHz * this.random();
      osc.frequency.setValueAtTime(f0, t0);
      osc.frequency.exponentialRampToValueAtTime(BLIP.endRatio * f0, t0 + BLIP.sweep);
      gain.gain.setValueAtTime(BLIP.gain + BLIP.gainPerIntensity * intensity, t0);
      gain.gain.exponentialRampToValueAtTime(SILENT, t0 + BLIP.decay);
    } catch {
      // Skipped.
    }
  }

  /** A jet plop: a short low thump. */
  plop(): void {
    if (!this.ctx || !this.master) return;
    try {
      const t0 = this.ctx.currentTime;
      const [osc, gain] = this.voice('sine', t0, t0 + PLOP.stop);
      osc.frequency.setValueAtTime(PLOP.baseHz + PLOP.spreadHz * this.random(), t0);
      osc.frequency.exponentialRampToValueAtTime(PLOP.endHz, t0 + PLOP.sweep);
      gain.gain.setValueAtTime(PLOP.gain, t0);
      gain.gain.exponentialRampToValueAtTime(SILENT, t0 + PLOP.decay);
    } catch {
      // Skipped.
    }
  }

  /** The tick of a control step. */
  click(): void {
    if (!this.ctx || !this.master || this.muted) return;
    try {
      const t0 = this.ctx.currentTime;
      const [osc, gain] = this.voice('triangle', t0, t0 + CLICK.stop);
      osc.frequency.setValueAtTime(CLICK.hz, t0);
      osc.frequency.exponentialRampToValueAtTime(CLICK.endHz, t0 + CLICK.sweep);
      gain.gain.setValueAtTime(CLICK.gain, t0);
      gain.gain.exponentialRampToValueAtTime(SILENT, t0 + CLICK.decay);
    } catch {
      // Skipped.
    }
  }

  /** The victory fanfare: a rising C-major arpeggio and a closing chord, 1.73 s in all. */
  fanfare(): void {
    if (!this.ctx || !this.master || this.muted) return;
    try {
      const t0 = this.ctx.currentTime + FANFARE_LEAD;
      ARPEGGIO.notes.forEach((hz, k) => {
        const a = t0 + ARPEGGIO.spacing * k;
        this.note('triangle', hz, a, ARPEGGIO);
      });
      const c = t0 + CHORD.delay;
      for (const hz of CHORD.notes) this.note('sine', hz, c, CHORD);
    } catch {
      // Skipped.
    }
  }

  /** One fanfare note: a fixed pitch swelling from silence to its peak and fading out again. */
  private note(
    type: OscillatorType,
    hz: number,
    start: number,
    shape: { attack: number; peak: number; decay: number; stop: number },
  ): void {
    const [osc, gain] = this.voice(type, start, start + shape.stop);
    osc.frequency.value = hz;
    gain.gain.setValueAtTime(SILENT, start);
    gain.gain.exponentialRampToValueAtTime(shape.peak, start + shape.attack);
    gain.gain.exponentialRampToValueAtTime(SILENT, start + shape.decay);
  }

  /** An oscillator through its own envelope gain into the master, started and stopped on the audio clock. */
  private voice(type: OscillatorType, start: number, stop: number): [OscillatorNode, GainNode] {
    const ctx = this.ctx!;
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = type;
    osc.connect(gain);
    gain.connect(this.master!);
    osc.start(start);
    osc.stop(stop);
    return [osc, gain];
  }
}
