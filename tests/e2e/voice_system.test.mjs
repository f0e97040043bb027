// Voice mode in the real program through the system's microphone and speaker: a private sound
// server whose default input is fed with espeak-ng's Arabic and whose default output is recorded.
// Spoken to the bubble, the request opens the chat and starts the task; the first text is heard
// from the speaker, and speech meanwhile is not taken; «خلاص، وقف المهمة» stops the running task;
// a spoken answer answers the agent's question. The backend's `stt` gives back the queued texts,
// so what is checked is which utterances reach it and what the panel does with their texts.
// TAVRIN_E2E_SHOTS=<folder> keeps screenshots of the voice bar and the bubble's outline in their
// states, in Arabic and English.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  open_assistant_as_manager,
  open_chat,
  press_until,
  page_helpers,
  program_binary,
  speech_wav,
  start_backend,
  start_display,
  start_program,
  start_sound,
  voice_state,
  wait_for,
  SPOKEN_REQUEST,
} from './lib/index.mjs';

const REQUEST = 'افتح الآلة الحاسبة واكتب مية وعشرين';
const STOP = 'خلاص، وقف المهمة';
const FOLLOW_UP = 'احسب الحساب';
// long enough for the detector (half a second of speech at least)
const ANSWER = 'كاش لو سمحت يا باشا';
const QUESTION = 'أدفع كاش ولا فيزا؟';
// 60 ms of the backend's tone a character: about 15 s of speech, time to talk over it
const FIRST_TEXT =
  'تمام، هفتح الآلة الحاسبة دلوقتي وبعدين هكتب فيها الرقم مية وعشرين زي ما طلبت بالظبط من غير ما ألمس أي حاجة تانية على الشاشة خالص ' +
  'ولما أخلص هقولك النتيجة وأرجعك للبرنامج على طول عشان تكمل شغلك مع الزبون اللي قدامك من غير ما تستنى كتير';

const tool = (name, input = {}) => ({ type: 'tool_use', name, input });
const say = (text) => ({ type: 'text', text });

let dir;
let display;
let sound;
let backend;
let app;
const fixtures = {};

const { pick, click, count } = page_helpers({
  execute: (...a) => app.execute(...a),
  click: (...a) => app.click(...a),
});
const state = () => voice_state(app);
const SHOTS = process.env.TAVRIN_E2E_SHOTS ?? null;
let lang = 'ar';
async function shot(name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  // two frames: the state just read is on the screen
  await app.execute_async(
    'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));',
  );
  writeFileSync(join(SHOTS, `voice-${name}-${lang}.png`), await app.screenshot());
}
const log = (action) => backend.agent_log({ action });
const wait_state = (want, what = want, timeout = 30000) =>
  wait_for(async () => ((await state()) === want ? true : null), {
    what,
    timeout,
    interval: 50,
  });

