// The tub's ambience, synthesized: warm churning water, a low jet rumble, soft bubbling and a faint fizz.
// Every layer is built as a circular signal of exactly LENGTH samples (noise filtered in its periodic
// steady state, modulators with whole cycles per loop, bubble tails wrapped to the head), so the last
// sample runs into the first like any other pair and the loop has no seam.

import { seededRandom } from '../seeded-random.mjs';

export const SAMPLE_RATE = 32000;
export const SECONDS = 24;
export const LENGTH = SAMPLE_RATE * SECONDS;

const PEAK = 0.6; // headroom for the encoder's overshoot
const BUBBLE_RATE = 22; // small bubbles per second, on average
const BLORP_RATE = 1.6; // big, low bubbles per second
const BUBBLE_MIN_HZ = 380;
const BUBBLE_MAX_HZ = 1900;
const BLORP_MIN_HZ = 130;
const BLORP_MAX_HZ = 300;

function whiteNoise(rand) {
  const out = new Float32Array(LENGTH);
  for (let i = 0; i < LENGTH; i++) out[i] = rand() * 2 - 1;
  return out;
}

/** RBJ biquad coefficients. */
function biquad(type, hz, q) {
  const w = (2 * Math.PI * hz) / SAMPLE_RATE;
  const cos = Math.cos(w);
  const alpha = Math.sin(w) / (2 * q);
  let b0, b1, b2;
  if (type === 'lowpass') [b0, b1, b2] = [(1 - cos) / 2, 1 - cos, (1 - cos) / 2];
  else if (type === 'highpass') [b0, b1, b2] = [(1 + cos) / 2, -(1 + cos), (1 + cos) / 2];
  else [b0, b1, b2] = [alpha, 0, -alpha]; // bandpass, 0 dB peak
  const a0 = 1 + alpha;
  return { b0: b0 / a0, b1: b1 / a0, b2: b2 / a0, a1: (-2 * cos) / a0, a2: (1 - alpha) / a0 };
}

/**
 * Filters a circular signal: the first pass only settles the filter's state on the loop's own tail,
 * the second pass writes, so the output is the filter's periodic steady state.
 * `coeffs` is one set, or a function of the sample index for a moving filter.
 */
function filterLoop(input, coeffs) {
  const out = new Float32Array(LENGTH);
  let x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (let pass = 0; pass < 2; pass++) {
    for (let i = 0; i < LENGTH; i++) {
      const c = typeof coeffs === 'function' ? coeffs(i) : coeffs;
      const x = input[i];
      const y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
      x2 = x1; x1 = x; y2 = y1; y1 = y;
      if (pass === 1) out[i] = y;
    }
  }
  return out;
}

/**
 * A slow, smooth modulator in 0..1 made of whole cycles per loop (cycles from `lo` to `hi`), so it
 * repeats exactly with the loop.
 */
function loopLfo(rand, lo, hi, count) {
  const parts = [];
  for (let k = 0; k < count; k++) {
    const cycles = lo + Math.floor(rand() * (hi - lo + 1));
    parts.push({ w: (2 * Math.PI * cycles) / LENGTH, phase: rand() * 2 * Math.PI, amp: 0.5 + rand() * 0.5 });
  }
  const total = parts.reduce((s, p) => s + p.amp, 0);
  const out = new Float32Array(LENGTH);
  for (let i = 0; i < LENGTH; i++) {
    let v = 0;
    for (const p of parts) v += p.amp * Math.sin(p.w * i + p.phase);
    out[i] = 0.5 + (0.5 * v) / total;
  }
  return out;
}

/**
 * One bubble: a damped sine whose pitch rises a little as it leaves the water, with a short raised-
 * cosine attack so it never clicks. Its tail wraps to the loop's head.
 */
function addBubble(out, start, hz, amp, cycles, rise) {
  const tau = cycles / hz;
  const length = Math.ceil(tau * 5 * SAMPLE_RATE);
  const attack = Math.max(8, Math.round(SAMPLE_RATE / hz));
  let phase = 0;
  for (let n = 0; n < length; n++) {
    const t = n / SAMPLE_RATE;
    phase += (2 * Math.PI * hz * (1 + (rise * t) / tau)) / SAMPLE_RATE;
    const env = Math.exp(-t / tau) * (n < attack ? 0.5 - 0.5 * Math.cos((Math.PI * n) / attack) : 1);
    out[(start + n) % LENGTH] += amp * env * Math.sin(phase);
  }
}

function logUniform(rand, lo, hi) {
  return lo * Math.pow(hi / lo, rand());
}

