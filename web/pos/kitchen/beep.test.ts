import { afterEach, describe, expect, it, vi } from 'vitest';

// A stand-in audio output that records what a tone asks of it.
function fake_audio(state: 'suspended' | 'running' = 'suspended') {
  const made: { frequency: number; type: string; gain: number; start: number; stop: number }[] = [];
  const resumes = vi.fn(() => Promise.resolve());
  class FakeAudio {
    state = state;
    currentTime = 10;
    destination = {};
    resume = resumes;
    createOscillator() {
      const tone = { frequency: 0, type: '', gain: 0, start: -1, stop: -1 };
      made.push(tone);
      return {
        set type(t: string) {
          tone.type = t;
        },
        frequency: {
          set value(v: number) {
            tone.frequency = v;
          },
        },
        connect: (g: { tone?: typeof tone }) => (g.tone = tone),
        start: () => (tone.start = 10),
        stop: (at: number) => (tone.stop = at),
      };
    }
    createGain() {
      const g: { tone?: (typeof made)[0]; connect: () => void; gain: { value: number } } = {
        connect: () => {},
        gain: {
          set value(v: number) {
            queueMicrotask(() => g.tone && (g.tone.gain = v));
          },
          get value() {
            return 0;
          },
        },
      };
      return g;
    }
  }
  vi.stubGlobal('AudioContext', FakeAudio);
  return { made, resumes };
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

describe('play_beep', () => {
  it('plays 880 Hz at 0.15 for 0.25 s on one output, starting a held-back output', async () => {
    const audio = fake_audio();
    const { play_beep } = await import('./beep');
    play_beep();
    play_beep();
    await Promise.resolve();
    expect(audio.made).toEqual([
      { frequency: 880, type: 'sine', gain: 0.15, start: 10, stop: 10.25 },
      { frequency: 880, type: 'sine', gain: 0.15, start: 10, stop: 10.25 },
    ]);
    expect(audio.resumes).toHaveBeenCalled();
  });

  it('never fails without audio', async () => {
    vi.stubGlobal('AudioContext', undefined);
    const { play_beep, prime_audio } = await import('./beep');
    expect(() => play_beep()).not.toThrow();
    expect(() => prime_audio()).not.toThrow();
    vi.stubGlobal(
      'AudioContext',
      class {
        constructor() {
          throw new Error('not allowed');
        }
      },
    );
    expect(() => play_beep()).not.toThrow();
  });

  it('primes the output while the screen is shown and on each press until it runs', async () => {
    const audio = fake_audio();
    const { keep_audio_primed } = await import('./beep');
    const stop = keep_audio_primed();
    expect(audio.resumes).toHaveBeenCalledTimes(1);
    window.dispatchEvent(new Event('pointerdown'));
    expect(audio.resumes).toHaveBeenCalledTimes(2);
    stop();
    window.dispatchEvent(new Event('pointerdown'));
    expect(audio.resumes).toHaveBeenCalledTimes(2);
  });
});
