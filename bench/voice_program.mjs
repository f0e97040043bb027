// The voice mode in the real program on the system's microphone (a private sound server fed with
// espeak-ng's Arabic, as in voice_system.test.mjs): switch on → listening, the first time and
// again, and the end of a 15 s utterance → its `stt` request sent (the bar's state as the
// page draws it, and the request's start from the page's resource timing; ms, median of RUNS).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  open_assistant_as_manager,
  open_chat,
  page_helpers,
  speech_wav,
  start_backend,
  start_display,
  start_program,
  start_sound,
  wait_for,
} from '../tests/e2e/lib/index.mjs';

const RUNS = Number(process.env.RUNS ?? 3);
// about 14 s of espeak-ng's Arabic: one utterance just under the 15 s cut
const LONG =
  'يا تافرين، افتح الآلة الحاسبة واكتب مية وعشرين وبعدين اضرب الرقم في تلاتة واطرح منه خمستاشر ' +
  'وشوف آخر فاتورة اتعملت النهارده الصبح وقولي كان فيها كام صنف وإجماليها كام';

// the bar's states with the page's clock, and the start of every request to the agent service
const WATCH = `
  window.__states = [];
  const seen = () => {
    const s = document.querySelector('.voice-bar')?.getAttribute('data-state') ?? null;
    const last = window.__states.at(-1);
    if (!last || last.state !== s) window.__states.push({ state: s, at: performance.now() });
  };
  new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-state'] });
  seen();`;
const states = () => app.execute('return window.__states;');
const agent_starts = () =>
  app.execute(
    "return performance.getEntriesByType('resource').filter((e) => e.name.includes('desk-agent')).map((e) => e.startTime);",
  );
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

let app;
const dir = mkdtempSync(join(tmpdir(), 'tavrin-voice-bench-'));
const display = await start_display();
const sound = await start_sound(display);
const backend = await start_backend({ env: display.env });
try {
  await backend.reset({ pairing: true });
  const utterance = speech_wav(dir, 'long', LONG, { before: 0.5, after: 1.5 });
  app = await start_program(display, { env: { TAVRIN_CAPTURE: 'system' } });
  await app.wait_ready();
  const { click } = page_helpers(app);
  await open_assistant_as_manager(app, backend);
  await open_chat(app);
  await app.execute(WATCH);
  const listening_after = async (from) =>
    wait_for(
      async () => {
        const s = await states();
        const on = s.findIndex((x, i) => i >= from && x.state === 'starting');
        const up = s.findIndex((x, i) => on >= 0 && i > on && x.state === 'listening');
        return up > 0 ? s[up].at - s[on].at : null;
      },
      { what: 'listening', timeout: 20000 },
    );
  // the first time loads the detector's script, runtime and model; later times reuse them
  let from = (await states()).length;
  await click('.voice-switch', 'شغّل المايك واتكلم معايا');
  const first = await listening_after(from);
  const again = [];
  for (let i = 0; i < RUNS; i++) {
    await click('.voice-off', 'اقفل المايك');
    await wait_for(async () => ((await states()).at(-1).state === null ? true : null), { what: 'off' });
    from = (await states()).length;
    await click('.voice-switch', 'شغّل المايك واتكلم معايا');
    again.push(await listening_after(from));
  }
  console.log(`switch_on_to_listening_first_ms ${first.toFixed(0)}`);
  console.log(
    `switch_on_to_listening_again_ms ${median(again).toFixed(0)} (${again.map((x) => x.toFixed(0)).join(' ')})`,
  );

  const gaps = [];
  for (let i = 0; i < RUNS; i++) {
    await backend.queue_stt(['']);
    const from = (await states()).length;
    const before = (await agent_starts()).length;
    await sound.play(utterance.path);
    const gap = await wait_for(
      async () => {
        const s = await states();
        const thinking = s.find((x, j) => j >= from && x.state === 'thinking');
        const sent = thinking && (await agent_starts()).slice(before).find((t) => t >= thinking.at);
        return sent !== undefined && thinking ? sent - thinking.at : null;
      },
      { what: 'the stt request', timeout: 30000 },
    );
    gaps.push(gap);
    const stt = (await backend.agent_log({ action: 'stt' })).at(-1);
    if (i === 0)
      console.log(`utterance_s ${stt.samples / 16000} (speech ${utterance.speech_s.toFixed(1)} s)`);
    await wait_for(async () => ((await states()).at(-1).state === 'listening' ? true : null), {
      what: 'listening',
    });
  }
  console.log(
    `utterance_end_to_stt_sent_ms ${median(gaps).toFixed(1)} (${gaps.map((x) => x.toFixed(1)).join(' ')})`,
  );
} finally {
  await app?.stop();
  await backend.stop();
  await sound.stop();
  await display.stop();
  rmSync(dir, { recursive: true, force: true });
}