/** Places bubbles over the loop, denser where the density modulator is high (thinning a faster stream). */
function bubbleLayer(rand, density, rate, minHz, maxHz, level, cycles) {
  const out = new Float32Array(LENGTH);
  const maxRate = rate * 2;
  let t = 0;
  for (;;) {
    t += -Math.log(1 - rand()) / maxRate;
    const start = Math.floor(t * SAMPLE_RATE);
    if (start >= LENGTH) break;
    const hz = logUniform(rand, minHz, maxHz);
    const keep = rand() < density[start];
    const amp = level * (0.35 + 0.65 * rand()) * Math.sqrt(minHz / hz); // high bubbles stay soft
    const q = cycles[0] + rand() * (cycles[1] - cycles[0]);
    const rise = 0.08 + rand() * 0.12;
    if (keep) addBubble(out, start, hz, amp, q, rise);
  }
  return out;
}

/** Synthesizes the whole loop; the same seed gives the same samples. */
export function synthesizeAmbience(seed) {
  const rand = seededRandom(seed);
  const mix = new Float32Array(LENGTH);
  const add = (layer, gain, mod) => {
    for (let i = 0; i < LENGTH; i++) mix[i] += layer[i] * gain * (mod ? mod[i] : 1);
  };

  // The body of the water: dark noise whose swell follows slow, overlapping waves.
  const churnSwell = loopLfo(rand, 3, 11, 4);
  const churn = filterLoop(filterLoop(whiteNoise(rand), biquad('lowpass', 550, 0.6)), biquad('lowpass', 900, 0.6));
  add(churn, 1.0, churnSwell.map((v) => 0.55 + 0.45 * v));

  // The jets' rumble under it.
  const rumbleSwell = loopLfo(rand, 2, 5, 3);
  const rumble = filterLoop(whiteNoise(rand), biquad('bandpass', 110, 0.9));
  add(rumble, 0.9, rumbleSwell.map((v) => 0.7 + 0.3 * v));

  // Churning: a swish whose band wanders between 450 and 1300 Hz, faster than the swell.
  const swishBand = loopLfo(rand, 17, 53, 5);
  const swishLevel = loopLfo(rand, 29, 71, 5);
  const bands = [];
  for (let k = 0; k <= 64; k++) bands.push(biquad('bandpass', 450 * Math.pow(1300 / 450, k / 64), 1.1));
  const swish = filterLoop(whiteNoise(rand), (i) => bands[Math.round(swishBand[i] * 64)]);
  add(swish, 0.8, swishLevel.map((v) => v * v));

  // Bubbling: many small bubbles in clusters, a few big ones.
  const density = loopLfo(rand, 37, 97, 6).map((v) => Math.min(1, 0.15 + v * v * 1.3));
  const bubbles = bubbleLayer(rand, density, BUBBLE_RATE, BUBBLE_MIN_HZ, BUBBLE_MAX_HZ, 0.09, [6, 14]);
  add(filterLoop(bubbles, biquad('lowpass', 2600, 0.7)), 1, null);
  const blorps = bubbleLayer(rand, loopLfo(rand, 5, 13, 3), BLORP_RATE, BLORP_MIN_HZ, BLORP_MAX_HZ, 0.16, [4, 8]);
  add(blorps, 1, null);

  // Fine fizz at the surface, following the bubbling.
  const fizz = filterLoop(filterLoop(whiteNoise(rand), biquad('highpass', 2200, 0.7)), biquad('lowpass', 5500, 0.7));
  add(fizz, 0.05, density);

  // No DC, a gentle soft clip for the rare pile-up, then a fixed peak.
  const clean = filterLoop(mix, biquad('highpass', 28, 0.7));
  let rms = 0;
  for (let i = 0; i < LENGTH; i++) rms += clean[i] * clean[i];
  rms = Math.sqrt(rms / LENGTH);
  let peak = 0;
  for (let i = 0; i < LENGTH; i++) {
    clean[i] = Math.tanh(clean[i] / (rms * 4));
    peak = Math.max(peak, Math.abs(clean[i]));
  }
  for (let i = 0; i < LENGTH; i++) clean[i] *= PEAK / peak;
  return clean;
}

/** 16-bit mono PCM WAV with triangular dither from the same seeded source. */
export function encodeWav(samples, seed) {
  const rand = seededRandom(seed);
  const data = Buffer.alloc(samples.length * 2);
  for (let i = 0; i < samples.length; i++) {
    const v = Math.round(samples[i] * 32767 + (rand() - rand()));
    data.writeInt16LE(Math.max(-32768, Math.min(32767, v)), i * 2);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVE', 8, 'ascii');
  header.write('fmt ', 12, 'ascii');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20); // PCM
  header.writeUInt16LE(1, 22); // mono
  header.writeUInt32LE(SAMPLE_RATE, 24);
  header.writeUInt32LE(SAMPLE_RATE * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}
