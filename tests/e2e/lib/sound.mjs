// A private PulseAudio server for one display, for tests that talk to the program's microphone and
// listen to what it says: null sink `mic_feed`, whose monitor a remap source `mic` offers as the
// default input (WebKit lists no monitor source), and null sink `speaker` as the default output.
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { run, run_ok, start_process, wait_for } from './proc.mjs';

const SERVER_SCRIPT = `load-module module-native-protocol-unix
load-module module-null-sink sink_name=mic_feed rate=16000 channels=1
load-module module-remap-source master=mic_feed.monitor source_name=mic
load-module module-null-sink sink_name=speaker
set-default-source mic
set-default-sink speaker
`;

/**
 * Starts the server in the display's XDG_RUNTIME_DIR (where every client of the display finds it).
 * Returns {env, play(wav), record(), source_outputs(), stop()}; `env` is the display's environment,
 * which already keeps clients from spawning a server of their own.
 */
export async function start_sound(display) {
  const env = display.env;
  const script = join(display.home, 'sound.pa');
  await writeFile(script, SERVER_SCRIPT);
  // no daemon of its own: it stays in our process group, and stop() ends it
  const server = start_process(
    'pulseaudio',
    ['-n', '-F', script, '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no', '--log-target=stderr'],
    { env, name: 'pulseaudio' },
  );
  const pactl = (args) => run_ok('pactl', args, { env });
  try {
    await wait_for(
      async () => {
        if (server.exit_info) throw new Error(`pulseaudio exited: ${server.stderr()}`);
        const r = await run('pactl', ['info'], { env });
        return (
          r.code === 0 && /Default Source: mic\b/.test(r.stdout) && /Default Sink: speaker\b/.test(r.stdout)
        );
      },
      { timeout: 15000, what: 'the sound server with its sinks' },
    );
  } catch (e) {
    await server.stop({ grace: 1000 });
    throw e;
  }
  return {
    env,
    /** Plays a WAV into the microphone's feed; resolves when it has played. */
    play: (wav) => run_ok('paplay', ['--device=mic_feed', wav], { env, timeout: 60000 }),
    /** Records the speaker; stop() resolves {seconds, peak} (peak of 16-bit samples, 0-32767). */
    record() {
      const file = join(display.home, `speaker-${Date.now()}.raw`);
      const rec = start_process(
        'parec',
        ['-d', 'speaker.monitor', '--raw', '--format=s16le', '--channels=1', '--rate=16000', file],
        { env, name: 'parec' },
      );
      return {
        async stop() {
          await rec.stop({ grace: 2000 });
          const raw = await readFile(file).catch(() => Buffer.alloc(0));
          let peak = 0;
          for (let i = 0; i + 1 < raw.length; i += 2) peak = Math.max(peak, Math.abs(raw.readInt16LE(i)));
          return { seconds: raw.length / 2 / 16000, peak };
        },
      };
    },
    /** The recording streams: [{source, client}] by source name (the program's capture shows here). */
    async source_outputs() {
      const sources = new Map(
        (await pactl(['list', 'short', 'sources'])).stdout
          .trim()
          .split('\n')
          .filter(Boolean)
          .map((l) => l.split('\t'))
          .map(([index, name]) => [index, name]),
      );
      return (await pactl(['list', 'short', 'source-outputs'])).stdout
        .trim()
        .split('\n')
        .filter(Boolean)
        .map((l) => l.split('\t'))
        .map(([index, source]) => ({
          index,
          source: sources.get(source) ?? source,
        }));
    },
    stop: () => server.stop({ grace: 2000 }),
  };
}
