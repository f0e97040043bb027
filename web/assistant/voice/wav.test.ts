import { describe, expect, it } from 'vitest';
import { blob_to_base64, bytes_to_base64, encode_wav, encode_wav_bytes, to_pcm16, wav_seconds } from './wav';

const text_at = (b: Uint8Array, at: number) => String.fromCharCode(...b.subarray(at, at + 4));

describe('encode_wav', () => {
  it('writes the 44-byte header of 16 kHz mono 16-bit PCM', () => {
    const bytes = encode_wav_bytes(new Float32Array(3));
    const v = new DataView(bytes.buffer);
    expect(bytes.length).toBe(44 + 6);
    expect([text_at(bytes, 0), text_at(bytes, 8), text_at(bytes, 12), text_at(bytes, 36)]).toEqual([
      'RIFF',
      'WAVE',
      'fmt ',
      'data',
    ]);
    expect([
      v.getUint32(4, true),
      v.getUint32(16, true),
      v.getUint16(20, true),
      v.getUint16(22, true),
      v.getUint32(24, true),
      v.getUint32(28, true),
      v.getUint16(32, true),
      v.getUint16(34, true),
      v.getUint32(40, true),
    ]).toEqual([42, 16, 1, 1, 16000, 32000, 2, 16, 6]);
  });

  it.each([
    [-1.0, -32768],
    [1.0, 32767],
    [1.5, 32767],
    [-2, -32768],
    [0.5, 16383],
    [-0.5, -16384],
    [0, 0],
  ])('sample %s is written as %s', (sample, pcm) => {
    expect(to_pcm16(sample)).toBe(pcm);
    const v = new DataView(encode_wav_bytes([sample]).buffer);
    expect(v.getInt16(44, true)).toBe(pcm);
  });

  it.each([
    [16000, 1],
    [16001, 2],
    [8000, 1],
  ])('%s samples are sent as %s seconds', (n, seconds) => {
    expect(wav_seconds(n)).toBe(seconds);
  });

  it('is an audio/wav blob whose base64 is the bytes', async () => {
    const blob = encode_wav([0.25, -0.25]);
    expect(blob.type).toBe('audio/wav');
    expect(await blob_to_base64(blob)).toBe(bytes_to_base64(encode_wav_bytes([0.25, -0.25])));
  });
});
