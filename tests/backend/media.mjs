// The bytes the agent function makes and reads: small PNG images, WAV files of 16 kHz mono 16-bit
// PCM (checked on the way in, made as a tone on the way out), and the pixel size of a JPEG.
import { createHash } from 'node:crypto';
import { deflateSync } from 'node:zlib';

export const WAV_RATE = 16000;
const WAV_HEADER = 44;

// ---- PNG ----------------------------------------------------------------------------------------

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

export function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function png_chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// An RGB picture of `size` × `size` in two colours taken from the seed text, in diagonal bands, so
// that different prompts give different files.
export function make_png(seed, size = 64) {
  const h = createHash('sha256').update(String(seed)).digest();
  const a = [h[0], h[1], h[2]];
  const b = [255 - h[0], 255 - h[1], 255 - h[2]];
  const raw = Buffer.alloc(size * (1 + size * 3));
  for (let y = 0; y < size; y += 1) {
    const row = y * (1 + size * 3);
    raw[row] = 0; // filter: none
    for (let x = 0; x < size; x += 1) {
      const c = Math.floor((x + y) / 8) % 2 === 0 ? a : b;
      raw.set(c, row + 1 + x * 3);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bits per channel
  ihdr[9] = 2; // RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    png_chunk('IHDR', ihdr),
    png_chunk('IDAT', deflateSync(raw)),
    png_chunk('IEND', Buffer.alloc(0)),
  ]);
}

// ---- WAV ----------------------------------------------------------------------------------------

// Checks a WAV file laid out as the program writes it (one "fmt " chunk of 16 bytes, then "data",
// 16000 Hz, one channel, 16-bit PCM, lengths that agree with the file). Gives {samples} or {error}.
export function read_wav(buf) {
  if (buf.length < WAV_HEADER) return { error: 'shorter than a WAV header' };
  const tag = (at) => buf.toString('latin1', at, at + 4);
  if (tag(0) !== 'RIFF' || tag(8) !== 'WAVE') return { error: 'not a RIFF WAVE file' };
  if (tag(12) !== 'fmt ' || buf.readUInt32LE(16) !== 16) return { error: 'no 16-byte fmt chunk first' };
  const fields = [
    ['format', buf.readUInt16LE(20), 1],
    ['channels', buf.readUInt16LE(22), 1],
    ['sample rate', buf.readUInt32LE(24), WAV_RATE],
    ['byte rate', buf.readUInt32LE(28), WAV_RATE * 2],
    ['block align', buf.readUInt16LE(32), 2],
    ['bits per sample', buf.readUInt16LE(34), 16],
  ];
  for (const [name, got, want] of fields) {
    if (got !== want) return { error: `${name} ${got}, not ${want}` };
  }
  if (tag(36) !== 'data') return { error: 'no data chunk after fmt' };
  const data = buf.readUInt32LE(40);
  if (data % 2 !== 0) return { error: 'odd data length' };
  if (data !== buf.length - WAV_HEADER)
    return { error: `data length ${data}, file holds ${buf.length - 44}` };
  if (buf.readUInt32LE(4) !== 36 + data) return { error: 'RIFF length does not match' };
  return { samples: data / 2 };
}

export function encode_wav(samples) {
  const buf = Buffer.alloc(WAV_HEADER + samples.length * 2);
  buf.write('RIFF', 0, 'latin1');
  buf.writeUInt32LE(36 + samples.length * 2, 4);
  buf.write('WAVEfmt ', 8, 'latin1');
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(WAV_RATE, 24);
  buf.writeUInt32LE(WAV_RATE * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36, 'latin1');
  buf.writeUInt32LE(samples.length * 2, 40);
  for (let i = 0; i < samples.length; i += 1) buf.writeInt16LE(samples[i], WAV_HEADER + i * 2);
  return buf;
}

// The stand-in for speech: a soft tone whose length grows with the text, fading in and out so it
// does not click.
// 60 ms a character: a long reply takes as long to play as real speech would, so tests can see
// what happens while the assistant is still talking.
export const TONE_MS_PER_CHAR = 60;

export function tone_seconds(chars) {
  return (chars * TONE_MS_PER_CHAR) / 1000;
}

/** The largest absolute sample of a 16-bit PCM WAV as a fraction of full scale (0 to 1). */
export function wav_peak(buf) {
  let peak = 0;
  for (let at = WAV_HEADER; at + 1 < buf.length; at += 2)
    peak = Math.max(peak, Math.abs(buf.readInt16LE(at)));
  return peak / 32768;
}

export function make_tone(chars, gender) {
  const n = Math.round(tone_seconds(chars) * WAV_RATE);
  const hz = gender === 'male' ? 220 : 440;
  const fade = Math.round(0.02 * WAV_RATE);
  const samples = new Int16Array(n);
  for (let i = 0; i < n; i += 1) {
    const edge = Math.min(1, i / fade, (n - 1 - i) / fade);
    samples[i] = Math.round(Math.sin((2 * Math.PI * hz * i) / WAV_RATE) * 6000 * edge);
  }
  return encode_wav(samples);
}

// ---- JPEG ---------------------------------------------------------------------------------------

// The width and height in the first start-of-frame segment, or null when the bytes are not a JPEG
// or end before one.
export function jpeg_size(buf) {
  if (buf.length < 4 || buf[0] !== 0xff || buf[1] !== 0xd8) return null;
  let i = 2;
  while (i + 3 < buf.length) {
    if (buf[i] !== 0xff) return null;
    const marker = buf[i + 1];
    if (marker === 0xff) {
      i += 1; // fill byte
      continue;
    }
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      i += 2; // no length
      continue;
    }
    if (marker === 0xd9 || marker === 0xda) return null; // end of image or scan before a frame
    const length = buf.readUInt16BE(i + 2);
    const sof = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
    if (sof) {
      if (i + 9 > buf.length) return null;
      const height = buf.readUInt16BE(i + 5);
      const width = buf.readUInt16BE(i + 7);
      return width > 0 && height > 0 ? { width, height } : null;
    }
    i += 2 + length;
  }
  return null;
}
