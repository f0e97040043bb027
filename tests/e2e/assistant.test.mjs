// The assistant as a manager meets it in the real program: home → its tile → the assistant
// window, a cashier refused, a manager's bubble, the chat and the large window, a task that asks
// and is answered, Stop and Ctrl+Alt+Q, the chat kept after the window was closed. Under Xvfb with
// openbox and a compositor (the floating shapes are transparent), against the local backend.
// TAVRIN_E2E_SHOTS=<folder> keeps screenshots of the shapes in Arabic and English.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  keep_shot,
  page_helpers,
  program_built,
  start_backend,
  start_display,
  start_program,
  start_process,
  wait_for,
} from './lib/index.mjs';

const SCREEN = { width: 1920, height: 1080 };
const ASSIST_TITLE = 'مساعد تافرين';
const MAIN_TITLE = 'تافرين';
const SHOTS = process.env.TAVRIN_E2E_SHOTS ?? null;
const docked = (w, h) => ({
  x: SCREEN.width - w - 18,
  y: SCREEN.height - h - 64,
  width: w,
  height: h,
});
const geometry = (w) => ({ x: w.x, y: w.y, width: w.width, height: w.height });

let display, backend, app, compositor;

before(async () => {
  if (!program_built()) return;
  display = await start_display(SCREEN);
  compositor = start_process('xcompmgr', [], {
    env: display.env,
    name: 'xcompmgr',
  });
  backend = await start_backend({ env: display.env });
  await backend.reset({ pairing: true });
  app = await start_program(display);
  await app.wait_ready();
  ({ pick, count, click, type_into, texts } = page_helpers(app));
});
after(async () => {
  await app?.stop();
  await backend?.stop();
  await compositor?.stop();
  await display?.stop();
});

// bound once the program runs
let pick, count, click, type_into, texts;

const assist = (pred, what) =>
  display.wait_window((w) => w.pid === app.pid && w.title === ASSIST_TITLE && pred(w), { what });
const main_window = (pred, what) =>
  display.wait_window((w) => w.pid === app.pid && w.title === MAIN_TITLE && pred(w), { what });
const at = (want) => (w) => JSON.stringify(geometry(w)) === JSON.stringify(want);

const shot = (name, w) => keep_shot(app, display, SHOTS, name, w);

async function sign_in(name, pin) {
  await click('.login .tile', { has: name });
  const field = await pick('input[aria-label="PIN"]');
  await app.send_keys(field, pin + '\uE007');
}

