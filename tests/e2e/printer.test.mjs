// A till without a print folder: the first receipt asks for a printer in GTK's own dialog (a real
// window, driven here with real clicks and typing), the choice is remembered in the data folder,
// and the next receipt prints there without any dialog. In a restaurant the sale's kitchen ticket
// comes while that dialog is open: it waits behind it and prints on the chosen printer once the
// choice is kept. GTK's "Print to File" printer stands in for the shop's printer: it writes the
// remembered file again on every print. A remembered printer that is gone brings the dialog back;
// a cancelled dialog leaves nothing remembered.
//
// Needs web/dist and build/tavrin (make build).
import { make_catalog } from '../backend/seed.mjs';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  program_built,
  start_backend,
  start_display,
  start_program,
  temp_dir,
  wait_for,
} from './lib/index.mjs';
import { pdf_text, program_verbs } from './lib/drivers.mjs';

const CASHIER = { name: 'كريم', pin: '5678' };
const MAIN_TITLE = 'تافرين';
const skip = program_built() ? false : 'build/tavrin is not built';

// Where GTK's print dialog (636 × 516, right to left in Arabic) has its parts, from its top left.
const DIALOG = {
  printer_row: [537, 87], // the first printer of the list: "Print to File" without CUPS
  file_button: [477, 298], // the output file, shown once the file printer is chosen
  print_button: [54, 486],
};

let backend;
before(async () => {
  backend = await start_backend();
});
after(async () => {
  await backend?.stop();
});

function readable_pdf(file) {
  try {
    return pdf_text(file);
  } catch {
    return null;
  }
}

/**
 * The program with no print folder, paired and in an open shift; a small WebDriver driver. A shop's
 * catalogue unless `tables` (a restaurant: each sale's kitchen ticket is a print of its own).
 */
async function open_till({ before_start, tables = false } = {}) {
  const display = await start_display();
  before_start?.(display);
  const app = await start_program(display, { env: { TAVRIN_PRINT_DIR: '' } });
  const d = {
    display,
    app,
    ...program_verbs(app),
    async stop() {
      await app.stop();
      await display.stop();
    },
  };
  try {
    await app.wait_ready();
    d.main = await display.wait_window(MAIN_TITLE, { pid: app.pid });
    await backend.reset({ pairing: true });
    const cat = make_catalog(backend.url);
    if (!tables) cat.tables = [];
    await backend.set_catalog(cat);
    await d.fill('#pair-code', backend.printed_code());
    await d.click('button', 'اربط الجهاز');
    await d.click('.big-tile', { starts: 'الكاشير' });
    await d.click('.login .tile', { has: CASHIER.name });
    await d.fill('input[aria-label="PIN"]', CASHIER.pin);
    await d.enter('input[aria-label="PIN"]');
    await d.fill('#opening-cash', '100');
    await wait_for(
      async () => {
        if (await d.count('.sell')) return true;
        await d.click('button', 'ابدأ الشيفت').catch(() => {});
        return (await d.count('.sell')) > 0;
      },
      { interval: 300, what: 'the opened shift' },
    );
    return d;
  } catch (e) {
    await d.stop();
    throw e;
  }
}

const is_receipt = (text) => !!text && text.includes('فاتورة بيع');
const is_kitchen_ticket = (text) => !!text && !is_receipt(text) && text.includes('تيك أواي');

/**
 * The texts the file printer's file holds, one after another, until `done` is true of the last:
 * each print writes the same file again.
 */
async function prints_in(file, done, what) {
  const seen = [];
  await wait_for(
    () => {
      const text = readable_pdf(file);
      if (text && text !== seen.at(-1)) seen.push(text);
      return done(seen.at(-1)) ? true : null;
    },
    { timeout: 30_000, interval: 5, what },
  );
  return seen;
}

/** Pays the cart in cash and saves with a receipt. */
async function sell(d) {
  await d.click('.actions .pay');
  await d.click('.pay-methods .tile', 'كاش');
  await d.click('.pay-dialog .primary', 'سجّل واطبع');
  await d.gone('.pay-dialog');
}

/** Any window of the program but its main one: a print dialog or its file chooser. */
const other_windows = async (d) =>
  (await d.display.windows({ pid: d.app.pid })).filter((w) => w.id !== d.main.id);

const click_at = (d, win, [x, y]) =>
  d.display.xdotool(['mousemove', '--window', win.id, String(x), String(y), 'click', '1']);

