import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clean_reply, SPEECH_GAP_MS, SpeechQueue, split_reply, TTS_MAX_CHARS } from './speech_queue';
import { FakeAudio, FakeService } from './test_fakes';

const flush = () => vi.advanceTimersByTimeAsync(0);

function make_queue() {
  const service = new FakeService();
  const changes: boolean[] = [];
  const queue: SpeechQueue = new SpeechQueue({
    synthesize: async (text) => {
      const a = await service.call({ action: 'tts', text });
      return { mime: String(a.mime), audio: String(a.audio) };
    },
    make_audio: (src) => new FakeAudio(src),
    on_change: () => changes.push(queue.busy),
  });
  return { service, queue, texts: () => service.requests.map((r) => r.text) };
}

beforeEach(() => {
  vi.useFakeTimers();
  FakeAudio.reset();
});
afterEach(() => vi.useRealTimers());

describe('split_reply', () => {
  const a = (n: number) => 'ا'.repeat(n);
  it.each([
    ['mark at 15: one piece', `${a(15)}. ${a(30)}`, 1],
    ['mark at 16: two pieces', `${a(16)}. ${a(30)}`, 2],
    ['«،» at 40 of 100', `${a(40)}، ${a(58)}`, 2],
    ['«؟» splits', `${a(20)}؟ ${a(20)}`, 2],
    ['mark near the end: one piece', `${a(40)}. ${a(10)}`, 1],
    ['a mark with no blank after it does not split', `${a(20)}.${a(20)}`, 1],
  ])('%s', (_name, text, count) => {
    const pieces = split_reply(text);
    expect(pieces).toHaveLength(count);
    if (count === 2) expect(pieces.join(' ')).toBe(text);
  });

  it('the 40th-character split keeps the mark with the first piece', () => {
    const text = `${'ب'.repeat(40)}، ${'ت'.repeat(58)}`;
    expect(text).toHaveLength(100);
    expect(split_reply(text)).toEqual([`${'ب'.repeat(40)}،`, 'ت'.repeat(58)]);
  });

  it('cleans blanks and cuts at 1200 characters', () => {
    expect(clean_reply('  a \n\t b  ')).toBe('a b');
    expect(clean_reply('x'.repeat(1500))).toHaveLength(TTS_MAX_CHARS);
  });
});

describe('SpeechQueue', () => {
  const two = `${'ب'.repeat(40)}، ${'ت'.repeat(58)}`;

  it('requests both pieces at once and plays them in order even when answered in reverse', async () => {
    const { service, queue, texts } = make_queue();
    queue.speak(two);
    await flush();
    expect(texts()).toEqual([`${'ب'.repeat(40)}،`, 'ت'.repeat(58)]);
    service.speech(1);
    await flush();
    expect(FakeAudio.made).toHaveLength(0);
    service.speech(0);
    await flush();
    expect(FakeAudio.made.map((a) => a.src)).toEqual(['data:audio/wav;base64,piece0']);
    FakeAudio.made[0].end();
    await vi.advanceTimersByTimeAsync(SPEECH_GAP_MS - 1);
    expect(FakeAudio.made).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(FakeAudio.made.map((a) => a.src)).toEqual([
      'data:audio/wav;base64,piece0',
      'data:audio/wav;base64,piece1',
    ]);
  });

  it('skips a failed piece and a refused playback, the queue goes on', async () => {
    const { service, queue } = make_queue();
    queue.speak(two);
    service.fail(0);
    service.speech(1);
    await flush();
    expect(FakeAudio.made).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(SPEECH_GAP_MS);
    expect(FakeAudio.made.map((a) => a.src)).toEqual(['data:audio/wav;base64,piece1']);
    FakeAudio.refuse_next = true;
    queue.speak('one more');
    FakeAudio.made[0].end();
    await vi.advanceTimersByTimeAsync(SPEECH_GAP_MS);
    service.speech(2);
    await flush();
    expect(queue.playing).toBe(false);
    await vi.advanceTimersByTimeAsync(SPEECH_GAP_MS);
    expect(queue.busy).toBe(false);
  });

  it('hush drops audio still on its way', async () => {
    const { service, queue } = make_queue();
    queue.speak(two);
    service.speech(0);
    await flush();
    queue.hush();
    expect(queue.busy).toBe(false);
    service.speech(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(FakeAudio.made).toHaveLength(1);
    expect(FakeAudio.made[0].played).toBe(true);
  });

  it('a speak in the 300 ms gap keeps busy until 300 ms after its own piece', async () => {
    const { service, queue } = make_queue();
    queue.speak('first reply');
    service.speech(0);
    await flush();
    FakeAudio.made[0].end();
    await vi.advanceTimersByTimeAsync(100);
    queue.speak('a question right after');
    service.speech(1);
    // the first piece's pause ends at 300 ms; the second piece starts then and plays on
    await vi.advanceTimersByTimeAsync(250);
    expect(FakeAudio.made).toHaveLength(2);
    expect(queue.busy).toBe(true);
    await vi.advanceTimersByTimeAsync(5000);
    expect(queue.busy).toBe(true);
    FakeAudio.made[1].end();
    await vi.advanceTimersByTimeAsync(SPEECH_GAP_MS - 1);
    expect(queue.busy).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(queue.busy).toBe(false);
  });

  it('tells when a long reply’s last piece has ended, not when it was handed over', async () => {
    const { service, queue } = make_queue();
    const spoken = vi.fn();
    queue.speak(two, spoken);
    service.speech(0);
    service.speech(1);
    await flush();
    await vi.advanceTimersByTimeAsync(20_000);
    FakeAudio.made[0].end();
    await vi.advanceTimersByTimeAsync(SPEECH_GAP_MS);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(spoken).not.toHaveBeenCalled();
    FakeAudio.made[1].end();
    expect(spoken).toHaveBeenCalledTimes(1);
  });

  it('nothing for an empty reply', () => {
    const { service, queue } = make_queue();
    expect(queue.speak(' \n ')).toBe(false);
    expect(service.requests).toHaveLength(0);
    expect(queue.busy).toBe(false);
  });
});
