// The restaurant's screens and writes alone, for bench/restaurant.mjs. Everything is timed inside
// the page: the tables dialog (60 tables in 4 areas, 200 open checks) from the click to the drawn
// floor and from the backend's answer to the merged, stored and redrawn floor; the kitchen display
// (500 tickets of 3 items) first drawn and one changed ticket applied and drawn; a cart change on a
// 40-line check stamped, stored and queued; paying that table in one transaction.
import { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import type { CartLine, Catalog, Check, KitchenTicket, Sale } from '../../web/pos/records';
import { configure_pos_client } from '../../web/pos/backend';
import { kv_put, use_database } from '../../web/shared/data/store';
import { merge_into_checks } from '../../web/pos/checks';
import { TablesDialog } from '../../web/pos/tables/TablesDialog';
import { KitchenScreen } from '../../web/pos/kitchen/KitchenScreen';
import { update_check } from '../../web/pos/tables/check_store';
import { make_check } from '../../web/pos/tables/table_rules';
import { store_completed_sale } from '../../web/pos/payment/ledger';
import { make_sale } from '../../web/pos/records';
import '../../web/shared/styles.css';

const AREAS = ['الصالة', 'التراس', 'الدور التاني', 'البار'];
const tables = Array.from({ length: 60 }, (_, i) => ({
  id: 't' + i,
  name: 'ترابيزة ' + (i + 1),
  area: AREAS[i % 4],
  seats: 2 + (i % 5),
}));
const cat = {
  tenant: { id: 't', name: 'مطعم القياس' },
  device: { id: 'bench', name: 'b' },
  tables,
} as unknown as Catalog;
const line = (i: number): CartLine => ({
  key: 'k' + i,
  product_id: 'p' + i,
  variant_id: null,
  name: 'صنف ' + i,
  unit_price: 10 + i,
  qty: 1 + (i % 3),
});
const at = (min: number) => new Date(Date.now() - min * 60_000).toISOString();
function check(i: number, lines = 4): Check {
  return {
    ...make_check(tables[i % 60], 'dine_in', 'منى', 'c' + i, at(i % 90)),
    items: Array.from({ length: lines }, (_, j) => line(j)),
  };
}
const checks: Record<string, Check> = {};
for (let i = 0; i < 200; i++) checks['c' + i] = check(i);
const ticket = (i: number, status = 'new'): KitchenTicket => ({
  check_id: null,
  sale_id: null,
  label: 'ترابيزة ' + ((i % 60) + 1),
  order_type: 'dine_in',
  items: [line(1), line(2), line(3)],
  note: '',
  id: 'k' + i,
  status,
  created_at: at(i % 30),
});

// The display's 5 s poll runs when the bench says so, not on a timer.
let display_poll: (() => void) | null = null;
const real_interval = window.setInterval.bind(window);
window.setInterval = ((fn: () => void, ms?: number) => {
  if (ms === 5_000) {
    display_poll = fn;
    return 0;
  }
  return real_interval(fn, ms);
}) as typeof window.setInterval;

// The backend: each answer waits until the page gives it, so its arrival can be timed.
let answer_with: ((body: unknown) => void) | null = null;
configure_pos_client({
  base_url: 'http://bench.invalid',
  fetch: (async () => {
    const body = await new Promise<unknown>((resolve) => (answer_with = resolve));
    return new Response(JSON.stringify(body), { status: 200 });
  }) as unknown as typeof fetch,
});

const frame = () =>
  new Promise<number>((r) => requestAnimationFrame(() => setTimeout(() => r(performance.now()), 0)));
const until = async (ok: () => boolean) => {
  while (!ok()) await new Promise((r) => setTimeout(r, 0));
};
const waiting = async () => {
  await until(() => answer_with !== null);
  const give = answer_with!;
  answer_with = null;
  return give;
};

let show: (what: 'none' | 'tables' | 'kitchen') => void = () => {};
function Bench() {
  const [what, set_what] = useState<'none' | 'tables' | 'kitchen'>('none');
  useEffect(() => {
    show = (w) => flushSync(() => set_what(w));
  }, []);
  if (what === 'tables') return <TablesDialog cat={cat} onPick={() => {}} onClose={() => {}} />;
  if (what === 'kitchen') return <KitchenScreen cat={cat} onHome={() => {}} />;
  return null;
}

// `cold`: the first opening after a start, the map read from IndexedDB; otherwise the map is as
// this page last stored it (a sale, a check's change or the last answer), drawn at once.
async function tables_round(cold: boolean) {
  show('none');
  if (cold) {
    // a fresh connection: nothing of this page's last map counts
    use_database();
    await kv_put('checks', checks);
  } else {
    await merge_into_checks(() => ({ map: { ...checks }, changed: true }));
  }
  const t0 = performance.now();
  show('tables');
  await until(() => document.querySelectorAll('.table-btn.busy').length === 60);
  const drawn = (await frame()) - t0;
  const give = await waiting();
  // 20 checks changed on another device (two more lines each) and 5 new ones
  const remote: Check[] = Array.from({ length: 20 }, (_, i) => ({
    ...check(i, 6),
    updated_at: new Date(Date.now() + 1000).toISOString(),
  }));
  remote.push(...Array.from({ length: 5 }, (_, i) => ({ ...check(300 + i), id: 'r' + i })));
  const first = document.querySelector('.table-btn')!;
  const before = first.textContent;
  const t1 = performance.now();
  give({ checks: remote });
  // merged, stored and drawn once the first table shows its newer amount
  await until(() => first.textContent !== before);
  const merged_dom = performance.now() - t1;
  const merged = (await frame()) - t1;
  return { drawn, merged, merged_dom };
}

async function kitchen_round() {
  show('none');
  const list = Array.from({ length: 500 }, (_, i) => ticket(i, ['new', 'preparing', 'ready'][i % 3]));
  const t0 = performance.now();
  show('kitchen');
  const give = await waiting();
  give({ tickets: list });
  await until(() => document.querySelectorAll('article.ticket').length === 500);
  const first = (await frame()) - t0;
  // one changed ticket on the next poll
  const changed = list.map((t, i) => (i === 10 ? { ...t, status: 'ready' } : t));
  const poll = waiting();
  display_poll?.();
  const give2 = await poll;
  const t1 = performance.now();
  give2({ tickets: changed });
  await until(() => document.querySelector('[data-status=ready] [data-id="k10"]') !== null);
  const applied_dom = performance.now() - t1;
  const applied = (await frame()) - t1;
  return { first, applied, applied_dom };
}

async function writes_round(i: number) {
  const map: Record<string, Check> = { ...checks };
  const big = check(1000 + i, 40);
  map[big.id] = big;
  await kv_put('checks', map);
  const t0 = performance.now();
  const stored = await update_check(big, {
    items: [...big.items.slice(0, 39), { ...big.items[39], qty: 9 }],
  });
  const change = performance.now() - t0;
  const sale: Sale = make_sale({
    id: 's' + i,
    receipt_no: 'B-' + i,
    items: stored.items,
    subtotal: 100,
    discount: 0,
    total: 100,
    payments: [{ id: 'p' + i, method: 'cash', amount: 100, at: new Date().toISOString() }],
    customer_name: '',
    phone: '',
    note: 'ترابيزة 1',
    shift_id: 'sh',
    staff_name: 'منى',
    at: new Date().toISOString(),
  });
  const t1 = performance.now();
  await store_completed_sale(sale, { ...ticket(5000 + i), sale_id: sale.id }, stored, Date.now());
  const pay = performance.now() - t1;
  return { change, pay };
}

declare global {
  interface Window {
    __run: (runs: number) => Promise<Record<string, number[]>>;
  }
}
window.__run = async (runs) => {
  await kv_put('token', 'bench');
  const out: Record<string, number[]> = {
    drawn: [],
    drawn_cold: [],
    merged: [],
    merged_dom: [],
    first: [],
    applied: [],
    applied_dom: [],
    change: [],
    pay: [],
  };
  for (let i = 0; i < runs; i++) {
    const t = await tables_round(false);
    out.drawn.push(t.drawn);
    out.merged.push(t.merged);
    out.merged_dom.push(t.merged_dom);
    out.drawn_cold.push((await tables_round(true)).drawn);
  }
  for (let i = 0; i < runs; i++) {
    const k = await kitchen_round();
    out.first.push(k.first);
    out.applied.push(k.applied);
    out.applied_dom.push(k.applied_dom);
  }
  for (let i = 0; i < runs; i++) {
    const w = await writes_round(i);
    out.change.push(w.change);
    out.pay.push(w.pay);
  }
  return out;
};

createRoot(document.getElementById('root')!).render(<Bench />);
