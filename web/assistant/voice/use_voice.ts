// The voice controller for a React panel: one controller per mount, its state as a snapshot.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { call_voice } from '../../agent/client';
import { kv_get, kv_put } from '../../shared/data/store';
import { VoiceController, type CreateDetector, type VoiceGender, type VoiceSnapshot } from './controller';
import { create_mic_detector } from './mic_detector';
import type { MakeAudio } from './speech_queue';

export interface VoiceApi extends VoiceSnapshot {
  setOn(on: boolean): void;
  setGender(gender: VoiceGender): void;
  speak(text: string, on_spoken?: () => void): boolean;
  hush(): void;
}

export interface VoiceOverrides {
  create_detector?: CreateDetector;
  make_audio?: MakeAudio;
}

const make_audio: MakeAudio = (src) => new Audio(src);

function useVoiceController(
  enabled: boolean,
  on_text: (text: string) => void,
  overrides: VoiceOverrides = {},
): VoiceApi {
  const [controller] = useState(
    () =>
      new VoiceController({
        create_detector: overrides.create_detector ?? create_mic_detector,
        call: call_voice,
        make_audio: overrides.make_audio ?? make_audio,
        settings: { get: kv_get, put: kv_put },
        on_text,
      }),
  );
  useEffect(() => {
    controller.set_on_text(on_text);
  }, [controller, on_text]);
  useEffect(() => {
    void controller.load();
    return () => controller.dispose();
  }, [controller]);
  useEffect(() => {
    controller.set_enabled(enabled);
  }, [controller, enabled]);
  const snapshot = useSyncExternalStore(controller.subscribe, controller.get_snapshot);
  return {
    ...snapshot,
    setOn: controller.setOn,
    setGender: controller.setGender,
    speak: controller.speak,
    hush: controller.hush,
  };
}

export const use_voice_controller: typeof useVoiceController = useVoiceController;
