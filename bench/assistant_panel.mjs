// The assistant panel's figures in the real program, each beside its bare floor measured in the
// same page: the chat drawn with a store of 40 chats × 400 entries (200 thumbnails) beside a bare
// kv_get of it; a 400-entry chat picked in big; a mode click → the window at its size and a frame
// beside a bare desk_mode; a 12 MP JPEG picked → its chip beside a bare read, decode, scale and
// encode plus the save; home's tile → the assistant window's sign-in drawn; Send with five 12 MP
// photos → the request's entries drawn with their thumbnails (the local backend's scripted agent);
// the page time of each save of the store during those runs, beside a bare put of it. Medians in
// ms on the page's clock (the window's opening: the two pages' clocks from their time origins).
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import {
  page_helpers,
  start_backend,
  start_display,
  start_program,
  temp_dir,
  wait_for,
} from '../tests/e2e/lib/index.mjs';
import { median } from './stats.mjs';

const RUNS = Number(process.env.RUNS ?? 15);
const PICKS = Number(process.env.PICKS ?? 9);
const OPENS = Number(process.env.OPENS ?? 7);
const SENDS = Number(process.env.SENDS ?? 5);
const ASSIST_TITLE = 'مساعد تافرين';

const print = (name, v) => console.log(`${name} ${typeof v === 'number' ? v.toFixed(1) : v}`);
const range = (a) => `${Math.min(...a).toFixed(0)}-${Math.max(...a).toFixed(0)}`;

const fixtures = await temp_dir('tavrin-bench-pictures-');
const photo = join(fixtures.dir, 'photo.jpg');
// a photo-like 12 MP JPEG (noise does not compress away): about 1.6 MB
execFileSync('convert', ['-size', '4000x3000', 'plasma:fractal', '-quality', '85', photo]);
const five = [1, 2, 3, 4, 5].map((i) => join(fixtures.dir, `photo-${i}.jpg`));
for (const p of five) execFileSync('cp', [photo, p]);

