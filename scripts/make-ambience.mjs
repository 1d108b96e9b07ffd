#!/usr/bin/env node
// Makes resources/audio/jacuzzi-ambience.mp3, the looped tub ambience: synthesizes it (seeded, so
// every run gives the same samples), writes a WAV and encodes it with ffmpeg's libmp3lame at
// 64 kbit/s, 32 kHz mono, then fixes the tag to its set size and checks every figure of the file.
//
//   node scripts/make-ambience.mjs [--wav out.wav]
//
// Needs ffmpeg with libmp3lame (Debian: ffmpeg).

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { FORMAT, retag, verify } from './ambience/mp3.mjs';
import { SAMPLE_RATE, encodeWav, synthesizeAmbience } from './ambience/synth.mjs';

const SEED = 0x50a4;
const OUT = resolve(dirname(fileURLToPath(import.meta.url)), '../resources/audio/jacuzzi-ambience.mp3');

const wavArg = process.argv.indexOf('--wav');
const work = mkdtempSync(join(tmpdir(), 'soakwell-ambience-'));
try {
  const wavPath = wavArg > 0 ? resolve(process.argv[wavArg + 1]) : join(work, 'ambience.wav');
  const mp3Path = join(work, 'ambience.mp3');
  writeFileSync(wavPath, encodeWav(synthesizeAmbience(SEED), SEED + 1));
  execFileSync(
    'ffmpeg',
    ['-hide_banner', '-loglevel', 'error', '-y', '-i', wavPath, '-map_metadata', '-1',
      '-c:a', 'libmp3lame', '-b:a', '64k', '-ar', String(SAMPLE_RATE), '-ac', '1', mp3Path],
    { stdio: 'inherit' },
  );
  const mp3 = retag(readFileSync(mp3Path));
  verify(mp3);
  writeFileSync(OUT, mp3);
  console.log(`${OUT}: ${mp3.length} bytes, ${FORMAT.frames} frames, ${FORMAT.samples / SAMPLE_RATE} s`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
