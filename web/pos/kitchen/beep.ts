// The short tone of the kitchen display and the ready button. One audio output serves every tone;
// without audio (no device, not allowed) there is simply no tone. A web view lets an audio output
// start only inside a user's action, while the tones come from timers: the output is made and
// started when the screen opens (the press that opened it) and again on any press while it is
// still held back, so the later tones sound.
let output: AudioContext | null = null;

type AudioWindow = Window & { webkitAudioContext?: typeof AudioContext };

function audio_output(): AudioContext | null {
  const Maker = window.AudioContext ?? (window as AudioWindow).webkitAudioContext;
  if (!Maker) return null;
  output ??= new Maker();
  return output;
}

/** Makes and starts the audio output; call it inside a user's action. Never fails. */
export function prime_audio(): void {
  try {
    const audio = audio_output();
    if (audio && audio.state === 'suspended') audio.resume().catch(() => {});
  } catch {
    // no audio
  }
}

/** While mounted: the output is primed at once and on each press until it runs. */
export function keep_audio_primed(): () => void {
  prime_audio();
  const on_press = () => {
    if (output?.state !== 'running') prime_audio();
  };
  window.addEventListener('pointerdown', on_press, true);
  window.addEventListener('keydown', on_press, true);
  return () => {
    window.removeEventListener('pointerdown', on_press, true);
    window.removeEventListener('keydown', on_press, true);
  };
}

export function play_beep(): void {
  try {
    const audio = audio_output();
    if (!audio) return;
    if (audio.state === 'suspended') audio.resume().catch(() => {});
    const tone = audio.createOscillator();
    const gain = audio.createGain();
    tone.type = 'sine';
    tone.frequency.value = 880;
    gain.gain.value = 0.15;
    tone.connect(gain);
    gain.connect(audio.destination);
    tone.start();
    tone.stop(audio.currentTime + 0.25);
  } catch {
    // no audio: no tone, no message
  }
}