test(
  'the assistant window: gate, shapes, a task with a question, stops, the chat kept',
  {
    skip: program_built() ? false : 'build/tavrin is not built',
  },
  async () => {
    // pair in "main", then the home screen's tile opens the assistant's own window
    await pick('#pair-code');
    await type_into('#pair-code', backend.printed_code());
    await click('button', 'اربط الجهاز');
    await click('.big-tile', { has: 'مساعد تافرين' });
    let w = await assist(at(docked(390, 580)), 'assist docked at 390×580');
    assert.deepEqual(geometry(w), { x: 1512, y: 436, width: 390, height: 580 });
    await app.use_window('assist');
    await pick('h1', 'مساعد تافرين');
    await shot('ar-sign-in', w);

    // a cashier's correct PIN: the managers-only box, and the sign-in stays
    await sign_in('كريم', '5678');
    const box = await wait_for(() => app.call('GET', '/alert/text').catch(() => null), { what: 'the box' });
    assert.equal(box, 'المساعد للمدير بس. ادخل بحساب مدير.');
    await app.call('POST', '/alert/accept', {});
    await pick('.login');

    // a manager: the bubble at the corner
    await click('.login .ghost').catch(() => {});
    await sign_in('منى', '1234');
    await assist(at({ x: 1826, y: 940, width: 76, height: 76 }), 'the bubble');
    await pick('.assist-bubble');
    await shot('ar-bubble', w);

    // click → chat; ⤢ → big, centred and decorated; ⤡ → chat; — → bubble
    await click('.assist-bubble');
    await pick('.assist-field');
    await assist(at(docked(390, 580)), 'chat at the corner again');
    await click('.assist-head-btn', 'كبّر');
    // the size comes first, the place a moment later: wait for both
    const centred = (x) =>
      Math.abs(x.outer.x + x.outer.width / 2 - SCREEN.width / 2) <= 2 &&
      Math.abs(x.outer.y + x.outer.height / 2 - SCREEN.height / 2) <= 40;
    await assist((x) => x.width === 960 && x.height === 760 && x.decorated && centred(x), 'big, centred');
    await click('.assist-head-btn', 'صغّر');
    await assist(at(docked(390, 580)), 'chat again');
    await click('.assist-head-btn', 'خبّي');
    await assist((x) => x.width === 76, 'bubble again');
    await click('.assist-bubble');
    await pick('.assist-field');

    // a task that asks: "main" goes down, the question opens, a typed reply + Enter goes alone
    await backend.set_agent_script({
      step: [
        {
          content: [
            { type: 'text', text: 'هسألك الأول' },
            {
              type: 'tool_use',
              name: 'ask_user',
              input: { question: 'أكمّل؟' },
            },
          ],
        },
        { content: [{ type: 'text', text: 'خلصت المهمة' }] },
      ],
    });
    await type_into('.assist-field', 'افتح الفواتير');
    await click('.assist-request button.primary', 'ابعت');
    await main_window((x) => x.minimized, '"main" minimised');
    const reply = await pick('.assist-question textarea');
    await assist(() => true, 'assist');
    await shot('ar-chat-question');
    await app.send_keys(reply, 'أيوه كمّل بالراحة\uE007');
    await pick('.assist-msg', 'خلصت المهمة');
    await main_window((x) => !x.minimized, '"main" back');
    const steps = await backend.agent_log({ full: true, action: 'step' });
    const last = steps.at(-1).body.messages.at(-1).content[0];
    assert.equal(last.content, 'أيوه كمّل بالراحة');
    assert.deepEqual((await texts('.assist-msg')).slice(0, 2), ['افتح الفواتير', 'هسألك الأول']);

    // Stop, then Ctrl+Alt+Q, each on a held step; the second task's first step carries the context
    for (const how of ['button', 'shortcut']) {
      await backend.set_agent_script({
        step: [
          {
            hold: 'h-' + how,
            content: [{ type: 'tool_use', name: 'left_click', input: { coordinate: [5, 5] } }],
          },
        ],
      });
      await type_into('.assist-field', 'مهمة طويلة ' + how);
      await click('.assist-request button.primary', 'ابعت');
      await backend.wait_agent_hold('h-' + how, { timeout: 30000 });
      if (how === 'button') await click('.assist-stop');
      else await display.key('ctrl+alt+q');
      await backend.release_agent('h-' + how);
      await wait_for(
        async () => (await count('.assist-msg', 'وقفت المهمة.')) === (how === 'button' ? 1 : 2),
        {
          what: 'Task stopped. after the ' + how,
        },
      );
    }
    const firsts = (await backend.agent_log({ full: true, action: 'step' })).filter(
      (e) => e.body.messages.length === 1,
    );
    const context = firsts.at(-1).body.messages[0].content[0].text;
    assert.ok(context.startsWith('Earlier in this chat (for context):\nPerson: افتح الفواتير'), context);

    // big with two chats
    await click('.assist-head-btn', 'كبّر');
    await assist((x) => x.width === 960, 'big');
    await click('.assist-chats button', 'محادثة جديدة');
    await backend.set_agent_script({
      step: [{ content: [{ type: 'text', text: 'تمام' }] }],
    });
    await type_into('.assist-field', 'مهمة تانية');
    await click('.assist-request button.primary', 'ابعت');
    await pick('.assist-msg', 'تمام');
    await click('.assist-head-btn', 'كبّر');
    await assist((x) => x.width === 960, 'big');
    assert.equal(await count('.assist-chat-item'), 2);
    await shot('ar-big');

    // ✕ closes the window; opened again and signed in, the chats are there
    // the click closes the window it was sent to: WebDriver may answer "no such window"
    await click('.assist-head-btn', 'الرئيسية').catch(() => {});
    await display.wait_no_window((x) => x.pid === app.pid && x.title === ASSIST_TITLE);
    await app.use_window('main');
    // English from here: the shapes again, for the screenshots
    await click('button.lang');
    await pick('.big-tile', { has: 'Tavrin assistant' });
    await click('.big-tile', { has: 'Tavrin assistant' });
    await assist(at(docked(390, 580)), 'assist again');
    await app.use_window('assist');
    await pick('h1', 'Tavrin assistant');
    await shot('en-sign-in');
    await sign_in('منى', '1234');
    await assist((x) => x.width === 76, 'the bubble');
    await shot('en-bubble', w);
    await click('.assist-bubble');
    await pick('.assist-msg', 'مهمة تانية');
    await click('.assist-head-btn', 'Expand');
    await assist((x) => x.width === 960, 'big');
    assert.equal(await count('.assist-chat-item'), 2);
    await shot('en-big');
    await click('.assist-head-btn', 'Shrink');
    await backend.set_agent_script({
      step: [
        {
          content: [
            {
              type: 'tool_use',
              name: 'ask_user',
              input: { question: 'Shall I go on?' },
            },
          ],
        },
      ],
    });
    await type_into('.assist-field', 'open the receipts');
    await click('.assist-request button.primary', 'Send');
    await pick('.assist-question textarea');
    await assist(() => true, 'assist');
    await shot('en-chat-question');
    await click('.assist-question button', 'No');
    await pick('.assist-request button.primary', 'Send');
    const answered = (await backend.agent_log({ full: true, action: 'step' })).map((e) =>
      JSON.stringify(e.body.messages.at(-1)),
    );
    assert.ok(
      answered.some((m) => m.includes("No, don't do that")),
      'the No answer delivered',
    );
  },
);

