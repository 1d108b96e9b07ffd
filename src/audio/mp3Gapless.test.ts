import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { DECODER_DELAY, readGapless, recordingRegion, type GaplessRecord } from './mp3Gapless';

interface FrameFixture {
  /** Bytes of ID3v2 tag body before the frame; with `id3Footer` the tag also carries a footer. */
  id3?: number;
  id3Footer?: boolean;
  /** The 32-bit frame header. */
  header: number;
  crc?: boolean;
  sideInfo: number;
  tag?: string;
  flags?: number;
  frames?: number;
  /** The LAME extension's encoder name; none leaves its place zero. */
  encoder?: string;
  delay?: number;
  padding?: number;
  /** Cut the bytes short after this many. */
  cut?: number;
}

// Frame headers: sync, version, Layer III, no CRC (bit 16 set), bit rate, rate index, channel mode.
const MPEG1_32K_MONO = 0xfffb58c0;
const MPEG1_44K_STEREO = 0xfffb5000;
const MPEG2_22K_MONO = 0xfff350c0;
const MPEG1_LAYER2 = 0xfffd58c0;

/** A first frame as an encoder writes it: tag, header, side information, Xing fields, LAME's extension. */
function fixture(f: FrameFixture): ArrayBuffer {
  const out: number[] = [];
  const u32 = (v: number) => out.push((v >>> 24) & 0xff, (v >>> 16) & 0xff, (v >>> 8) & 0xff, v & 0xff);
  if (f.id3 !== undefined) {
    const n = f.id3;
    out.push(0x49, 0x44, 0x33, 4, 0, f.id3Footer ? 0x10 : 0, (n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f);
    out.push(...new Array(n + (f.id3Footer ? 10 : 0)).fill(0));
  }
  u32(f.crc ? (f.header & ~0x10000) >>> 0 : f.header);
  if (f.crc) out.push(0xab, 0xcd);
  out.push(...new Array(f.sideInfo).fill(0));
  if (f.tag) {
    out.push(...[...f.tag].map((c) => c.charCodeAt(0)));
    const flags = f.flags ?? 0xf;
    u32(flags);
    if (flags & 1) u32(f.frames ?? 0);
    if (flags & 2) u32(123_456);
    if (flags & 4) out.push(...new Array(100).fill(7));
    if (flags & 8) u32(57);
    const lame = new Array(36).fill(0);
    [...(f.encoder ?? '')].forEach((c, i) => (lame[i] = c.charCodeAt(0)));
    if (f.encoder) {
      const g = ((f.delay ?? 0) << 12) | (f.padding ?? 0);
      lame[21] = (g >> 16) & 0xff;
      lame[22] = (g >> 8) & 0xff;
      lame[23] = g & 0xff;
    }
    out.push(...lame);
  }
  return new Uint8Array(out.slice(0, f.cut ?? out.length)).buffer;
}

const record = (sampleRate: number, samplesPerFrame: number, frames: number, delay: number, padding: number): GaplessRecord => ({
  sampleRate,
  samplesPerFrame,
  frames,
  delay,
  padding,
});

describe('readGapless', () => {
  const shipped = readFileSync(resolve(import.meta.dirname, '../../resources/audio/jacuzzi-ambience.mp3'));

  it('reads the shipped recording: 668 frames of 1152 samples at 32 kHz, 576 of delay, 960 of padding', () => {
    const bytes = shipped.buffer.slice(shipped.byteOffset, shipped.byteOffset + shipped.length);
    expect(readGapless(bytes)).toEqual(record(32000, 1152, 668, 576, 960));
  });

  const lame = { tag: 'Info', encoder: 'LAME3.100', frames: 668, delay: 576, padding: 960 };
  it.each<[string, FrameFixture, GaplessRecord | null]>([
    ['a bare frame, no tag before it', { header: MPEG1_32K_MONO, sideInfo: 17, ...lame }, record(32000, 1152, 668, 576, 960)],
    ['after a tag with a footer', { id3: 30, id3Footer: true, header: MPEG1_32K_MONO, sideInfo: 17, ...lame }, record(32000, 1152, 668, 576, 960)],
    ['stereo: 32 bytes of side information', { header: MPEG1_44K_STEREO, sideInfo: 32, ...lame, tag: 'Xing' }, record(44100, 1152, 668, 576, 960)],
    ['MPEG-2: 576 samples a frame, 9 bytes of mono side information', { header: MPEG2_22K_MONO, sideInfo: 9, ...lame }, record(22050, 576, 668, 576, 960)],
    ['a frame with a CRC word', { id3: 4, header: MPEG1_32K_MONO, crc: true, sideInfo: 17, ...lame }, record(32000, 1152, 668, 576, 960)],
    ['only the frame count recorded (no byte count, table or quality)', { header: MPEG1_32K_MONO, sideInfo: 17, ...lame, flags: 1, delay: 1105, padding: 4095 }, record(32000, 1152, 668, 1105, 4095)],
    ['the Lavc encoder name', { header: MPEG1_32K_MONO, sideInfo: 17, ...lame, encoder: 'Lavc60.3' }, record(32000, 1152, 668, 576, 960)],
    ['no Xing or Info header', { header: MPEG1_32K_MONO, sideInfo: 17, ...lame, tag: 'Xong' }, null],
    ['no frame count', { header: MPEG1_32K_MONO, sideInfo: 17, ...lame, flags: 0xe }, null],
    ['no LAME extension', { header: MPEG1_32K_MONO, sideInfo: 17, ...lame, encoder: undefined }, null],
    ['Layer II', { header: MPEG1_LAYER2, sideInfo: 17, ...lame }, null],
    ['no frame sync after the tag', { id3: 8, header: 0x12345678, sideInfo: 17, ...lame }, null],
    ['cut short inside the LAME extension', { header: MPEG1_32K_MONO, sideInfo: 17, ...lame, cut: 4 + 17 + 120 + 22 }, null],
    ['cut short inside the frame header', { header: MPEG1_32K_MONO, sideInfo: 17, ...lame, cut: 3 }, null],
  ])('%s', (_, f, expected) => {
    expect(readGapless(fixture(f))).toEqual(expected);
  });
});

describe('recordingRegion', () => {
  const shipped = record(32000, 1152, 668, 576, 960);
  const start = (576 + DECODER_DELAY) / 32000;
  it.each([
    { what: 'every sample kept, at the file rate', duration: 769_536 / 32000, region: { start, end: start + 24 } },
    { what: 'every sample kept, a resampler a sample longer', duration: 769_536 / 32000 + 1 / 48000, region: { start, end: start + 24 } },
    { what: 'delay and padding trimmed', duration: 24, region: null },
    { what: 'a length that matches neither', duration: 24.025, region: null },
    { what: 'no buffer at all', duration: 0, region: null },
  ])('$what: $region', ({ duration, region }) => {
    expect(recordingRegion(duration, shipped)).toEqual(region);
  });

  it('ends the region with the buffer when the padding is shorter than the decoder delay', () => {
    const short = record(32000, 1152, 668, 576, 100);
    expect(recordingRegion(769_536 / 32000, short)).toEqual({ start, end: 769_536 / 32000 });
  });

  it('finds nothing in a record of no sound', () => {
    expect(recordingRegion(1152 / 32000, record(32000, 1152, 1, 576, 576))).toBeNull();
  });
});
