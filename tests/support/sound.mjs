// A sound server of its own for a run, as a desktop session has one: PulseAudio with one null sink,
// which plays nowhere and whose monitor gives back exactly what the programs sent it. A program
// started with `env` plays into it; `record()` takes down the sink's monitor from then on, and the
// functions below measure what was recorded (levels, pitches, onsets).
import { execFile } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { endAll, running, start } from './process.mjs';
import { removeFolder, scratchFolder } from './scratch.mjs';
import { requireTools } from './tools.mjs';
import { until } from './wait.mjs';

const run = promisify(execFile);

/** The recording's format: mono, as the product plays (its one channel goes to both speakers alike). */
export const RECORD_RATE = 48_000;
const SINK = 'soakwell';
const CLIENT_LATENCY_MS = 250;

/**
 * Starts PulseAudio on a socket in a scratch folder, with no other configuration than a null sink as the
 * default output. Run as root (as CI runs) it starts all the same, as a user's server, and says once on
 * its standard error that it is not meant to. Resolves once it answers, with `env` (what a program
 * needs to reach it: nothing else of the caller's sound set-up is used, and no server is spawned if
 * this one is gone), `playbackStreams()`, `record()` and close().
 */
export async function startSoundServer() {
  requireTools({ pulseaudio: 'pulseaudio', pactl: 'pulseaudio-utils', parec: 'pulseaudio-utils' });
  const folder = scratchFolder('sound');
  const runtime = join(folder, 'runtime');
  mkdirSync(runtime, { mode: 0o700 });
  const socket = join(folder, 'native');
  const script = join(folder, 'server.pa');
  writeFileSync(
    script,
    [
      `load-module module-null-sink sink_name=${SINK} rate=${RECORD_RATE} channels=2`,
      `set-default-sink ${SINK}`,
      `load-module module-native-protocol-unix auth-anonymous=1 socket=${socket}`,
      '',
    ].join('\n'),
  );
  const clientConfig = join(folder, 'client.conf');
  writeFileSync(clientConfig, 'autospawn = no\n');
  // A client's buffer of CLIENT_LATENCY_MS: a program playing under a busy machine's load (the tests of
  // other engines drawing on the same cores) falls behind without a dropout.
  const env = {
    PULSE_SERVER: `unix:${socket}`,
    PULSE_CLIENTCONFIG: clientConfig,
    PULSE_COOKIE: join(folder, 'cookie'),
    PULSE_LATENCY_MSEC: String(CLIENT_LATENCY_MS),
  };
  const serverEnv = { ...process.env, HOME: folder, XDG_RUNTIME_DIR: runtime, XDG_CONFIG_HOME: folder, PULSE_STATE_PATH: folder };
  const server = start(
    'pulseaudio',
    ['--system=false', '--daemonize=no', '--use-pid-file=no', '-n', '-F', script, '--exit-idle-time=-1',
      '--realtime=no', '--high-priority=no', '--log-target=stderr'],
    { env: serverEnv, stdio: ['ignore', 'ignore', 'pipe'] },
  );
  let log = '';
  server.stderr.on('data', (chunk) => {
    log = (log + chunk).slice(-4000);
  });
  const clientEnv = { ...process.env, ...env };
  const recorders = [];
  const close = async () => {
    for (const recorder of recorders) await recorder.stop();
    await endAll([server.pid].filter(running));
    removeFolder(folder);
  };
  try {
    await until(
      () => {
        if (server.exitCode !== null) throw new Error(`pulseaudio ended: ${log}`);
        return run('pactl', ['info'], { env: clientEnv }).then(() => true, () => false);
      },
      'the sound server to answer',
      60_000,
    );
  } catch (error) {
    await close();
    throw error;
  }
  return {
    env,
    /** The streams playing into the sink now. */
    async playbackStreams() {
      const { stdout } = await run('pactl', ['list', 'short', 'sink-inputs'], { env: clientEnv });
      return stdout.split('\n').filter(Boolean).length;
    },
    /** Starts taking down the sink's monitor; resolves once the first samples have come. */
    async record() {
      // The recorder keeps its own short fragments.
      const { PULSE_LATENCY_MSEC: _, ...recorderEnv } = clientEnv;
      const recorder = await startRecorder(recorderEnv);
      recorders.push(recorder);
      return recorder;
    },
    close,
  };
}

