// A page with the voice controller and the real detector for the browser tests (built by them, not
// part of the program); its service is answered here and the test reads window.__voice.
import { VoiceController } from '../controller';
import { create_mic_detector } from '../mic_detector';

type Request = { action: string; [k: string]: unknown };
const sent: (Request & { at: number })[] = [];
const played: { src: string; at: number; ended?: number }[] = [];
const states: { state: string; at: number }[] = [];
const texts: string[] = [];
const answers: Record<string, string> = {};
const kv = new Map<string, unknown>();

// a tone for every piece (0.4 s, 0.2 s for the second), so playback takes real time
function tone(n: number): string {
  const buf = new ArrayBuffer(44 + 2 * n);
  const v = new DataView(buf);
  const text = (at: number, s: string) => [...s].forEach((c, i) => v.setUint8(at + i, c.charCodeAt(0)));
  text(0, 'RIFF');
  v.setUint32(4, 36 + 2 * n, true);
  text(8, 'WAVEfmt ');
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true);
  v.setUint16(22, 1, true);
  v.setUint32(24, 16000, true);
  v.setUint32(28, 32000, true);
  v.setUint16(32, 2, true);
  v.setUint16(34, 16, true);
  text(36, 'data');
  v.setUint32(40, 2 * n, true);
  for (let i = 0; i < n; i++) v.setInt16(44 + 2 * i, Math.round(Math.sin(i / 6) * 2000), true);
  let bin = '';
  new Uint8Array(buf).forEach((b) => (bin += String.fromCharCode(b)));
  return btoa(bin);
}

const controller = new VoiceController({
  create_detector: create_mic_detector,
  call: async (request) => {
    sent.push({ ...request, at: performance.now() });
    if (request.action === 'stt') return { text: 'يا تافرين افتح الآلة الحاسبة' };
    // the second piece is made first: playback must still keep the order
    const second = String(request.text).startsWith('then');
    await new Promise((r) => setTimeout(r, second ? 50 : 400));
    const audio = tone(second ? 3200 : 6400);
    answers[String(request.text)] = audio;
    return { mime: 'audio/wav', audio };
  },
  make_audio: (src) => {
    const audio = new Audio(src);
    const entry: { src: string; at: number; ended?: number } = { src, at: performance.now() };
    audio.addEventListener('playing', () => played.push(entry));
    audio.addEventListener('ended', () => (entry.ended = performance.now()));
    return audio;
  },
  settings: { get: async (k) => kv.get(k), put: async (k, v) => void kv.set(k, v) },
  on_text: (t) => texts.push(t),
});
controller.subscribe(() => states.push({ state: controller.get_snapshot().state, at: performance.now() }));

Object.assign(window, {
  __voice: { controller, sent, played, states, texts, answers },
});
