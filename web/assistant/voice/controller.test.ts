import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { describe_voice_state, MIC_TEXT, start_error, VoiceController, type VoiceState } from './controller';
import { FakeAudio, FakeDetector, FakeService, samples_of_ms } from './test_fakes';

const flush = () => vi.advanceTimersByTimeAsync(0);

function make(stored: Record<string, unknown> = {}, opts: { hold_create?: boolean } = {}) {
  const service = new FakeService();
  const texts: string[] = [];
  const kv = new Map<string, unknown>(Object.entries(stored));
  let release_create: (() => void) | null = null;
  const controller = new VoiceController({
    create_detector: async (events) => {
      if (opts.hold_create) await new Promise<void>((r) => (release_create = r));
      return new FakeDetector(events);
    },
    call: service.call,
    make_audio: (src) => new FakeAudio(src),
    settings: { get: async (k) => kv.get(k), put: async (k, v) => void kv.set(k, v) },
    on_text: (t) => texts.push(t),
    now: () => Date.now(),
  });
  const states: VoiceState[] = [];
  controller.subscribe(() => {
    const s = controller.get_snapshot().state;
    if (states[states.length - 1] !== s) states.push(s);
  });
  return {
    service,
    texts,
    kv,
    controller,
    states,
    snap: () => controller.get_snapshot(),
    release: () => release_create?.(),
  };
}

async function listening(stored: Record<string, unknown> = { voice_on: true }) {
  const t = make(stored);
  t.controller.set_enabled(true);
  await t.controller.load();
  await flush();
  expect(t.snap().state).toBe('listening');
  return { ...t, det: FakeDetector.last() };
}

beforeEach(() => {
  vi.useFakeTimers();
  FakeAudio.reset();
  FakeDetector.made = [];
});
afterEach(() => vi.useRealTimers());

describe('stored settings', () => {
  it.each([
    [{}, false, 'female'],
    [{ voice_on: true, voice_gender: 'male' }, true, 'male'],
    [{ voice_on: 'yes', voice_gender: 'robot' }, false, 'female'],
    [{ voice_on: true, voice_gender: 7 }, true, 'female'],
  ])('%j → on %s, %s', async (stored, on, gender) => {
    const t = make(stored);
    await t.controller.load();
    expect(t.snap()).toMatchObject({ on, gender });
  });

  it('setOn and setGender store their values; a bad gender is ignored', async () => {
    const t = make();
    t.controller.setOn(true);
    t.controller.setGender('male');
    t.controller.setGender('robot' as never);
    await flush();
    expect([t.kv.get('voice_on'), t.kv.get('voice_gender'), t.snap().gender]).toEqual([true, 'male', 'male']);
  });
});