/** Chooses GTK's file printer in the dialog, names its file `file`, and presses Print. */
async function print_to_file_in_dialog(d, dialog, file) {
  // the file button appears once the printer is chosen: choose, then open it, until it opens
  const chooser = await wait_for(
    async () => {
      await click_at(d, dialog, DIALOG.printer_row);
      await click_at(d, dialog, DIALOG.file_button);
      return d.display
        .wait_window((w) => w.pid === d.app.pid && w.id !== dialog.id && w.id !== d.main.id, {
          timeout: 2000,
        })
        .catch(() => null);
    },
    { timeout: 30_000, what: 'the output file chooser' },
  );
  await wait_for(async () => (await d.display.window_info(chooser.id))?.focused, { what: 'chooser focus' });
  await d.display.xdotool(['key', '--clearmodifiers', 'ctrl+a']);
  await d.display.xdotool(['type', '--delay', '10', file]);
  await d.display.xdotool(['key', 'Return']);
  await d.display.wait_no_window((w) => w.id === chooser.id);
  await click_at(d, dialog, DIALOG.print_button);
  await d.display.wait_no_window((w) => w.id === dialog.id);
}

/** A tile without variants or options that the dialog does not cover, clicked for real. */
async function tap_tile_beside(d, dialog, names) {
  const tiles = await d.app.execute(
    `return [...document.querySelectorAll('.tiles .tile')].map((t) => {
       const r = t.getBoundingClientRect();
       return { name: t.textContent.trim(), x: r.x + r.width / 2, y: r.y + r.height / 2, dpr: devicePixelRatio };
     });`,
    [],
  );
  const main = await d.display.window_info(d.main.id);
  const outside = tiles
    .map((t) => ({ ...t, sx: main.x + t.x * t.dpr, sy: main.y + t.y * t.dpr }))
    .find(
      (t) =>
        names.some((n) => t.name.includes(n)) &&
        (t.sx < dialog.outer.x - 10 ||
          t.sx > dialog.outer.x + dialog.outer.width + 10 ||
          t.sy < dialog.outer.y - 10 ||
          t.sy > dialog.outer.y + dialog.outer.height + 10),
    );
  assert.ok(outside, 'a tile beside the dialog');
  await d.display.xdotool([
    'mousemove',
    String(Math.round(outside.sx)),
    String(Math.round(outside.sy)),
    'click',
    '1',
  ]);
  return outside.name;
}

const remembered_file = (display) => join(display.home, '.local/share/tavrin/printer.ini');

test(
  'the printer is chosen once in the dialog; the next receipt prints there without one',
  { skip },
  async () => {
    const out = await temp_dir('printer-');
    // a restaurant: the sale's kitchen ticket comes while the dialog is open and waits behind it
    const d = await open_till({ tables: true });
    try {
      const pdf = join(out.dir, 'till.pdf');
      await d.click('.tiles .tile', { has: 'كولا' });
      await sell(d);

      // The first receipt asks, in the program's language, with the sell screen still working.
      const dialog = await d.display.wait_window((w) => w.pid === d.app.pid && w.id !== d.main.id, {
        timeout: 30_000,
      });
      assert.equal(dialog.title, 'اطبع');
      assert.equal(dialog.maximized, false);
      assert.deepEqual(await d.app.invoke('plugin:window|hide', { label: 'none' }), {
        ok: false,
        error: 'window not found',
      });
      await tap_tile_beside(d, dialog, ['بسبوسة', 'كولا']);
      await wait_for(async () => (await d.count('.line')) === 1, {
        what: 'the tile tapped beside the dialog',
      });
      const [tapped] = await d.app.execute(
        "return [...document.querySelectorAll('.line-name')].map((e) => e.textContent.trim());",
        [],
      );
      assert.equal(existsSync(remembered_file(d.display)), false, 'nothing remembered before a choice');

      await print_to_file_in_dialog(d, dialog, pdf);
      // The receipt on the chosen printer, then the kitchen ticket that waited behind the dialog,
      // in the same file: the ticket may overwrite the receipt before it can be read.
      const written = await prints_in(pdf, is_kitchen_ticket, 'the kitchen ticket after the receipt');
      for (const text of written) {
        assert.ok(is_receipt(text) || is_kitchen_ticket(text), text);
        assert.match(text, /كولا/);
      }
      const first = written.at(-1);
      const remembered = await wait_for(
        () =>
          existsSync(remembered_file(d.display)) ? readFileSync(remembered_file(d.display), 'utf8') : null,
        { what: 'the remembered printer' },
      );
      assert.match(remembered, /^printer=Print to File$/m);
      assert.ok(remembered.includes(`output-uri=file://${pdf}`), remembered);
      assert.doesNotMatch(remembered, /paper-width|paper-height/, 'each receipt keeps its own paper');
      const before = statSync(pdf);
      const size = execFileSync('pdfinfo', [pdf]).toString();
      assert.match(size, /Page size:\s+22[67](\.\d+)? x/, '80 mm wide');

      // The second receipt (the tile tapped while the dialog was open) goes straight to the
      // printer, and its kitchen ticket after it.
      await sell(d);
      const second = await wait_for(
        () => {
          const now = statSync(pdf);
          if (now.mtimeMs === before.mtimeMs && now.size === before.size) return null;
          const text = readable_pdf(pdf);
          return text && text !== first && text.includes(tapped) ? text : null;
        },
        { timeout: 30_000, what: 'the second receipt in the remembered file' },
      );
      assert.notEqual(second, first);
      await prints_in(pdf, (t) => is_kitchen_ticket(t) && t.includes(tapped), 'the second kitchen ticket');
      // no dialog came and went: nothing but the main window, now and after the window manager caught up
      await d.display.wm_sync();
      assert.deepEqual(await other_windows(d), []);
      // and none mapped that the window manager does not list (xdotool search ends with 1 on none)
      const shown = await d.display
        .xdotool(['search', '--onlyvisible', '--pid', String(d.app.pid)])
        .then((r) => r.stdout.split(/\s+/).filter(Boolean).map(Number))
        .catch(() => []);
      assert.deepEqual(
        shown.filter((id) => id !== Number(d.main.id)),
        [],
        'no print dialog window',
      );
    } finally {
      await d.stop();
      await out.remove();
    }
  },
);