const display = await start_display({ width: 1920, height: 1080 });
const backend = await start_backend({ env: display.env });
await backend.reset({ pairing: true });
const app = await start_program(display);
const { pick, click, count, type_into } = page_helpers(app, { timeout: 60_000 });
try {
  await app.wait_ready();
  await app.use_window('main');
  await type_into('#pair-code', backend.printed_code());
  await click('button', 'اربط الجهاز');
  await pick('.big-tile', { has: ASSIST_TITLE });

  // The store: 40 chats of 400 entries, every other chat with 10 thumbnails of about 20 KB.
  const stored = await app.execute_async(`
    const done = arguments[0];
    const c = document.createElement('canvas');
    c.width = 320; c.height = 240;
    const g = c.getContext('2d');
    for (let y = 0; y < 240; y += 4) for (let x = 0; x < 320; x += 4) {
      g.fillStyle = 'hsl(' + ((x + y * 3 + Math.random() * 60) % 360) + ',60%,50%)';
      g.fillRect(x, y, 4, 4);
    }
    const thumb = c.toDataURL('image/jpeg', 0.75);
    const kinds = ['me', 'say', 'step', 'step', 'say'];
    const chats = [];
    let thumbs = 0;
    for (let i = 0; i < 40; i++) {
      const entries = [];
      for (let j = 0; j < 400; j++) {
        if (i % 2 === 0 && j % 40 === 39) {
          entries.push({ kind: 'design', text: 'design-' + j + '.png', path: '/tmp/d' + j + '.png', thumb });
          thumbs += 1;
        } else {
          const kind = kinds[j % kinds.length];
          entries.push({ kind, text: (kind === 'me' ? 'طلب رقم ' : 'رد رقم ') + j + ' — ' + 'كلام '.repeat(j % 12) });
        }
      }
      chats.push({ id: 'chat-' + i, at: new Date(Date.UTC(2026, 11, 31, 0, 40 - i)).toISOString(), title: 'محادثة ' + i, entries });
    }
    const open = indexedDB.open('tavrin-pos');
    open.onsuccess = () => {
      const tx = open.result.transaction('kv', 'readwrite');
      tx.objectStore('kv').put(chats, 'assistant_chats');
      tx.oncomplete = () => done({ thumbs, bytes: JSON.stringify(chats).length });
    };`);
  print('store_thumbnails', stored.thumbs);
  print('store_megabytes', stored.bytes / 1e6);

  // ---- home's tile → the assistant window's sign-in drawn and a frame (a new window each time) ----
  const main_handle = await app.window_handle();
  const opened = [];
  let late = 0;
  for (let i = 0; i < OPENS; i++) {
    await app.switch_to(main_handle);
    const clicked = await app.execute(
      `const tile = [...document.querySelectorAll('.big-tile')].find((e) => e.textContent.includes(arguments[0]));
       const at = performance.timeOrigin + performance.now();
       tile.click();
       return at;`,
      [ASSIST_TITLE],
    );
    const handle = await wait_for(
      async () => (await app.window_handles()).find((h) => h !== main_handle) ?? null,
      { interval: 2, what: 'the assistant window' },
    );
    await app.switch_to(handle);
    // armed as soon as the page answers: a sign-in already there is a late arming, not a figure
    const drawn = await app.execute_async(`
      const done = arguments[0];
      const seen = () => document.querySelector('.login .tile');
      if (seen()) done(null);
      else {
        const wait = () => seen() ? requestAnimationFrame(() => done(performance.timeOrigin + performance.now())) : requestAnimationFrame(wait);
        wait();
      }`);
    if (drawn === null) late += 1;
    else opened.push(drawn - clicked);
    if (i < OPENS - 1) {
      // the window closes under the click: its answer may never come
      await app
        .execute(
          `[...document.querySelectorAll('.login button')].find((b) => b.textContent.includes('الرئيسية')).click();
           return true;`,
        )
        .catch(() => {});
      await display.wait_no_window((w) => w.pid === app.pid && w.title === ASSIST_TITLE);
    }
  }
  print('open_assistant_to_sign_in_drawn_frame', opened.length ? median(opened) : 'none');
  print('open_assistant_range', opened.length ? range(opened) : 'none');
  print('open_assistant_late_armings', late);

  await display.wait_window((w) => w.pid === app.pid && w.title === ASSIST_TITLE && w.width === 390);
  await app.use_window('assist');
  await click('.login .tile', { has: 'منى' });
  await app.send_keys(await pick('input[aria-label="PIN"]'), '1234\uE007');
  await pick('.assist-bubble');

  // ---- the chat drawn from the bubble, beside a bare kv_get of the store ----
  const bare_get = [];
  for (let i = 0; i < RUNS; i++)
    bare_get.push(
      await app.execute_async(`
        const done = arguments[0];
        const t0 = performance.now();
        const open = indexedDB.open('tavrin-pos');
        open.onsuccess = () => {
          const get = open.result.transaction('kv').objectStore('kv').get('assistant_chats');
          get.onsuccess = () => { open.result.close(); done(performance.now() - t0); };
        };`),
    );
  const sized = (w, h) =>
    display.wait_window(
      (x) => x.pid === app.pid && x.title === ASSIST_TITLE && x.width === w && x.height === h,
    );
  const chat_drawn = [];
  for (let i = 0; i < RUNS; i++) {
    await pick('.assist-bubble');
    await sized(76, 76);
    chat_drawn.push(
      await app.execute_async(`
        const done = arguments[0];
        const t0 = performance.now();
        // Enter on the focused bubble: the click of a pointer is its release
        document.querySelector('.assist-bubble').click();
        const seen = () => document.querySelectorAll('.assist-log .assist-msg').length > 0;
        const wait = () => seen() ? requestAnimationFrame(() => done(performance.now() - t0)) : requestAnimationFrame(wait);
        wait();`),
    );
    await sized(390, 580);
    await click('.assist-head-btn', 'خبّي');
  }
  print('bare_kv_get_store', median(bare_get));
  print('bubble_click_to_chat_drawn_frame', median(chat_drawn));

  // ---- modes: a click → the window at its size, and a frame; beside a bare desk_mode ----
  await sized(76, 76);
  await click('.assist-bubble');
  await sized(390, 580);
  const to_size = (how, arg, w, h) =>
    app.execute_async(
      `const [how, arg, w, h, done] = arguments;
       const t0 = performance.now();
       const fits = () => innerWidth === w && innerHeight === h;
       const finish = () => requestAnimationFrame(() => done(performance.now() - t0));
       const on = () => { if (fits()) { removeEventListener('resize', on); finish(); } };
       addEventListener('resize', on);
       if (how === 'click') {
         document.querySelector('.assist-head-btn[aria-label="' + arg + '"]').click();
         window.__bench_drawn = performance.now() - t0;
       }
       else window.__TAVRIN_IPC__.invoke('desk_mode', { mode: arg });`,
      [how, arg, w, h],
    );
  const modes = { click_big: [], click_chat: [], bare_big: [], bare_chat: [], big_drawn: [] };
  for (let i = 0; i < RUNS; i++) {
    modes.click_big.push(await to_size('click', 'كبّر', 960, 760));
    modes.big_drawn.push(await app.execute('return window.__bench_drawn;'));
    await sized(960, 760);
    modes.click_chat.push(await to_size('click', 'صغّر', 390, 580));
    await sized(390, 580);
    modes.bare_big.push(await to_size('bare', 'big', 960, 760));
    await sized(960, 760);
    modes.bare_chat.push(await to_size('bare', 'chat', 390, 580));
    await sized(390, 580);
  }
  for (const [k, v] of Object.entries(modes)) print(`mode_${k}`, median(v));

  // ---- a 400-entry chat picked in big → the next frame ----
  await click('.assist-head-btn', 'كبّر');
  await sized(960, 760);
  const picked = [];
  for (let i = 0; i < RUNS; i++) {
    picked.push(
      await app.execute_async(
        `const [n, done] = arguments;
         const item = document.querySelectorAll('.assist-chat-item')[n];
         const t0 = performance.now();
         item.click();
         requestAnimationFrame(() => done(performance.now() - t0));`,
        [1 + (i % 2) * 2],
      ),
    );
  }
  print('chat_picked_in_big_next_frame', median(picked));
  print('entries_drawn', await count('.assist-log > *'));
  await click('.assist-head-btn', 'صغّر');
  await sized(390, 580);

  // ---- a 12 MP JPEG picked → its chip, beside a bare read, decode, scale, encode and save ----
  await app.execute(`
    window.__bench_pick = null;
    document.addEventListener('change', (e) => {
      if (e.target.matches('[data-testid=assist-files]')) window.__bench_pick = { at: performance.now(), file: e.target.files[0] };
    }, true);
    return true;`);
  // the panel's pick and the two bare chains take turns, so that the machine's load falls on all three
  const chip = [];
  const bare = { low: [], high: [] };
  const bare_chain = (quality) =>
    app.execute_async(
      `
      const [quality, done] = arguments;
      const file = window.__bench_pick.file;
      const t0 = performance.now();
      const reader = new FileReader();
      reader.onload = () => {
        const url = reader.result;
        window.__TAVRIN_IPC__.invoke('desk_save_file', { sub: 'uploads', name: 'bare.jpg', data: url.slice(url.indexOf(',') + 1) }).then(() => {
          const img = new Image();
          img.onload = () => {
            const c = document.createElement('canvas');
            c.width = 1600; c.height = 1200;
            const g = c.getContext('2d');
            g.fillStyle = '#fff'; g.fillRect(0, 0, 1600, 1200);
            g.imageSmoothingQuality = quality;
            g.drawImage(img, 0, 0, 1600, 1200);
            const jpeg = c.toDataURL('image/jpeg', 0.85);
            done(jpeg.length > 0 ? performance.now() - t0 : -1);
          };
          img.src = url;
        });
      };
      reader.readAsDataURL(file);`,
      [quality],
    );
  for (let i = 0; i < PICKS; i++) {
    await app.execute('window.__bench_pick = null; return true;');
    await app.send_keys(await pick('[data-testid=assist-files]'), photo);
    chip.push(
      await app.execute_async(`
        const done = arguments[0];
        const ready = () => window.__bench_pick && document.querySelector('.assist-chip:not(.loading) img');
        const wait = () => ready() ? done(performance.now() - window.__bench_pick.at) : setTimeout(wait, 2);
        wait();`),
    );
    await click('.assist-chip-x');
    await wait_for(async () => (await count('.assist-chip')) === 0, { what: 'the chip removed' });
    for (const quality of i % 2 ? ['high', 'low'] : ['low', 'high']) bare[quality].push(await bare_chain(quality));
  }
  print('pick_12mp_to_chip', median(chip));
  // the panel draws with imageSmoothingQuality "high"; the web view's default is "low"
  print('bare_read_save_decode_scale_encode_low', median(bare.low));
  print('bare_read_save_decode_scale_encode_high', median(bare.high));
  print('pick_ratio_to_low', median(chip) / median(bare.low));
  print('pick_ratio_to_high', median(chip) / median(bare.high));
  print('pick_12mp_range', range(chip));

  // ---- Send with five 12 MP photos → the request's entries drawn, then with their thumbnails ----
  // Every save of the store meanwhile is timed: the page's part of a put is its copy of the value.
  await app.execute(`
    window.__bench_puts = [];
    const put = IDBObjectStore.prototype.put;
    IDBObjectStore.prototype.put = function (value, key) {
      const t0 = performance.now();
      const request = put.call(this, value, key);
      if (key === 'assistant_chats') window.__bench_puts.push(performance.now() - t0);
      return request;
    };
    return true;`);
  const sent = { entries: [], thumbs: [] };
  for (let i = 0; i < SENDS; i++) {
    const task = `كبّر الصور دي ${i}`;
    await backend.set_agent_script({ step: [{ content: [{ type: 'text', text: 'تم ' + i }] }] });
    await app.send_keys(await pick('[data-testid=assist-files]'), five.join('\n'));
    await wait_for(
      async () => (await count('.assist-chip:not(.loading) img')) === 5 && (await count('.assist-chip')) === 5,
      { timeout: 60_000, what: 'five chips' },
    );
    await type_into('.assist-field', task);
    const t = await app.execute_async(
      `const [task, done] = arguments;
       const t0 = performance.now();
       document.querySelector('.assist-request button.primary').click();
       let entries = null;
       const files = () => {
         const all = [...document.querySelectorAll('.assist-log > *')];
         const me = all.findLastIndex((e) => e.matches('.assist-msg.me') && e.textContent.trim() === task);
         return me < 0 ? [] : all.slice(me + 1).filter((e) => e.matches('.assist-msg.media'));
       };
       const look = () => {
         const f = files();
         if (entries === null && f.length === 5) entries = performance.now() - t0;
         const pictures = f.filter((e) => { const img = e.querySelector('img.assist-thumb'); return img && img.complete && img.naturalWidth > 0; });
         if (pictures.length === 5) requestAnimationFrame(() => done([entries, performance.now() - t0]));
         else requestAnimationFrame(look);
       };
       look();`,
      [task],
    );
    sent.entries.push(t[0]);
    sent.thumbs.push(t[1]);
    await pick('.assist-log .assist-msg.them', { has: 'تم ' + i });
    await wait_for(async () => (await count('.assist-request button.primary')) === 1, {
      timeout: 30_000,
      what: 'the panel idle again',
    });
  }
  const puts = await app.execute('return window.__bench_puts;');
  const bare_put = await app.execute_async(`
    const done = arguments[0];
    const open = indexedDB.open('tavrin-pos');
    open.onsuccess = () => {
      const db = open.result;
      const get = db.transaction('kv').objectStore('kv').get('assistant_chats');
      get.onsuccess = () => {
        const times = [];
        const next = () => {
          if (times.length === ${RUNS}) { db.close(); done(times); return; }
          const tx = db.transaction('kv', 'readwrite');
          const t0 = performance.now();
          tx.objectStore('kv').put(get.result, 'assistant_chats_bench');
          times.push(performance.now() - t0);
          tx.oncomplete = next;
        };
        next();
      };
    };`);
  print('send_five_to_entries_drawn_frame', median(sent.entries));
  print('send_five_to_thumbnails_drawn_frame', median(sent.thumbs));
  print('send_five_thumbnails_range', range(sent.thumbs));
  print('saves_of_store_during_sends', puts.length);
  print('save_of_store_page_ms', median(puts));
  print('save_of_store_page_ms_range', range(puts));
  print('bare_put_of_store_page_ms', median(bare_put));
} finally {
  await app.stop();
  await backend.stop();
  await display.stop();
  await fixtures.remove();
}
