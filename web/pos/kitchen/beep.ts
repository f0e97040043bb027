// The short tone of the kitchen display and the ready button. One audio output serves every tone;
// without audio (no device, not allowed) there is simply no tone.
let output: AudioContext | null = null;

type AudioWindow = Window & { webkitAudioContext?: typeof AudioContext };

export function play_beep(): void {
  try {
    const Maker = window.AudioContext ?? (window as AudioWindow).webkitAudioContext;
    if (!Maker) return;
    output ??= new Maker();
    const audio = output;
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
