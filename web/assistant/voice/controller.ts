// The voice controller without React: the switch and its stored settings, the listening cycle
// around the speech detector, transcription of each utterance and the spoken replies.
import type { Bilingual } from '../../shared/i18n';
import { SpeechQueue, type MakeAudio, type SpeechAudio } from './speech_queue';
import { bytes_to_base64, encode_wav_bytes, utterance_ms, wav_seconds, WAV_MIME } from './wav';

export const MIN_SPEECH_MS = 500;
export const MAX_HEARING_MS = 15_000;
export const HEARING_CHECK_MS = 500;

export type VoiceState = 'off' | 'starting' | 'listening' | 'hearing' | 'thinking' | 'speaking' | 'error';
export type VoiceGender = 'female' | 'male';

export const MIC_ERROR = 'mic';

const LISTENING_TEXT: Bilingual = {
  ar: '🎙️ المايك شغال — اتكلم على طول، ولو الشباك صغير قول «يا تافرين» الأول',
  en: '🎙️ Mic is on — just talk; when minimized, say “Tavrin” first',
};
export const MIC_TEXT: Bilingual = {
  ar: 'مقدرتش أفتح المايك. اتأكد إن فيه مايك متوصل ومسموح لتافرين يستخدمه من إعدادات الويندوز (Privacy ← Microphone).',
  en: 'Couldn’t open the microphone. Make sure one is connected and Tavrin may use it (Windows Settings → Privacy → Microphone).',
};
const STATE_TEXTS: Record<VoiceState, Bilingual> = {
  off: LISTENING_TEXT,
  starting: { ar: 'بفتح المايك…', en: 'Opening the microphone…' },
  listening: LISTENING_TEXT,
  hearing: { ar: '🎙️ بسمعك…', en: '🎙️ Listening…' },
  thinking: { ar: '⏳ بفهم اللي قلته…', en: '⏳ Understanding what you said…' },
  speaking: { ar: '🔊 بتكلم…', en: '🔊 Speaking…' },
  error: MIC_TEXT,
};

export function describe_voice_state(state: VoiceState, error: string | null): Bilingual {
  return error === MIC_ERROR ? MIC_TEXT : STATE_TEXTS[state];
}

/** A start failure that names the microphone's permission or device reads as "mic". */
export function start_error(e: unknown): string {
  const name =
    e instanceof Error || (typeof e === 'object' && e !== null && 'name' in e)
      ? String((e as Error).name)
      : '';
  const message =
    e instanceof Error
      ? e.message
      : typeof e === 'object' && e !== null && 'message' in e
        ? String((e as Error).message)
        : String(e);
  return /permission|notallowed|notfound|device/i.test(`${name} ${message}`) ? MIC_ERROR : message;
}

export interface DetectorEvents {
  on_speech_start(): void;
  on_misfire(): void;
  on_speech_end(audio: Float32Array): void;
}

/** The speech detector as the controller uses it; `pause` submits the utterance under way. */
export interface VoiceDetector {
  start(): Promise<void>;
  pause(): Promise<void>;
  destroy(): Promise<void> | void;
}

export type CreateDetector = (events: DetectorEvents) => Promise<VoiceDetector>;

export interface VoiceSettingsStore {
  get(key: string): Promise<unknown>;
  put(key: string, value: unknown): Promise<void>;
}

export interface VoiceControllerDeps {
  create_detector: CreateDetector;
  /** The agent service's voice transport (`call_voice`). */
  call: (request: { action: string; [field: string]: unknown }) => Promise<Record<string, unknown>>;
  make_audio: MakeAudio;
  settings: VoiceSettingsStore;
  on_text: (text: string) => void;
  now?: () => number;
}

export interface VoiceSnapshot {
  on: boolean;
  state: VoiceState;
  error: string | null;
  gender: VoiceGender;
  busy: boolean;
}

function is_gender(value: unknown): value is VoiceGender {
  return value === 'female' || value === 'male';
}

