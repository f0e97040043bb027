// Spoken fixtures: espeak-ng's Arabic between stretches of silence, as 16 kHz mono 16-bit WAVs
// (sox writes a 32-bit extensible WAV unless told the sample format).
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

/** The request the voice tests speak, wake word first. */
export const SPOKEN_REQUEST = 'يا تافرين، افتح الآلة الحاسبة واكتب مية وعشرين';

const PCM = ['-r', '16000', '-c', '1', '-b', '16', '-e', 'signed-integer'];

/**
 * Writes `name`.wav in `dir`: `before` s of silence, `text` spoken, `after` s of silence.
 * Returns {path, speech_s} (the length of the speech alone).
 */
export function speech_wav(dir, name, text, { before = 1.5, after = 4.5 } = {}) {
  const spoken = join(dir, `${name}-speech.wav`);
  execFileSync('espeak-ng', ['-v', 'ar', '-w', spoken, text]);
  const speech = join(dir, `${name}-speech16.wav`);
  execFileSync('sox', [spoken, ...PCM, speech]);
  const speech_s = Number(execFileSync('soxi', ['-D', speech]).toString());
  const silence = (s, f) => execFileSync('sox', ['-n', ...PCM, f, 'trim', '0', String(s)]);
  silence(before, join(dir, `${name}-a.wav`));
  silence(after, join(dir, `${name}-b.wav`));
  const path = join(dir, `${name}.wav`);
  execFileSync('sox', [join(dir, `${name}-a.wav`), speech, join(dir, `${name}-b.wav`), ...PCM, path]);
  return { path, speech_s };
}
