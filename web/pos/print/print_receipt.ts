import type { ReceiptSettings } from '../records';
import { invoke, is_in_shell } from '../../shared/bridge';
import { get_lang } from '../../shared/i18n';
import {
  build_receipt_document,
  paper_width,
  type PrintOptions,
  type PrintRecord,
  type PrintShop,
} from './receipt_document';
import { make_gray_logo } from './logo_gray';

export const IMAGE_WAIT_MS = 2000;
export const PRINT_DELAY_MS = 100;
export const REMOVE_DELAY_MS = 1500;

/** What the shell hands over whenever the catalogue changes; null until then. */
let receipt_settings: ReceiptSettings | null = null;

/** The program's grey copy of the current logo, begun when the logo is handed over. */
let gray_logo: { src: string; copy: Promise<string | null> } | null = null;

export function set_receipt_settings(settings: ReceiptSettings | null): void {
  receipt_settings = settings;
  const src = settings?.logo_data || null;
  if (!src) gray_logo = null;
  else if (is_in_shell() && gray_logo?.src !== src) gray_logo = { src, copy: make_gray_logo(src) };
}

/** The settings the program prints with: the logo greyed here, as its print cannot filter it. */
async function shell_settings(settings: ReceiptSettings | null): Promise<ReceiptSettings | null> {
  const src = settings?.logo_data || null;
  if (!settings || !src) return settings;
  if (gray_logo?.src !== src) gray_logo = { src, copy: make_gray_logo(src) };
  // bounded as the images are: a copy that never settles must not hold the receipt
  const copy = await Promise.race([gray_logo.copy, wait(IMAGE_WAIT_MS).then(() => null)]);
  return copy ? { ...settings, logo_data: copy } : settings;
}

export function get_receipt_settings(): ReceiptSettings | null {
  return receipt_settings;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * The hidden frame that lays the document out. It runs no script (no allow-scripts), so nothing in
 * a printed text can run or reach the bridge; same-origin lets this page measure it and call print.
 */
export function make_print_frame(html: string, width_mm: number): HTMLIFrameElement {
  const frame = document.createElement('iframe');
  frame.setAttribute('sandbox', 'allow-same-origin allow-modals');
  frame.setAttribute('aria-hidden', 'true');
  frame.tabIndex = -1;
  // As wide as the paper so that the measured height is the printed one; 0 high and off screen.
  frame.style.cssText = `position:fixed;width:${width_mm}mm;height:0;border:0;left:-9999px;top:0`;
  frame.srcdoc = html;
  return frame;
}

function frame_loaded(frame: HTMLIFrameElement): Promise<void> {
  return new Promise((resolve) => frame.addEventListener('load', () => resolve(), { once: true }));
}

function images_settled(doc: Document): Promise<void> {
  const pending = Array.from(doc.images).filter((img) => !img.complete);
  return Promise.all(
    pending.map(
      (img) =>
        new Promise<void>((resolve) => {
          img.addEventListener('load', () => resolve(), { once: true });
          img.addEventListener('error', () => resolve(), { once: true });
        }),
    ),
  ).then(() => undefined);
}

/**
 * The document laid out with its images loaded or failed, or IMAGE_WAIT_MS at most in all: one
 * deadline for the frame's load and its images, so an unreachable logo never holds a print longer.
 */
function frame_ready(frame: HTMLIFrameElement): Promise<void> {
  const ready = frame_loaded(frame).then(() =>
    frame.contentDocument ? images_settled(frame.contentDocument) : undefined,
  );
  return Promise.race([ready, wait(IMAGE_WAIT_MS)]);
}

/** The laid-out content's height in millimetres, rounded up with a little room for the last line. */
export function content_height_mm(height_px: number): number {
  return Math.ceil((Math.max(0, height_px) * 25.4) / 96) + 2;
}

async function run_print(record: PrintRecord, shop: PrintShop, options: PrintOptions): Promise<void> {
  const settings = receipt_settings;
  const width = paper_width(options, settings);
  if (is_in_shell()) {
    // The shell prints the document itself at once, in a view of its own that waits for its own
    // load (the logo is a data URL) and measures the strip. The hidden frame never loads in the
    // program's web view, so waiting for it here only held every receipt for the whole deadline.
    const printed = await shell_settings(settings);
    await invoke('plugin:print|document', {
      html: build_receipt_document(record, shop, options, printed, undefined, false),
      width_mm: width,
      // the printer dialog, when one is needed, speaks the program's language
      lang: get_lang() === 'en' ? 'en' : 'ar',
    });
    return;
  }
  const frame = make_print_frame(build_receipt_document(record, shop, options, settings), width);
  document.body.appendChild(frame);
  try {
    await frame_ready(frame);
    const doc = frame.contentDocument;
    const height = content_height_mm(doc?.documentElement.scrollHeight ?? 0);
    const html = build_receipt_document(record, shop, options, settings, height);
    await wait(PRINT_DELAY_MS);
    // One strip: the page is exactly as long as the content.
    const page = doc?.querySelector('style');
    if (page && doc) page.textContent = /<style>([\s\S]*)<\/style>/.exec(html)?.[1] ?? page.textContent;
    frame.contentWindow?.focus();
    frame.contentWindow?.print();
    await wait(REMOVE_DELAY_MS);
  } finally {
    frame.remove();
  }
}

/** Prints a receipt or kitchen ticket; returns at once and reports nothing back. */
export function print_receipt(record: PrintRecord, shop: PrintShop, options: PrintOptions = {}): void {
  run_print(record, shop, options).catch(() => {
    // A print the user cancels or the web view cannot carry out leaves no trace; the record is
    // stored and queued before printing, and can be reprinted from the receipts history.
  });
}