/**
 * parec on the monitor, as 32-bit float samples at RECORD_RATE, kept in memory (a minute is 11 MB).
 * `now()` is the count of samples taken so far, which marks a moment of the test in the recording;
 * `samples(from, to)` the samples between two such marks; `seconds(n)` a count of samples in seconds.
 */
async function startRecorder(env) {
  // Short fragments, so that the samples arrive within a few milliseconds of the sink playing them.
  const parec = start(
    'parec',
    ['-d', `${SINK}.monitor`, '--raw', '--format=float32le', `--rate=${RECORD_RATE}`, '--channels=1', '--latency-msec=10'],
    { env, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  const chunks = [];
  let bytes = 0;
  parec.stdout.on('data', (chunk) => {
    chunks.push(chunk);
    bytes += chunk.length;
  });
  let err = '';
  parec.stderr.on('data', (chunk) => {
    err = (err + chunk).slice(-2000);
  });
  let stopped = false;
  const recorder = {
    now: () => Math.floor(bytes / 4),
    samples(from = 0, to = recorder.now()) {
      const all = Buffer.concat(chunks);
      chunks.splice(0, chunks.length, all);
      const copy = Buffer.from(all.subarray(from * 4, to * 4));
      return new Float32Array(copy.buffer, copy.byteOffset, copy.length / 4);
    },
    async stop() {
      if (stopped) return;
      stopped = true;
      await endAll([parec.pid].filter(running));
    },
  };
  await until(
    () => {
      if (parec.exitCode !== null) throw new Error(`parec ended: ${err}`);
      return bytes > 0;
    },
    'the recording to start',
    30_000,
  );
  return recorder;
}

/** Seconds to a count of recorded samples, and back. */
export const samplesIn = (seconds) => Math.round(seconds * RECORD_RATE);
export const secondsOf = (samples) => samples / RECORD_RATE;

export function rms(samples, from = 0, to = samples.length) {
  let sum = 0;
  for (let i = from; i < to; i++) sum += samples[i] * samples[i];
  return to > from ? Math.sqrt(sum / (to - from)) : 0;
}

/** The largest magnitude of any sample: 0 only where every sample is exactly 0. */
export function peak(samples) {
  let p = 0;
  for (const v of samples) p = Math.max(p, Math.abs(v));
  return p;
}

/** The RMS of each window of `seconds` (the last part-window left out). */
export function windowLevels(samples, seconds) {
  const size = samplesIn(seconds);
  const levels = [];
  for (let at = 0; at + size <= samples.length; at += size) levels.push(rms(samples, at, at + size));
  return levels;
}

/**
 * The amplitude of a sine at `hz` in samples[from, from + size), through a Hann window (Goertzel's
 * single bin): a sine of amplitude A reads A, give or take the window's scalloping.
 */
export function toneAmplitude(samples, hz, from, size) {
  const w = (2 * Math.PI * hz) / RECORD_RATE;
  const coeff = 2 * Math.cos(w);
  let s1 = 0;
  let s2 = 0;
  for (let i = 0; i < size; i++) {
    const hann = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (size - 1));
    const s = (samples[from + i] ?? 0) * hann + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  // The Hann window's coherent gain is 1/2: a sine of amplitude A gives a bin of A · size / 4.
  return (4 * Math.sqrt(Math.max(0, power))) / size;
}

/**
 * The starts of separate sounds: windows of `seconds` (every `seconds`) whose measure rises above
 * `threshold` after at least `quiet` seconds below it. The measure is the window's RMS or, with `hz`,
 * its tone at that pitch (which a noisy background hardly reaches). Returns each start's sample index.
 */
export function onsets(samples, { seconds = 0.005, threshold, quiet = 0.03, hz = null }) {
  const size = samplesIn(seconds);
  const measure = hz === null ? (at) => rms(samples, at, at + size) : (at) => toneAmplitude(samples, hz, at, size);
  const needQuiet = Math.ceil(quiet / seconds);
  const found = [];
  let below = needQuiet;
  for (let at = 0; at + size <= samples.length; at += size) {
    if (measure(at) > threshold) {
      if (below >= needQuiet) found.push(at);
      below = 0;
    } else {
      below++;
    }
  }
  return found;
}
