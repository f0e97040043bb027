// The voice bar under the panel's header while the switch is on: the state's dot and text, the
// voice picker and the button that turns the microphone off.
import { use_text } from '../../shared/lang_context';
import { describe_voice_state, type VoiceGender, type VoiceState } from './controller';
import './voice.css';

export interface VoiceBarProps {
  state: VoiceState;
  error: string | null;
  gender: VoiceGender;
  setGender(gender: VoiceGender): void;
  setOn(on: boolean): void;
}

const VOICES: { gender: VoiceGender; icon: string; label: [string, string]; tip: [string, string] }[] = [
  { gender: 'female', icon: '👩 ', label: ['ستّ', 'Female'], tip: ['صوت ستّ', 'Female voice'] },
  { gender: 'male', icon: '👨 ', label: ['راجل', 'Male'], tip: ['صوت راجل', 'Male voice'] },
];

export function VoiceBar({ state, error, gender, setGender, setOn }: VoiceBarProps) {
  const { pick, pick_text } = use_text();
  const failed = state === 'error' || error === 'mic';
  return (
    <div className={`voice-bar${failed ? ' voice-bar--error' : ''}`} data-state={state}>
      <span className={`voice-dot voice-dot--${state}`} aria-hidden="true" />
      <span className="voice-status" role="status" aria-live="polite">
        {pick(describe_voice_state(state, error))}
      </span>
      <span className="voice-picker" role="group" aria-label={pick_text('صوت المساعد', 'Assistant voice')}>
        {VOICES.map((v) => (
          <button
            key={v.gender}
            type="button"
            className={`voice-pick${v.gender === gender ? ' voice-pick--on' : ''}`}
            aria-pressed={v.gender === gender}
            title={pick_text(...v.tip)}
            onClick={() => setGender(v.gender)}
          >
            {v.icon}
            {pick_text(...v.label)}
          </button>
        ))}
      </span>
      <button type="button" className="voice-off" onClick={() => setOn(false)}>
        {pick_text('اقفل المايك', 'Mic off')}
      </button>
    </div>
  );
}

/** The bubble's outline class while the switch is on. */
export function voice_outline_class(on: boolean, state: VoiceState): string {
  return on ? `voice-outline voice-outline--${state}` : '';
}
