// Spoken replies: a reply is cut into at most two pieces whose speech is requested at once and
// played strictly in order, 300 ms apart. The queue keeps the controller busy from the moment a
// piece waits until 300 ms after the last one ends, so the microphone never takes the
// assistant's own voice for a request.

export const TTS_MAX_CHARS = 1200;
export const SPEECH_GAP_MS = 300;
/** A mark must leave more than this many characters on each side to split a reply. */
const SPLIT_MARGIN = 15;

export interface SpeechAudio {
  mime: string;
  audio: string;
}

/** The playing element, as far as the queue needs it (an HTMLAudioElement in the page). */
export interface AudioPlayer {
  play(): Promise<void>;
  pause(): void;
  addEventListener(type: 'ended' | 'error' | 'pause', listener: () => void): void;
}

export type MakeAudio = (src: string) => AudioPlayer;

/** Blanks collapsed, trimmed, cut to the service's limit. */
export function clean_reply(text: string): string {
  return text.replace(/\s+/g, ' ').trim().slice(0, TTS_MAX_CHARS);
}

/** One or two pieces: split after the first sentence mark followed by a blank, if not too near an end. */
export function split_reply(text: string): string[] {
  const match = /[.!?؟،,](?=\s)/.exec(text);
  if (match && match.index > SPLIT_MARGIN && match.index < text.length - SPLIT_MARGIN) {
    return [text.slice(0, match.index + 1), text.slice(match.index + 2)];
  }
  return [text];
}

interface Piece {
  answer: Promise<SpeechAudio | null>;
  /** The last piece of its reply carries what runs when the reply has been spoken. */
  on_spoken?: () => void;
}

export interface SpeechQueueOptions {
  synthesize: (text: string) => Promise<SpeechAudio>;
  make_audio: MakeAudio;
  /** Called whenever busy or playing changes. */
  on_change: () => void;
}

export class SpeechQueue {
  private queue: Piece[] = [];
  private current: { piece: Piece; audio: AudioPlayer | null; finish: () => void } | null = null;
  private gap_timer: ReturnType<typeof setTimeout> | null = null;
  private generation = 0;
  private readonly options: SpeechQueueOptions;

  constructor(options: SpeechQueueOptions) {
    this.options = options;
  }

  /** A piece plays, waits to play, or its 300 ms pause has not ended. */
  get busy(): boolean {
    return this.current !== null || this.queue.length > 0 || this.gap_timer !== null;
  }

  get playing(): boolean {
    return this.current !== null;
  }

  /** Queues a cleaned reply; `on_spoken` runs when its last piece has ended (not when hushed). */
  speak(text: string, on_spoken?: () => void): boolean {
    const clean = clean_reply(text);
    if (clean === '') return false;
    const pieces = split_reply(clean);
    pieces.forEach((piece, i) => {
      const answer = this.options.synthesize(piece).then(
        (a) => (a && typeof a.audio === 'string' && a.audio !== '' ? a : null),
        () => null,
      );
      this.queue.push({ answer, on_spoken: i === pieces.length - 1 ? on_spoken : undefined });
    });
    this.options.on_change();
    this.play_next();
    return true;
  }

  /** Empties the queue and stops the piece being played; audio still on its way is dropped. */
  hush(): void {
    this.generation++;
    this.queue = [];
    const current = this.current;
    this.current = null;
    if (current?.audio) {
      try {
        current.audio.pause();
      } catch {
        // an element that cannot pause has stopped anyway
      }
    }
    if (this.gap_timer !== null) clearTimeout(this.gap_timer);
    this.gap_timer = null;
    this.options.on_change();
  }

  private play_next(): void {
    if (this.current !== null || this.gap_timer !== null) return;
    const piece = this.queue.shift();
    if (!piece) return;
    const generation = this.generation;
    let done = false;
    const slot = { piece, audio: null as AudioPlayer | null, finish: () => {} };
    slot.finish = () => {
      if (done) return;
      done = true;
      if (this.current !== slot || generation !== this.generation) return;
      this.current = null;
      piece.on_spoken?.();
      const timer = setTimeout(() => {
        // clears only its own pause: a hush or a later piece owns its own timer
        if (this.gap_timer !== timer) return;
        this.gap_timer = null;
        this.options.on_change();
        this.play_next();
      }, SPEECH_GAP_MS);
      this.gap_timer = timer;
      this.options.on_change();
    };
    this.current = slot;
    this.options.on_change();
    void piece.answer.then((answer) => {
      if (this.current !== slot || generation !== this.generation) return;
      if (!answer) return slot.finish();
      let audio: AudioPlayer;
      try {
        audio = this.options.make_audio(`data:${answer.mime};base64,${answer.audio}`);
      } catch {
        return slot.finish();
      }
      slot.audio = audio;
      audio.addEventListener('ended', slot.finish);
      audio.addEventListener('error', slot.finish);
      audio.addEventListener('pause', slot.finish);
      try {
        audio.play().catch(slot.finish);
      } catch {
        slot.finish();
      }
    });
  }
}