test(
  'inside "main" when its own window cannot open: the shapes, a task with "main" up, home, a revoked token',
  { skip: program_built() ? false : 'build/tavrin is not built' },
  async () => {
    await app.stop();
    app = await start_program(display, { env: { TAVRIN_TEST_NO_ASSIST_WINDOW: '1' } });
    await app.wait_ready();
    ({ pick, count, click, type_into, texts } = page_helpers(app));
    const main = (pred, what) =>
      display.wait_window((w) => w.pid === app.pid && w.title === MAIN_TITLE && pred(w), { what });
    // paired by the test before (same home folder); pair here when that one did not get so far
    if (await count('#pair-code')) {
      await type_into('#pair-code', backend.printed_code());
      await click('button', 'اربط الجهاز');
    }
    // the road before ended in English: back to Arabic
    await pick('.big-tile');
    if (await count('.big-tile', { has: 'Tavrin assistant' })) await click('button.lang');
    await click('.big-tile', { has: 'مساعد تافرين' });
    await pick('h1', 'مساعد تافرين');
    await sign_in('منى', '1234');
    await main(at({ x: 1826, y: 940, width: 76, height: 76 }), '"main" as the bubble');
    await click('.assist-bubble');
    await main(at(docked(390, 580)), '"main" as the chat');
    await click('.assist-head-btn', 'كبّر');
    await main((x) => x.width === 960 && x.height === 760, '"main" as big');
    await click('.assist-head-btn', 'صغّر');
    await main(at(docked(390, 580)), '"main" as the chat again');

    // a task with a question runs with "main" up
    await backend.set_agent_script({
      step: [
        { content: [{ type: 'tool_use', name: 'ask_user', input: { question: 'أكمّل هنا؟' } }] },
        { content: [{ type: 'text', text: 'خلصت هنا' }] },
      ],
    });
    await type_into('.assist-field', 'مهمة من الشاشة الرئيسية');
    await click('.assist-request button.primary', 'ابعت');
    await click('.assist-question button', 'موافق');
    await pick('.assist-msg', 'خلصت هنا');
    assert.equal((await main(() => true, 'main')).minimized, false);

    // ✕: full size again (maximised, decorated, at least 900×600) and home
    await click('.assist-head-btn', 'الرئيسية');
    const full = await main((x) => x.maximized, '"main" maximised');
    assert.equal(full.decorated, true);
    assert.deepEqual(full.min_size, { width: 900, height: 600 });
    await pick('.big-tile', { has: 'مساعد تافرين' });

    // a token revoked while "main" is the bubble: full size on the pairing screen
    await click('.big-tile', { has: 'مساعد تافرين' });
    await sign_in('منى', '1234');
    await main((x) => x.width === 76, '"main" as the bubble');
    const token = await app.execute_async(`
      const done = arguments[0];
      const open = indexedDB.open('tavrin-pos');
      open.onsuccess = () => {
        const get = open.result.transaction('kv').objectStore('kv').get('token');
        get.onsuccess = () => done(get.result && (get.result.value ?? get.result));
      };`);
    await backend.revoke(typeof token === 'string' ? token : token?.value);
    // the till's next upload meets the 401: one record waiting, and the network "back"
    await app.execute_async(`
      const done = arguments[0];
      const open = indexedDB.open('tavrin-pos');
      open.onsuccess = () => {
        const tx = open.result.transaction('outbox', 'readwrite');
        tx.objectStore('outbox').put({ key: 'e2e:1', type: 'shift', body: { id: 'e2e-1' }, at: new Date().toISOString() });
        tx.oncomplete = () => {
          window.dispatchEvent(new Event('online'));
          done(true);
        };
      };`);
    await main((x) => x.maximized, '"main" full size after the 401');
    await pick('#pair-code');
  },
);