before(async () => {
  assert.ok(existsSync(program_binary()), `${program_binary()} is missing: run \`make build\` first`);
  dir = mkdtempSync(join(tmpdir(), 'tavrin-voice-system-'));
  const short = { before: 0.5, after: 1.5 };
  fixtures.request = speech_wav(dir, 'request', SPOKEN_REQUEST, short);
  fixtures.stop = speech_wav(dir, 'stop', STOP, short);
  fixtures.follow_up = speech_wav(dir, 'follow-up', FOLLOW_UP, short);
  fixtures.answer = speech_wav(dir, 'answer', ANSWER, short);
  display = await start_display({ width: 1920, height: 1080 });
  sound = await start_sound(display);
  backend = await start_backend({ env: display.env });
  await backend.reset({ pairing: true });
  app = await start_program(display, { env: { TAVRIN_CAPTURE: 'system' } });
  await app.wait_ready();
});
after(async () => {
  await app?.stop();
  await backend?.stop();
  await sound?.stop();
  await display?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe('voice mode on the system’s microphone and speaker', () => {
  test('the switch opens the default input; off closes it, on opens it again', async () => {
    await open_assistant_as_manager(app, backend);
    await open_chat(app);
    const recording = (want) =>
      wait_for(
        async () => {
          // the remap source records its master itself: only streams on `mic` are the program's
          const o = (await sound.source_outputs()).map((x) => x.source).filter((x) => x === 'mic');
          return JSON.stringify(o) === JSON.stringify(want) ? true : null;
        },
        { what: `recording streams ${JSON.stringify(want)}` },
      );
    for (let round = 0; round < 2; round++) {
      await click('.voice-switch', 'شغّل المايك واتكلم معايا');
      if (round === 0 && (await state()) === 'starting') await shot('bar-starting');
      await wait_state('listening', 'listening', 20000);
      if (round === 0) await shot('bar-listening');
      await recording(['mic']);
      if (round === 1) break;
      await click('.voice-off', 'اقفل المايك');
      await recording([]);
    }
    // back to the bubble, where a request needs the wake word
    await press_until(app, ['.assist-head button', 'خبّي'], '.assist-bubble', 'the bubble');
    await wait_state('listening', 'listening in the bubble');
    await shot('bubble-listening');
  });

  test('a spoken request opens the chat and starts; the first text is heard, speech over it is not taken', async () => {
    await backend.set_agent_script({
      step: [
        { content: [say(FIRST_TEXT), tool('wait', { duration: 30 })] },
        { content: [say('ماكانش المفروض أوصل هنا')] },
      ],
    });
    await backend.queue_stt([SPOKEN_REQUEST]);
    const speaker = sound.record();
    const playing = sound.play(fixtures.request.path);
    if (SHOTS) {
      await wait_state('hearing', 'hearing in the bubble');
      await shot('bubble-hearing');
    }
    await playing;
    const start = await wait_for(async () => (await log('start')).at(-1) ?? null, { what: 'start' });
    assert.equal(start.body.task, REQUEST);
    await pick('.assist-panel');
    assert.equal((await log('stt')).length, 1);

    // the first text goes out as speech; talking over it reaches no stt
    await wait_for(async () => ((await log('tts')).some((e) => e.body.text === FIRST_TEXT) ? true : null), {
      what: 'the first text sent to tts',
    });
    await wait_state('speaking');
    await shot('bar-speaking');
    await sound.play(fixtures.request.path);
    assert.equal(await state(), 'speaking', 'the speech over the reply ended within it');
    await wait_state('listening', 'listening after the reply');
    const heard = await speaker.stop();
    assert.ok(heard.peak > 1000, `the speaker's peak ${heard.peak} in ${heard.seconds.toFixed(1)} s`);
    assert.equal((await log('stt')).length, 1, 'no stt for speech over the reply');
  });

  test('«خلاص، وقف المهمة» stops the running task', async () => {
    assert.equal((await log('finish')).length, 0, 'the task still runs (its 30 s wait)');
    // the text a moment late: the bar says it is writing the speech out
    await backend.queue_stt([{ text: STOP, delay_ms: SHOTS ? 1500 : 0 }]);
    const playing = sound.play(fixtures.stop.path);
    if (SHOTS) {
      await wait_state('thinking', 'thinking over the stop words');
      await shot('bar-thinking');
    }
    await playing;
    const finish = await wait_for(async () => (await log('finish')).at(-1) ?? null, {
      what: 'finish',
      timeout: 15000,
    });
    assert.equal(finish.body.status, 'stopped');
    assert.equal((await log('stt')).length, 2);
    // the end of the task is said too; the microphone takes over after it
    await wait_for(async () => ((await count('.assist-request button.primary')) === 1 ? true : null), {
      what: 'the panel idle',
    });
    await wait_for(async () => ((await log('tts')).length >= 2 ? true : null), {
      what: 'the end said',
    });
    await wait_state('listening', 'listening after the end');
  });

  test('a spoken answer answers the agent’s question', async () => {
    await backend.set_agent_script({
      step: [{ content: [tool('ask_user', { question: QUESTION })] }, { content: [say('تمام')] }],
    });
    // in the chat a follow-up needs no wake word
    await backend.queue_stt([FOLLOW_UP]);
    const starts = (await log('start')).length;
    await sound.play(fixtures.follow_up.path);
    const start = await wait_for(
      async () => ((await log('start')).length > starts ? (await log('start')).at(-1) : null),
      {
        what: 'the follow-up started',
      },
    );
    assert.equal(start.body.task, FOLLOW_UP);
    await pick('.assist-question', { has: QUESTION });
    await wait_for(async () => ((await log('tts')).some((e) => e.body.text === QUESTION) ? true : null), {
      what: 'the question said',
    });
    await wait_state('listening', 'listening after the question');
    await backend.queue_stt([ANSWER]);
    await sound.play(fixtures.answer.path);
    const steps = await wait_for(
      async () => {
        const s = (await backend.agent_log({ action: 'step', full: true })).filter(
          (e) => e.run_id === start.run_id,
        );
        return s.length >= 2 ? s : null;
      },
      { what: 'the step with the answer' },
    );
    const results = steps[1].body.messages
      .flatMap((m) => (Array.isArray(m.content) ? m.content : []))
      .filter((b) => b.type === 'tool_result');
    assert.ok(
      JSON.stringify(results.at(-1)).includes(ANSWER),
      `the answer in the tool result: ${JSON.stringify(results.at(-1))}`,
    );
    await wait_for(async () => ((await count('.assist-request button.primary')) === 1 ? true : null), {
      what: 'the task done',
    });
    assert.equal((await log('finish')).length, 1, 'only the stopped task finished early');
  });

  test('screenshots in English', { skip: !SHOTS && 'TAVRIN_E2E_SHOTS not set' }, async () => {
    await app.use_window('main');
    await click('button.lang');
    await app.use_window('assist');
    lang = 'en';
    await pick('.voice-bar .voice-off', 'Mic off');
    await shot('bar-listening');
    await backend.set_agent_script({
      step: [{ content: [say('Opening the calculator now, then typing one hundred and twenty.')] }],
    });
    await backend.queue_stt([{ text: 'Tavrin, open the calculator', delay_ms: 1500 }]);
    const playing = sound.play(fixtures.follow_up.path);
    await wait_state('hearing');
    await shot('bar-hearing');
    await wait_state('thinking');
    await shot('bar-thinking');
    await playing;
    await wait_state('speaking');
    await shot('bar-speaking');
    await wait_state('listening', 'listening after the reply');
    await press_until(app, ['.assist-head button', 'Minimize'], '.assist-bubble', 'the bubble');
    await wait_state('listening', 'listening in the bubble');
    await shot('bubble-listening');
  });
});
