// The sell screen alone over a 10,000-product catalogue, for bench/sell.mjs. Keystrokes and the
// pay road are timed inside the page: from the key event to the updated tiles, and from the save
// press to the reset screen (sale stored and queued, receipt print started).
import { createRoot } from 'react-dom/client';
import { SellScreen } from '../../web/pos/sell/SellScreen';
import { open_shift, type Catalog } from '../../web/pos/records';
import '../../web/shared/styles.css';

const N = 10_000;
const words = ['شاي', 'قهوة', 'كيكة', 'عصير', 'بسكويت', 'شيبسي', 'مياه', 'لبن', 'جبنة', 'عيش'];
const en = ['tea', 'coffee', 'cake', 'juice', 'biscuit', 'chips', 'water', 'milk', 'cheese', 'bread'];

const cat = {
  tenant: { id: 't', name: 'محل القياس' },
  device: { id: 'bench000', name: 'bench' },
  staff: [],
  products: Array.from({ length: N }, (_, i) => ({
    id: 'p' + i,
    name_ar: `${words[i % 10]} ${i}`,
    name_en: `${en[i % 10]} ${i}`,
    sku: 'SKU-' + i,
    barcode: String(6220000000000 + i),
    price: 5 + (i % 97),
    category: 'فئة ' + (i % 12),
  })),
  variants: [],
} as unknown as Catalog;

const staff = { id: 's', name: 'كاشير', role: 'cashier', pin_hash: '' };
const shift = open_shift({
  id: 'bench-shift',
  staff_id: 's',
  staff_name: 'كاشير',
  opened_at: new Date().toISOString(),
  opening_cash: 0,
});

createRoot(document.getElementById('root')!).render(
  <SellScreen
    cat={cat}
    staff={staff}
    shift={shift}
    online
    pending={0}
    toast={null}
    flash={() => {}}
    sync={() => {}}
    onLogout={() => {}}
    onShiftClosed={() => {}}
  />,
);

declare global {
  interface Window {
    __bench: {
      marks: number[];
      commits: number[];
      pay: number[];
      first_frame?: number;
    };
  }
}
window.__bench = { marks: [], commits: [], pay: [], typed: [] };

// Keystroke → tiles: from the key event's time stamp to the first mutation of the tile grid
// after it, plus the frame that paints it.
let key_at: number | null = null;
document.addEventListener(
  'keydown',
  (e) => {
    if (!(e.target as HTMLElement).classList?.contains('sell-search')) return;
    key_at = e.timeStamp;
    if (e.key.length === 1 && !e.ctrlKey)
      window.__bench.typed.push({ down: performance.timeOrigin + performance.now(), changed: null });
  },
  true,
);
const watch = () => {
  const tiles = document.querySelector('.tiles');
  if (!tiles) return requestAnimationFrame(watch);
  // The screen's first frame with tiles, from the page's start.
  requestAnimationFrame(() => (window.__bench.first_frame = performance.now()));
  new MutationObserver(() => {
    if (key_at === null) return;
    const start = key_at;
    key_at = null;
    window.__bench.commits.push(performance.now() - start);
    const last = window.__bench.typed.at(-1);
    if (last && last.changed === null) last.changed = performance.timeOrigin + performance.now();
    requestAnimationFrame(() => window.__bench.marks.push(performance.now() - start));
  }).observe(tiles, { childList: true, subtree: true, characterData: true });
};
watch();

// Save press → reset: the cart's lines disappear once the sale is stored and the screen reset.
let save_at: number | null = null;
document.addEventListener(
  'click',
  (e) => {
    const b = (e.target as HTMLElement).closest('button');
    if (b && b.classList.contains('big') && b.closest('.pay-dialog')) save_at = e.timeStamp;
  },
  true,
);
new MutationObserver(() => {
  if (save_at !== null && !document.querySelector('.line') && !document.querySelector('.pay-dialog')) {
    window.__bench.pay.push(performance.now() - save_at);
    save_at = null;
  }
}).observe(document.body, { childList: true, subtree: true });

// Headless Chromium's print() can swallow the next click; the bench times the road up to the
// start of printing, so the frames' print is a no-op here.
new MutationObserver((list) => {
  for (const m of list)
    for (const n of m.addedNodes)
      if (n instanceof HTMLIFrameElement)
        n.addEventListener('load', () => {
          if (n.contentWindow) n.contentWindow.print = () => {};
        });
}).observe(document.body, { childList: true, subtree: true });

// F9 (pressed by bench/sell_webkit.mjs after its keys) sends the figures to the page's server:
// a bare WebKitGTK window has no driver to read them.
document.addEventListener('keydown', (e) => {
  if (e.key === 'F9')
    void fetch('./results', {
      method: 'POST',
      body: JSON.stringify(window.__bench),
    });
});
