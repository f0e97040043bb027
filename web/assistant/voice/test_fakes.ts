// Fakes for the voice tests: an audio element, a speech service and a speech detector.
import type { AudioPlayer } from './speech_queue';
import type { DetectorEvents, VoiceDetector } from './controller';

export class FakeAudio implements AudioPlayer {
  static made: FakeAudio[] = [];
  static refuse_next = false;
  readonly src: string;
  played = false;
  private handlers = new Map<string, (() => void)[]>();
  constructor(src: string) {
    this.src = src;
    FakeAudio.made.push(this);
  }
  addEventListener(type: string, listener: () => void): void {
    this.handlers.set(type, [...(this.handlers.get(type) ?? []), listener]);
  }
  private fire(type: string): void {
    for (const h of this.handlers.get(type) ?? []) h();
  }
  play(): Promise<void> {
    if (FakeAudio.refuse_next) {
      FakeAudio.refuse_next = false;
      return Promise.reject(new DOMException('not allowed', 'NotAllowedError'));
    }
    this.played = true;
    return Promise.resolve();
  }
  pause(): void {
    this.fire('pause');
  }
  end(): void {
    this.fire('ended');
  }
  fail(): void {
    this.fire('error');
  }
  static playing(): FakeAudio[] {
    return FakeAudio.made.filter((a) => a.played);
  }
  static reset(): void {
    FakeAudio.made = [];
    FakeAudio.refuse_next = false;
  }
}

interface Pending<T> {
  resolve: (v: T) => void;
  reject: (e: unknown) => void;
}

/** A speech service whose answers the test gives, one request at a time, in any order. */
export class FakeService {
  requests: { action: string; [k: string]: unknown }[] = [];
  private pending: Pending<Record<string, unknown>>[] = [];
  call = (request: { action: string; [k: string]: unknown }): Promise<Record<string, unknown>> => {
    this.requests.push(request);
    return new Promise((resolve, reject) => this.pending.push({ resolve, reject }));
  };
  of(action: string) {
    return this.requests.filter((r) => r.action === action);
  }
  answer(index: number, value: Record<string, unknown>): void {
    this.pending[index].resolve(value);
  }
  fail(index: number, error: unknown = new Error('network')): void {
    this.pending[index].reject(error);
  }
  speech(index: number): void {
    this.answer(index, { mime: 'audio/wav', audio: `piece${index}` });
  }
}

export class FakeDetector implements VoiceDetector {
  static made: FakeDetector[] = [];
  started = 0;
  paused = 0;
  destroyed = false;
  running = false;
  /** When set, `start` fails with this error. */
  start_error: unknown = null;
  /** Samples submitted by the next `pause`. */
  pending_audio: Float32Array | null = null;
  readonly events: DetectorEvents;
  constructor(events: DetectorEvents) {
    this.events = events;
    FakeDetector.made.push(this);
  }
  async start(): Promise<void> {
    if (this.destroyed) throw new Error('destroyed');
    if (this.start_error) throw this.start_error;
    this.started++;
    this.running = true;
  }
  async pause(): Promise<void> {
    this.paused++;
    this.running = false;
    if (this.pending_audio) {
      const audio = this.pending_audio;
      this.pending_audio = null;
      this.events.on_speech_end(audio);
    }
  }
  destroy(): void {
    // the detector refuses to be destroyed before it was started
    if (this.started === 0) throw new Error('not started');
    this.destroyed = true;
    this.running = false;
  }
  static last(): FakeDetector {
    return FakeDetector.made[FakeDetector.made.length - 1];
  }
}

export const samples_of_ms = (ms: number) => new Float32Array((ms * 16000) / 1000).fill(0.1);
