// The gapless record an MP3 encoder leaves in its first frame (the Xing or "Info" header with LAME's
// extension), and the part of a decoded buffer that is the recording's own sound. Some decoders trim the
// encoder's delay and padding by this record (Chromium's); others hand back every decoded sample
// (GStreamer's, so WebKitGTK's), and a loop over the whole of such a buffer dips at its seam.

/** What the first frame records: the audio frames after it and the samples to drop at either end. */
export interface GaplessRecord {
  sampleRate: number;
  samplesPerFrame: number;
  /** Audio frames, the header's own frame not counted. */
  frames: number;
  /** Samples the encoder put before the recording's first. */
  delay: number;
  /** Samples the encoder put after the recording's last. */
  padding: number;
}

/** The recording's own sound within a decoded buffer, in seconds. */
export interface LoopRegion {
  start: number;
  end: number;
}

/**
 * Samples every standard MP3 decoder puts out before the encoder's first (its synthesis filter bank's
 * delay, 528 + 1); the encoder's record counts only its own delay.
 */
export const DECODER_DELAY = 529;

const ID3_HEADER = 10;
const ID3_FOOTER_FLAG = 0x10;
const XING_FRAMES_FLAG = 0x1;
const XING_BYTES_FLAG = 0x2;
const XING_TOC_FLAG = 0x4;
const XING_QUALITY_FLAG = 0x8;
const XING_TOC_BYTES = 100;
/** From the start of LAME's extension (after the Xing fields) to its 12 + 12 bits of delay and padding. */
const LAME_GAPLESS_OFFSET = 21;

/** Sample rates by the header's version bits (3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5) and rate index. */
const SAMPLE_RATES: Record<number, number[]> = {
  3: [44100, 48000, 32000],
  2: [22050, 24000, 16000],
  0: [11025, 12000, 8000],
};

/** The 32-bit MPEG audio frame header, field by field. */
const frameHeader = {
  isSync: (h: number) => h >>> 21 === 0x7ff,
  version: (h: number) => (h >>> 19) & 0x3,
  layer: (h: number) => (h >>> 17) & 0x3, // 1: Layer III
  hasCrc: (h: number) => ((h >>> 16) & 0x1) === 0,
  rateIndex: (h: number) => (h >>> 10) & 0x3,
  isMono: (h: number) => ((h >>> 6) & 0x3) === 3,
};

const LAYER_III = 1;
const MPEG1 = 3;

/** Layer III side information, which the Xing header follows, by version and channel count. */
function sideInfoBytes(mpeg1: boolean, mono: boolean): number {
  if (mpeg1) return mono ? 17 : 32;
  return mono ? 9 : 17;
}

/** The ID3v2 tag's length (header, body and any footer), or 0 where the file starts with audio. */
function id3Length(view: DataView): number {
  if (view.byteLength < ID3_HEADER) return 0;
  if (String.fromCharCode(view.getUint8(0), view.getUint8(1), view.getUint8(2)) !== 'ID3') return 0;
  let size = 0;
  for (let i = 6; i < 10; i++) size = (size << 7) | (view.getUint8(i) & 0x7f);
  const footer = view.getUint8(5) & ID3_FOOTER_FLAG ? ID3_HEADER : 0;
  return ID3_HEADER + size + footer;
}

function readTag(view: DataView, at: number): string {
  let tag = '';
  for (let i = 0; i < 4; i++) tag += String.fromCharCode(view.getUint8(at + i));
  return tag;
}

/**
 * The gapless record of an MP3 file's first frame, or null where there is none (no Layer III frame
 * after the tag, no Xing/Info header, no frame count or no LAME extension) or the bytes end early.
 */
export function readGapless(bytes: ArrayBuffer): GaplessRecord | null {
  const view = new DataView(bytes);
  try {
    const at = id3Length(view);
    const h = view.getUint32(at);
    const version = frameHeader.version(h);
    const rates = SAMPLE_RATES[version];
    if (!frameHeader.isSync(h) || frameHeader.layer(h) !== LAYER_III || !rates) return null;
    const sampleRate = rates[frameHeader.rateIndex(h)];
    if (sampleRate === undefined) return null;
    const mpeg1 = version === MPEG1;
    let xing = at + 4 + (frameHeader.hasCrc(h) ? 2 : 0) + sideInfoBytes(mpeg1, frameHeader.isMono(h));
    const tag = readTag(view, xing);
    if (tag !== 'Xing' && tag !== 'Info') return null;
    const flags = view.getUint32(xing + 4);
    if (!(flags & XING_FRAMES_FLAG)) return null;
    const frames = view.getUint32(xing + 8);
    xing += 12;
    if (flags & XING_BYTES_FLAG) xing += 4;
    if (flags & XING_TOC_FLAG) xing += XING_TOC_BYTES;
    if (flags & XING_QUALITY_FLAG) xing += 4;
    // LAME's extension opens with its encoder's name ("LAME3.100", "Lavc60.31", …): four letters at least.
    if (!/^[A-Za-z]{4}$/.test(readTag(view, xing))) return null;
    const at21 = xing + LAME_GAPLESS_OFFSET;
    const gapless = (view.getUint8(at21) << 16) | (view.getUint8(at21 + 1) << 8) | view.getUint8(at21 + 2);
    return { sampleRate, samplesPerFrame: mpeg1 ? 1152 : 576, frames, delay: gapless >>> 12, padding: gapless & 0xfff };
  } catch {
    // Read past the end: a truncated file records nothing usable.
    return null;
  }
}

/**
 * Where a decoded buffer of `duration` seconds holds the recording's own sound, when its decoder kept the
 * encoder's delay and padding (the buffer lasts as long as every frame decoded, give or take half a
 * frame); null when the decoder trimmed them, or the length matches neither, and the whole buffer is
 * the recording.
 */
export function recordingRegion(duration: number, record: GaplessRecord): LoopRegion | null {
  const { sampleRate, samplesPerFrame, frames, delay, padding } = record;
  const kept = (frames * samplesPerFrame) / sampleRate;
  const own = (frames * samplesPerFrame - delay - padding) / sampleRate;
  const offKept = Math.abs(duration - kept);
  if (own <= 0 || offKept >= Math.abs(duration - own) || offKept >= samplesPerFrame / sampleRate / 2) return null;
  const start = (delay + DECODER_DELAY) / sampleRate;
  return { start, end: Math.min(duration, start + own) };
}