describe('the listening cycle', () => {
  it('goes off → starting → listening only while enabled and on; off destroys the detector', async () => {
    const t = make({ voice_on: true });
    await t.controller.load();
    expect(t.snap().state).toBe('off');
    t.controller.set_enabled(true);
    expect(t.snap().state).toBe('starting');
    await flush();
    expect(t.states).toEqual(['off', 'starting', 'listening']);
    const det = FakeDetector.last();
    t.controller.setOn(false);
    expect(t.snap().state).toBe('off');
    expect(det.destroyed).toBe(true);
    t.controller.setOn(true);
    await flush();
    expect(FakeDetector.made).toHaveLength(2);
    expect(t.snap().state).toBe('listening');
  });

  it.each([
    [new DOMException('Permission denied', 'NotAllowedError'), 'mic'],
    [new Error('Requested device not found'), 'mic'],
    [new DOMException('', 'NotFoundError'), 'mic'],
    [new Error('Invalid constraint'), 'Invalid constraint'],
    [new Error('model failed'), 'model failed'],
  ])('a start failure %s gives error %s and the microphone text', async (failure, error) => {
    expect(start_error(failure)).toBe(error);
    const t = make();
    const original = FakeDetector.prototype.start;
    FakeDetector.prototype.start = async function () {
      throw failure;
    };
    try {
      t.controller.set_enabled(true);
      t.controller.setOn(true);
      await flush();
      expect(t.snap()).toMatchObject({ state: 'error', error });
      expect(describe_voice_state(t.snap().state, t.snap().error)).toEqual(
        error === 'mic' ? MIC_TEXT : describe_voice_state('error', null),
      );
    } finally {
      FakeDetector.prototype.start = original;
    }
    // off and on again tries again
    t.controller.setOn(false);
    t.controller.setOn(true);
    await flush();
    expect(t.snap()).toMatchObject({ state: 'listening', error: null });
  });

  it('off while "starting": the late detector is started and destroyed, nothing is passed on', async () => {
    const t = make({}, { hold_create: true });
    t.controller.set_enabled(true);
    t.controller.setOn(true);
    await flush();
    expect(t.snap().state).toBe('starting');
    t.controller.setOn(false);
    t.release();
    await flush();
    const det = FakeDetector.last();
    expect(det.started).toBe(1);
    expect(det.destroyed).toBe(true);
    expect(t.snap().state).toBe('off');
    det.events.on_speech_start();
    det.events.on_speech_end(samples_of_ms(2000));
    await flush();
    expect(t.service.requests).toHaveLength(0);
  });

  it('drops a 400 ms utterance without a request, sends a 1 s one as a WAV', async () => {
    const t = await listening();
    t.det.events.on_speech_start();
    expect(t.snap().state).toBe('hearing');
    t.det.events.on_speech_end(samples_of_ms(400));
    await flush();
    expect(t.service.requests).toHaveLength(0);
    expect(t.snap().state).toBe('listening');
    t.det.events.on_speech_start();
    t.det.events.on_speech_end(samples_of_ms(1000));
    expect(t.snap().state).toBe('thinking');
    expect(t.service.requests[0]).toMatchObject({ action: 'stt', mime: 'audio/wav', seconds: 1 });
    expect(atob(String(t.service.requests[0].audio)).slice(0, 4)).toBe('RIFF');
    t.service.answer(0, { text: '  افتح الدرج ' });
    await flush();
    expect(t.texts).toEqual(['افتح الدرج']);
    expect(t.snap().state).toBe('listening');
  });

  it('a misfire goes back to listening; a failed transcription is silent', async () => {
    const t = await listening();
    t.det.events.on_speech_start();
    t.det.events.on_misfire();
    expect(t.snap().state).toBe('listening');
    t.det.events.on_speech_start();
    t.det.events.on_speech_end(samples_of_ms(1000));
    t.service.fail(0, new Error('network'));
    await flush();
    expect(t.texts).toEqual([]);
    expect(t.snap()).toMatchObject({ state: 'listening', error: 'network' });
    expect(describe_voice_state('listening', 'network')).toEqual(describe_voice_state('listening', null));
  });

  it('cuts continuous speech between 15 and 15.5 s; speech during the transcription is ignored', async () => {
    const t = await listening();
    await vi.advanceTimersByTimeAsync(250);
    t.det.events.on_speech_start();
    t.det.pending_audio = samples_of_ms(15_000);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(t.det.paused).toBe(0);
    await vi.advanceTimersByTimeAsync(501);
    expect(t.det.paused).toBe(1);
    expect(t.det.started).toBe(2);
    expect(t.service.of('stt')).toHaveLength(1);
    expect(t.service.of('stt')[0].seconds).toBe(15);
    expect(t.snap().state).toBe('thinking');
    // the speaker goes on: not counted, not sent
    t.det.events.on_speech_start();
    t.det.events.on_speech_end(samples_of_ms(3000));
    await vi.advanceTimersByTimeAsync(20_000);
    expect(t.service.of('stt')).toHaveLength(1);
    expect(t.det.paused).toBe(1);
    expect(t.snap().state).toBe('thinking');
  });
});

describe('speaking and listening exclude each other', () => {
  it('speech while a reply plays or in the 300 ms after it is not heard', async () => {
    const t = await listening();
    expect(t.controller.speak('أيوه، سامعك. قول عايز إيه.')).toBe(true);
    expect(t.service.of('tts')[0]).toMatchObject({ gender: 'female' });
    t.service.speech(0);
    await flush();
    expect(t.snap().state).toBe('speaking');
    t.det.events.on_speech_start();
    t.det.events.on_speech_end(samples_of_ms(2000));
    await flush();
    expect(t.snap().state).toBe('speaking');
    FakeAudio.made[0].end();
    await vi.advanceTimersByTimeAsync(200);
    t.det.events.on_speech_start();
    t.det.events.on_speech_end(samples_of_ms(2000));
    await vi.advanceTimersByTimeAsync(100);
    expect(t.service.of('stt')).toHaveLength(0);
    expect(t.snap()).toMatchObject({ state: 'listening', busy: false });
  });

  it('a reply that ends during a transcription leaves it busy until the transcription ends', async () => {
    const t = await listening();
    t.controller.speak('short reply');
    t.service.speech(0);
    await flush();
    // a counted start from before the reply: its utterance ends while the reply plays
    FakeAudio.made[0].end();
    await vi.advanceTimersByTimeAsync(300);
    t.det.events.on_speech_start();
    t.det.events.on_speech_end(samples_of_ms(1000));
    expect(t.snap()).toMatchObject({ state: 'thinking', busy: true });
    t.controller.speak('another reply');
    t.service.speech(2);
    await flush();
    FakeAudio.made[1].end();
    await vi.advanceTimersByTimeAsync(300);
    expect(t.snap().busy).toBe(true);
    t.det.events.on_speech_start();
    expect(t.snap().state).not.toBe('hearing');
    t.service.answer(1, { text: 'x' });
    await flush();
    expect(t.snap()).toMatchObject({ state: 'listening', busy: false });
  });

  it('speak needs the switch on and the mode enabled; off hushes', async () => {
    const t = make();
    expect(t.controller.speak('hello there')).toBe(false);
    const l = await listening();
    l.controller.speak('hello there');
    l.service.speech(0);
    await flush();
    l.controller.setOn(false);
    expect(FakeAudio.made[0]).toBeDefined();
    expect(l.snap()).toMatchObject({ state: 'off', busy: false });
  });

  it('uses the chosen voice', async () => {
    const t = await listening({ voice_on: true, voice_gender: 'male' });
    t.controller.speak('hello');
    expect(t.service.of('tts')[0]).toEqual({ action: 'tts', text: 'hello', gender: 'male' });
  });
});
