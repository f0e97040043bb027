// The audio sent for transcription: 16 kHz mono 16-bit PCM in a RIFF/WAVE file.

export const SAMPLE_RATE = 16000;
export const WAV_MIME = 'audio/wav';
const HEADER_BYTES = 44;

function write_text(view: DataView, offset: number, text: string): void {
  for (let i = 0; i < text.length; i++) view.setUint8(offset + i, text.charCodeAt(i));
}

/** One float sample as signed 16-bit: clamped to [-1, 1], scaled asymmetrically, truncated. */
export function to_pcm16(sample: number): number {
  const s = Number.isNaN(sample) ? 0 : Math.max(-1, Math.min(1, sample));
  return Math.trunc(s < 0 ? s * 32768 : s * 32767);
}

export function encode_wav_bytes(samples: ArrayLike<number>): Uint8Array {
  const n = samples.length;
  const buffer = new ArrayBuffer(HEADER_BYTES + 2 * n);
  const view = new DataView(buffer);
  write_text(view, 0, 'RIFF');
  view.setUint32(4, 36 + 2 * n, true);
  write_text(view, 8, 'WAVE');
  write_text(view, 12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, SAMPLE_RATE, true);
  view.setUint32(28, SAMPLE_RATE * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  write_text(view, 36, 'data');
  view.setUint32(40, 2 * n, true);
  for (let i = 0; i < n; i++) view.setInt16(HEADER_BYTES + 2 * i, to_pcm16(samples[i]), true);
  return new Uint8Array(buffer);
}

export function encode_wav(samples: ArrayLike<number>): Blob {
  return new Blob([encode_wav_bytes(samples) as BlobPart], { type: WAV_MIME });
}

/** The duration rounded up to whole seconds, as the service is told. */
export function wav_seconds(sample_count: number): number {
  return Math.ceil(sample_count / SAMPLE_RATE);
}

export function utterance_ms(sample_count: number): number {
  return (sample_count / SAMPLE_RATE) * 1000;
}

/** Base64 of the bytes (what follows the comma of their data URL). */
export function bytes_to_base64(bytes: Uint8Array): string {
  let binary = '';
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK) {
    binary += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  }
  return btoa(binary);
}

export async function blob_to_base64(blob: Blob): Promise<string> {
  return bytes_to_base64(new Uint8Array(await blob.arrayBuffer()));
}
