import { describe, expect, it, vi } from 'vitest';

const made: Record<string, unknown>[] = [];
const vad = { start: vi.fn(async () => {}), pause: vi.fn(async () => {}), destroy: vi.fn(async () => {}) };
vi.mock('@ricky0123/vad-web', () => ({
  MicVAD: {
    new: async (options: Record<string, unknown>) => {
      made.push(options);
      return vad;
    },
  },
}));

const { configure_runtime, create_mic_detector } = await import('./mic_detector');

describe('create_mic_detector', () => {
  it('opens vad-web with the detector table, unstarted, assets from /vad/', async () => {
    const events = { on_speech_start: vi.fn(), on_misfire: vi.fn(), on_speech_end: vi.fn() };
    const detector = await create_mic_detector(events);
    expect(made[0]).toMatchObject({
      model: 'v5',
      baseAssetPath: '/vad/',
      onnxWASMBasePath: '/vad/',
      positiveSpeechThreshold: 0.5,
      negativeSpeechThreshold: 0.35,
      redemptionMs: 600,
      preSpeechPadMs: 300,
      minSpeechMs: 500,
      submitUserSpeechOnPause: true,
      startOnLoad: false,
    });
    // vad-web counts frames as floor(ms / 32)
    expect([600, 300, 500].map((ms) => Math.floor(ms / 32))).toEqual([18, 9, 15]);
    (made[0].onSpeechStart as () => void)();
    (made[0].onVADMisfire as () => void)();
    const audio = new Float32Array(4);
    (made[0].onSpeechEnd as (a: Float32Array) => void)(audio);
    expect(events.on_speech_start).toHaveBeenCalledTimes(1);
    expect(events.on_misfire).toHaveBeenCalledTimes(1);
    expect(events.on_speech_end).toHaveBeenCalledWith(audio);
    await detector.start();
    await detector.pause();
    await detector.destroy();
    expect([vad.start, vad.pause, vad.destroy].map((f) => f.mock.calls.length)).toEqual([1, 1, 1]);
  });

  it('runs the runtime on one thread with errors only', () => {
    const ort = {
      env: { wasm: {} as { numThreads?: number } } as { logLevel?: string; wasm: { numThreads?: number } },
    };
    configure_runtime(ort);
    expect(ort.env).toEqual({ logLevel: 'error', wasm: { numThreads: 1 } });
  });
});