test(
  'a remembered printer that is gone asks again; a cancelled dialog remembers nothing',
  { skip },
  async () => {
    const d = await open_till({
      before_start: (display) => {
        mkdirSync(join(display.home, '.local/share/tavrin'), {
          recursive: true,
        });
        writeFileSync(remembered_file(display), '[Print Settings]\nprinter=Gone since yesterday\n');
      },
    });
    try {
      await d.click('.tiles .tile', { has: 'كولا' });
      await sell(d);
      const dialog = await d.display.wait_window((w) => w.pid === d.app.pid && w.id !== d.main.id, {
        timeout: 30_000,
      });
      assert.equal(existsSync(remembered_file(d.display)), false, 'the failed printer is forgotten');
      await wait_for(async () => (await d.display.window_info(dialog.id))?.focused, { what: 'dialog focus' });
      await d.display.xdotool(['key', 'Escape']);
      await d.display.wait_no_window((w) => w.id === dialog.id);
      // the program goes on, and the next receipt asks again
      await d.click('.tiles .tile', { has: 'كولا' });
      await sell(d);
      const again = await d.display.wait_window((w) => w.pid === d.app.pid && w.id !== d.main.id, {
        timeout: 30_000,
      });
      assert.equal(existsSync(remembered_file(d.display)), false, 'a cancelled dialog remembers nothing');
      // the page passes its language; English asks in English
      await wait_for(async () => (await d.display.window_info(again.id))?.focused, { what: 'dialog focus' });
      await d.display.xdotool(['key', 'Escape']);
      await d.display.wait_no_window((w) => w.id === again.id);
      const answer = d.app.invoke('plugin:print|document', {
        html: '<p>x</p>',
        width_mm: 58,
        lang: 'en',
      });
      const english = await d.display.wait_window((w) => w.pid === d.app.pid && w.id !== d.main.id, {
        timeout: 30_000,
      });
      assert.equal(english.title, 'Print');
      await wait_for(async () => (await d.display.window_info(english.id))?.focused, {
        what: 'dialog focus',
      });
      // a print asked for while a dialog is open waits for it, then asks on its own (nothing was
      // chosen), so one dialog shows at a time
      const queued = d.app.invoke('plugin:print|document', { html: '<p>y</p>', width_mm: 80, lang: 'en' });
      await d.display.wm_sync();
      assert.equal((await other_windows(d)).length, 1, 'one dialog at a time');
      await d.display.xdotool(['key', 'Escape']);
      assert.deepEqual(await answer, { ok: true, value: null });
      const next = await d.display.wait_window(
        (w) => w.pid === d.app.pid && w.id !== d.main.id && w.id !== english.id,
        { timeout: 30_000 },
      );
      await wait_for(async () => (await d.display.window_info(next.id))?.focused, { what: 'dialog focus' });
      await d.display.xdotool(['key', 'Escape']);
      assert.deepEqual(await queued, { ok: true, value: null });
      assert.equal(existsSync(remembered_file(d.display)), false);
    } finally {
      await d.stop();
    }
  },
);
