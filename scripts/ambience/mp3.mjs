// Container work on the encoder's output: a fixed-size ID3v2.4 tag and a check of every figure the
// shipped recording promises (the shell serves it by size, the front end loops it by length).

export const FORMAT = {
  tagBytes: 44,
  tagPadding: 10,
  encoderFrameBytes: 24,
  frameBytes: 288,
  frames: 669,
  audioFrames: 668,
  audioBytes: 192672,
  delay: 576,
  padding: 960,
  totalBytes: 192716,
  sampleRate: 32000,
  samples: 768000,
};

const MONO_SIDE_INFO = 17;

function syncsafe(n) {
  return Buffer.from([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f]);
}

function readSyncsafe(buf, at) {
  return (buf[at] << 21) | (buf[at + 1] << 14) | (buf[at + 2] << 7) | buf[at + 3];
}

/** The encoder name from the encoder's own ID3v2 tag (its TSSE frame), without the trailing NULs. */
function encoderName(mp3, tagEnd) {
  for (let at = 10; at + 10 <= tagEnd; ) {
    const id = mp3.toString('latin1', at, at + 4);
    const size = readSyncsafe(mp3, at + 4);
    if (id === 'TSSE') return mp3.subarray(at + 11, at + 10 + size).toString('latin1').replace(/\0+$/, '');
    if (size === 0) break;
    at += 10 + size;
  }
  throw new Error('encoder output has no TSSE frame');
}

/**
 * Replaces the encoder's tag with ours: one TSSE frame naming the encoder, with no NUL terminator
 * (ID3v2.4 needs none), then fixed padding. The audio frames are kept byte for byte, so the Info
 * header's checksum stays valid.
 */
export function retag(mp3) {
  if (mp3.toString('latin1', 0, 3) !== 'ID3') throw new Error('encoder output has no ID3v2 tag');
  const tagEnd = 10 + readSyncsafe(mp3, 6);
  const text = Buffer.from(encoderName(mp3, tagEnd), 'latin1');
  const frame = Buffer.concat([
    Buffer.from('TSSE', 'latin1'),
    syncsafe(1 + text.length),
    Buffer.from([0, 0, 3]), // flags, then UTF-8 text encoding
    text,
  ]);
  const body = Buffer.concat([frame, Buffer.alloc(FORMAT.tagPadding)]);
  const header = Buffer.concat([Buffer.from('ID3', 'latin1'), Buffer.from([4, 0, 0]), syncsafe(body.length)]);
  return Buffer.concat([header, body, mp3.subarray(tagEnd)]);
}

/** Throws with the first figure that differs from FORMAT. */
export function verify(mp3) {
  const expect = (what, got, want) => {
    if (got !== want) throw new Error(`${what}: ${got}, expected ${want}`);
  };
  expect('file size', mp3.length, FORMAT.totalBytes);
  expect('tag size', 10 + readSyncsafe(mp3, 6), FORMAT.tagBytes);
  expect('tag version', mp3[3], 4);
  expect('first tag frame', mp3.toString('latin1', 10, 14), 'TSSE');
  expect('TSSE size', 10 + readSyncsafe(mp3, 14), FORMAT.encoderFrameBytes);
  for (let at = 10 + FORMAT.encoderFrameBytes; at < FORMAT.tagBytes; at++) {
    expect(`tag padding byte ${at}`, mp3[at], 0);
  }
  let frames = 0;
  for (let at = FORMAT.tagBytes; at < mp3.length; at += FORMAT.frameBytes, frames++) {
    // MPEG-1 Layer III without CRC, 64 kbit/s, 32 kHz, no padding bit, single channel.
    expect(`frame ${frames} header`, (mp3.readUInt32BE(at) & 0xfffffec0) >>> 0, 0xfffb58c0);
  }
  expect('frame count', frames, FORMAT.frames);
  const info = FORMAT.tagBytes + 4 + MONO_SIDE_INFO;
  expect('Info tag', mp3.toString('latin1', info, info + 4), 'Info');
  expect('Info frames', mp3.readUInt32BE(info + 8), FORMAT.audioFrames);
  expect('Info bytes', mp3.readUInt32BE(info + 12), FORMAT.audioBytes);
  const gapless = mp3.readUIntBE(info + 141, 3);
  expect('encoder delay', gapless >> 12, FORMAT.delay);
  expect('end padding', gapless & 0xfff, FORMAT.padding);
  expect('samples', FORMAT.audioFrames * 1152 - FORMAT.delay - FORMAT.padding, FORMAT.samples);
}