function error_text(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export class VoiceController {
  private deps: VoiceControllerDeps;
  private snapshot: VoiceSnapshot = { on: false, state: 'off', error: null, gender: 'female', busy: false };
  private listeners = new Set<() => void>();
  private enabled = false;
  private cycle = 0;
  private detector: VoiceDetector | null = null;
  private check_timer: ReturnType<typeof setInterval> | null = null;
  private heard_since: number | null = null;
  private counted = false;
  private cutting = false;
  private transcribing = false;
  private queue: SpeechQueue;
  private disposed = false;
  private on_text: (text: string) => void;

  constructor(deps: VoiceControllerDeps) {
    this.deps = deps;
    this.on_text = deps.on_text;
    this.queue = new SpeechQueue({
      synthesize: (text) => this.synthesize(text),
      make_audio: deps.make_audio,
      on_change: () => this.on_queue_change(),
    });
  }

  // ---- observing ----

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  get_snapshot = (): VoiceSnapshot => this.snapshot;

  get busy(): boolean {
    return this.transcribing || this.queue.busy;
  }

  private update(next: Partial<VoiceSnapshot>): void {
    const merged = { ...this.snapshot, ...next, busy: this.busy };
    const changed = (Object.keys(merged) as (keyof VoiceSnapshot)[]).some(
      (k) => merged[k] !== this.snapshot[k],
    );
    if (!changed) return;
    this.snapshot = merged;
    for (const listener of [...this.listeners]) listener();
  }

  private now(): number {
    return (this.deps.now ?? (() => performance.now()))();
  }

  /** The panel's handler of each transcribed utterance (it changes as the panel redraws). */
  set_on_text(handler: (text: string) => void): void {
    this.on_text = handler;
  }

  // ---- settings and switch ----

  /** Reads the stored switch and voice; a stored value of another kind is ignored. */
  async load(): Promise<void> {
    this.disposed = false;
    const [on, gender] = await Promise.all([
      this.deps.settings.get('voice_on').catch(() => undefined),
      this.deps.settings.get('voice_gender').catch(() => undefined),
    ]);
    if (this.disposed) return;
    this.update({ gender: is_gender(gender) ? gender : this.snapshot.gender });
    if (on === true) this.apply_on(true);
  }

  setOn = (on: boolean): void => {
    this.apply_on(on === true);
    void this.deps.settings.put('voice_on', on === true).catch(() => {});
  };

  setGender = (gender: VoiceGender): void => {
    if (!is_gender(gender)) return;
    this.update({ gender });
    void this.deps.settings.put('voice_gender', gender).catch(() => {});
  };

  set_enabled(enabled: boolean): void {
    if (enabled === this.enabled) return;
    this.enabled = enabled;
    if (!enabled) this.queue.hush();
    this.reconcile(true);
  }

  private apply_on(on: boolean): void {
    if (on === this.snapshot.on) return;
    if (!on) this.queue.hush();
    this.update({ on });
    this.reconcile(true);
  }

  /** Leaves the page: releases the microphone and silences; `load` brings it back (a remount). */
  dispose(): void {
    this.disposed = true;
    this.enabled = false;
    this.queue.hush();
    this.tear_down();
  }

  private reconcile(changed: boolean): void {
    if (!changed || this.disposed) return;
    this.tear_down();
    if (this.enabled && this.snapshot.on) void this.start_cycle();
  }

  // ---- the listening cycle ----

  private async start_cycle(): Promise<void> {
    const id = ++this.cycle;
    this.update({ state: 'starting' });
    const events: DetectorEvents = {
      on_speech_start: () => id === this.cycle && this.on_speech_start(),
      on_misfire: () => id === this.cycle && this.on_misfire(),
      on_speech_end: (audio) => id === this.cycle && this.on_speech_end(audio),
    };
    let detector: VoiceDetector | null = null;
    try {
      detector = await this.deps.create_detector(events);
      if (id !== this.cycle) return void (await discard(detector, true));
      await detector.start();
    } catch (e) {
      if (id !== this.cycle) {
        if (detector) await discard(detector, false);
        return;
      }
      this.update({ state: 'error', error: start_error(e) });
      if (detector) await discard(detector, false);
      return;
    }
    if (id !== this.cycle) return void (await discard(detector, false));
    this.detector = detector;
    this.update({ state: this.queue.playing ? 'speaking' : 'listening', error: null });
    this.check_timer = setInterval(() => void this.check_hearing(id), HEARING_CHECK_MS);
  }

  private tear_down(): void {
    this.cycle++;
    if (this.check_timer !== null) clearInterval(this.check_timer);
    this.check_timer = null;
    const detector = this.detector;
    this.detector = null;
    this.heard_since = null;
    this.counted = false;
    this.cutting = false;
    if (detector) void discard(detector, false);
    this.update({ state: 'off' });
  }

  private on_speech_start(): void {
    // no barge-in: speech while transcribing or speaking is not counted
    if (this.busy) return;
    this.heard_since = this.now();
    this.counted = true;
    this.update({ state: 'hearing' });
  }

  private on_misfire(): void {
    this.heard_since = null;
    this.counted = false;
    if (!this.busy) this.update({ state: 'listening' });
  }

  private on_speech_end(audio: Float32Array): void {
    this.heard_since = null;
    const counted = this.counted;
    this.counted = false;
    if (counted) void this.transcribe_segment(audio);
  }

  private async check_hearing(id: number): Promise<void> {
    const detector = this.detector;
    if (id !== this.cycle || !detector || this.cutting || this.heard_since === null) return;
    if (this.now() - this.heard_since < MAX_HEARING_MS) return;
    this.cutting = true;
    this.heard_since = null;
    try {
      await detector.pause();
      if (id === this.cycle) await detector.start();
    } catch (e) {
      if (id === this.cycle) this.update({ state: 'error', error: start_error(e) });
    } finally {
      if (id === this.cycle) this.cutting = false;
    }
  }

  private async transcribe_segment(samples: Float32Array): Promise<void> {
    const id = this.cycle;
    if (utterance_ms(samples.length) < MIN_SPEECH_MS || this.busy) {
      if (!this.busy) this.update({ state: 'listening' });
      return;
    }
    const audio = bytes_to_base64(encode_wav_bytes(samples));
    this.transcribing = true;
    this.update({ state: 'thinking' });
    try {
      const answer = await this.deps.call({
        action: 'stt',
        audio,
        mime: WAV_MIME,
        seconds: wav_seconds(samples.length),
      });
      const text = typeof answer.text === 'string' ? answer.text.trim() : '';
      if (text !== '' && id === this.cycle) {
        this.update({ error: null });
        this.on_text(text);
      }
    } catch (e) {
      if (id === this.cycle) this.update({ error: error_text(e) });
    } finally {
      this.transcribing = false;
      if (id === this.cycle) this.update({ state: this.queue.busy ? 'speaking' : 'listening' });
      else this.update({});
    }
  }

  // ---- speaking ----

  private synthesize(text: string): Promise<SpeechAudio> {
    return this.deps
      .call({ action: 'tts', text, gender: this.snapshot.gender })
      .then((a) => ({ mime: String(a.mime ?? ''), audio: typeof a.audio === 'string' ? a.audio : '' }));
  }

  /** Speaks a reply; `on_spoken` runs when its last piece has ended. */
  speak = (text: string, on_spoken?: () => void): boolean => {
    if (!this.snapshot.on || !this.enabled) return false;
    return this.queue.speak(text, on_spoken);
  };

  hush = (): void => this.queue.hush();

  private on_queue_change(): void {
    const state = this.snapshot.state;
    if (this.queue.playing && (state === 'listening' || state === 'hearing' || state === 'thinking')) {
      this.update({ state: 'speaking' });
    } else if (!this.queue.busy && state === 'speaking') {
      this.update({ state: this.transcribing ? 'thinking' : 'listening' });
    } else {
      this.update({});
    }
  }
}

/** Releases a detector; one that never started must be started before it can be destroyed. */
async function discard(detector: VoiceDetector, start_first: boolean): Promise<void> {
  if (start_first) {
    try {
      await detector.start();
    } catch {
      // it is going anyway
    }
  }
  try {
    await detector.destroy();
  } catch {
    // already released
  }
}
