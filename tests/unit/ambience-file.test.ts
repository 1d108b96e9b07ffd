import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

// The shipped ambience recording, checked field by field: the shell serves it by size, and the front end
// loops its 24 s by the length a trimming decoder gives or, where the decoder keeps them, by the delay
// and padding its first frame records.

const file = readFileSync(resolve(import.meta.dirname, '../../resources/audio/jacuzzi-ambience.mp3'));

const MPEG1_L3_KBPS = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320];
const MPEG1_HZ = [44100, 48000, 32000];
const SAMPLES_PER_FRAME = 1152;
const MONO_SIDE_INFO = 17;

const syncsafe = (at: number) => (file[at] << 21) | (file[at + 1] << 14) | (file[at + 2] << 7) | file[at + 3];

interface FrameHeader {
  at: number;
  version: number;
  layer: number;
  kbps: number;
  hz: number;
  padded: boolean;
  channelMode: number;
  bytes: number;
}

function readFrame(at: number): FrameHeader {
  const h = file.readUInt32BE(at);
  expect(h >>> 21, `frame sync at ${at}`).toBe(0x7ff);
  const kbps = MPEG1_L3_KBPS[(h >>> 12) & 0xf];
  const hz = MPEG1_HZ[(h >>> 10) & 0x3];
  const padded = ((h >>> 9) & 1) === 1;
  return {
    at,
    version: (h >>> 19) & 0x3, // 3: MPEG-1
    layer: (h >>> 17) & 0x3, // 1: Layer III
    kbps,
    hz,
    padded,
    channelMode: (h >>> 6) & 0x3, // 3: single channel
    bytes: Math.floor((144000 * kbps) / hz) + (padded ? 1 : 0),
  };
}

function allFrames(start: number): FrameHeader[] {
  const frames: FrameHeader[] = [];
  for (let at = start; at < file.length; ) {
    const frame = readFrame(at);
    frames.push(frame);
    at += frame.bytes;
  }
  return frames;
}

describe('jacuzzi-ambience.mp3', () => {
  const tagBytes = 10 + syncsafe(6);
  const frames = allFrames(tagBytes);
  const info = tagBytes + 4 + MONO_SIDE_INFO;
  const lame = info + 120;

  it('is 192,716 bytes in all', () => {
    expect(file.length).toBe(192716);
  });

  it('opens with a 44-byte ID3v2.4 tag: one 24-byte encoder frame and 10 bytes of padding', () => {
    expect(file.toString('latin1', 0, 3)).toBe('ID3');
    expect([file[3], file[4], file[5]]).toEqual([4, 0, 0]);
    expect(tagBytes).toBe(44);
    expect(file.toString('latin1', 10, 14)).toBe('TSSE');
    expect(10 + syncsafe(14)).toBe(24);
    expect([file[18], file[19]]).toEqual([0, 0]);
    expect(file[20]).toBe(3); // UTF-8
    expect(file.toString('latin1', 21, 34)).toMatch(/^[\x21-\x7e][\x20-\x7e]{12}$/);
    expect([...file.subarray(34, 44)]).toEqual(new Array(10).fill(0));
  });

  it('holds 669 unpadded MPEG-1 Layer III frames of 288 bytes, 64 kbit/s, 32 kHz, mono, up to the last byte', () => {
    expect(frames).toHaveLength(669);
    const kinds = new Set(frames.map((f) => JSON.stringify({ ...f, at: 0 })));
    expect([...kinds].map((k) => JSON.parse(k))).toEqual([
      { at: 0, version: 3, layer: 1, kbps: 64, hz: 32000, padded: false, channelMode: 3, bytes: 288 },
    ]);
    const last = frames[frames.length - 1];
    expect(last.at + last.bytes).toBe(file.length);
  });

  it('starts with an Info header recording 668 frames and 192,672 bytes', () => {
    expect(file.toString('latin1', info, info + 4)).toBe('Info');
    expect(file.readUInt32BE(info + 4) & 0x3).toBe(0x3); // frame and byte counts present
    expect(file.readUInt32BE(info + 8)).toBe(668);
    expect(file.readUInt32BE(info + 12)).toBe(192672);
    expect(file.length - tagBytes).toBe(192672);
  });

  it('records 576 samples of encoder delay and 960 of padding in its LAME extension', () => {
    const gapless = file.readUIntBE(lame + 21, 3);
    expect([gapless >>> 12, gapless & 0xfff]).toEqual([576, 960]);
  });

  it('lasts exactly 24 s at 32 kHz once delay and padding are removed', () => {
    const audioFrames = file.readUInt32BE(info + 8);
    const samples = audioFrames * SAMPLES_PER_FRAME - 576 - 960;
    expect(samples).toBe(768000);
    expect(samples / frames[0].hz).toBe(24);
  });
});
