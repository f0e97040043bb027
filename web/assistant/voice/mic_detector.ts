// The speech detector on the microphone: vad-web's MicVAD with our settings. Its script and the
// runtime it drives are loaded on first use; the model and the runtime's WebAssembly come from
// /vad/ among the embedded interface files.
import type { CreateDetector, VoiceDetector } from './controller';

export const VAD_BASE_PATH = '/vad/';

/** The detector's table; frame counts come out of vad-web as floor(ms / 32): 18, 9 and 15. */
export const DETECTOR_SETTINGS = {
  model: 'v5',
  baseAssetPath: VAD_BASE_PATH,
  onnxWASMBasePath: VAD_BASE_PATH,
  positiveSpeechThreshold: 0.5,
  negativeSpeechThreshold: 0.35,
  redemptionMs: 600,
  preSpeechPadMs: 300,
  minSpeechMs: 500,
  submitUserSpeechOnPause: true,
  startOnLoad: false,
} as const;

interface OrtEnv {
  env: { logLevel?: string; wasm: { numThreads?: number } };
}

/** The web view has no SharedArrayBuffer (no cross-origin isolation): one runtime thread. */
export function configure_runtime(ort: OrtEnv): void {
  ort.env.logLevel = 'error';
  ort.env.wasm.numThreads = 1;
}

export const create_mic_detector: CreateDetector = async (events) => {
  // the package's main entry reaches the runtime through its script build, which loads its
  // WebAssembly from /vad/ instead of bundling a second copy
  const { MicVAD } = await import('@ricky0123/vad-web');
  const vad = await MicVAD.new({
    ...DETECTOR_SETTINGS,
    ortConfig: (ort) => configure_runtime(ort as unknown as OrtEnv),
    onSpeechStart: () => events.on_speech_start(),
    onVADMisfire: () => events.on_misfire(),
    onSpeechEnd: (audio) => events.on_speech_end(audio),
  });
  const detector: VoiceDetector = {
    start: () => vad.start(),
    pause: () => vad.pause(),
    destroy: () => vad.destroy(),
  };
  return detector;
};
