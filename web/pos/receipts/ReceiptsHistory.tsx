import { useCallback, useEffect, useRef, useState } from 'react';
import type { Catalog, Sale, Shift, Staff } from '../records';
import { Modal } from '../../shared/modal';
import { pick_text, type Bilingual, type Message } from '../../shared/i18n';
import { format_money, format_receipt_no, new_uuid } from '../../shared/format';
import { use_text, type LangText } from '../../shared/lang_context';
import { failure_text } from '../../shared/failure';
import { get_sale, list_sales_since } from '../../shared/data/store';
import { print_receipt } from '../print';
import { shop_of } from '../payment/complete_sale';
import {
  next_receipt_counter,
  store_collection,
  store_refund,
  AlreadyRefunded,
  NothingDue,
} from '../payment/ledger';
import {
  balance_due,
  build_collection,
  build_refund,
  can_collect,
  can_refund,
  history_rows,
  history_since,
  method_from_answer,
  refund_amount,
  refund_outbox_entry,
} from './receipt_rules';

export interface ReceiptsHistoryProps {
  cat: Catalog;
  staff: Staff;
  shift: Shift;
  flash: (text: Message) => void;
  sync: () => unknown;
  onClose: () => void;
  /** The web view's own boxes; replaced in tests. */
  ask?: { confirm: (text: string) => boolean; prompt: (text: string, value: string) => string | null };
}

const browser_boxes = {
  confirm: (text: string) => window.confirm(text),
  prompt: (text: string, value: string) => window.prompt(text, value),
};

function run_sync(sync: () => unknown) {
  try {
    void Promise.resolve(sync()).catch(() => {});
  } catch {
    /* the timer uploads it */
  }
}

/**
 * The road of a refund and of a collection: store the record (one transaction with its outbox
 * entry), print it, say so and start an upload. A failed print keeps the stored record (reprint
 * from the list); a failed store says why and gives null.
 */
async function store_print_sync(
  store: () => Promise<Sale>,
  ctx: Pick<ReceiptsHistoryProps, 'cat' | 'flash' | 'sync'>,
  done: Bilingual,
  failed: (e: unknown) => Bilingual,
): Promise<Sale | null> {
  let record: Sale;
  try {
    record = await store();
  } catch (e) {
    ctx.flash(failure_text(e, failed(e)));
    return null;
  }
  try {
    print_receipt(record, shop_of(ctx.cat), {});
  } catch {
    /* reprint from the list */
  }
  ctx.flash(done);
  run_sync(ctx.sync);
  return record;
}

/** A full cash refund by a manager. Resolves to the refund, or null when nothing was done. */
export async function refund_sale(
  sale: Sale,
  ctx: Pick<ReceiptsHistoryProps, 'cat' | 'staff' | 'shift' | 'flash' | 'sync'> & {
    ask: NonNullable<ReceiptsHistoryProps['ask']>;
  },
): Promise<Sale | null> {
  if (ctx.staff.role !== 'manager') {
    ctx.flash({ ar: 'المرتجع للمدير بس.', en: 'Only a manager can refund.' });
    return null;
  }
  const amount = format_money(refund_amount(sale));
  if (
    !ctx.ask.confirm(
      pick_text(
        `مرتجع كامل لفاتورة ${sale.receipt_no} بـ${amount}؟`,
        `Full refund of receipt ${sale.receipt_no} for ${amount}?`,
      ),
    )
  ) {
    return null;
  }
  return store_print_sync(
    async () => {
      // Seen again before a receipt number is spent; the write below checks once more.
      if ((await get_sale<Sale>(sale.id))?.refunded) throw new AlreadyRefunded();
      const counter = await next_receipt_counter();
      const at = new Date().toISOString();
      return store_refund(sale.id, (stored) => {
        const r = build_refund(stored, {
          id: new_uuid(),
          payment_id: new_uuid(),
          receipt_no: format_receipt_no(ctx.cat.device?.id ?? '', counter),
          shift_id: ctx.shift.id,
          staff_name: ctx.staff.name,
          at,
        });
        return { refund: r, entry: refund_outbox_entry(r) };
      });
    },
    ctx,
    { ar: 'اتعمل المرتجع، والمخزون هيرجع', en: 'Refunded; stock will be restored' },
    (e) =>
      e instanceof AlreadyRefunded
        ? { ar: 'الفاتورة دي اترجعت قبل كده.', en: 'This receipt was already refunded.' }
        : { ar: 'المرتجع ما اتسجّلش. جرّب تاني.', en: 'The refund was not saved. Try again.' },
  );
}

/** Collects the whole balance due. Resolves to the updated sale, or null when nothing was done. */
export async function collect_balance(
  sale: Sale,
  ctx: Pick<ReceiptsHistoryProps, 'cat' | 'shift' | 'flash' | 'sync'> & {
    ask: NonNullable<ReceiptsHistoryProps['ask']>;
  },
): Promise<Sale | null> {
  const due = balance_due(sale);
  const answer = ctx.ask.prompt(
    pick_text(
      `الباقي ${format_money(due)}. اتدفع إزاي؟ اكتب: كاش / كارت / إنستاباي / محفظة`,
      `${format_money(due)} left. How was it paid? Type: cash / card / instapay / wallet`,
    ),
    pick_text('كاش', 'cash'),
  );
  if (answer === null || answer === '') return null;
  const method = method_from_answer(answer);
  return store_print_sync(
    () => {
      const at = new Date().toISOString();
      const payment_id = new_uuid();
      return store_collection(sale.id, (stored) =>
        build_collection(stored, { payment_id, method, at, shift_id: ctx.shift.id }),
      );
    },
    ctx,
    { ar: 'اتحصّل الباقي', en: 'Balance collected' },
    (e) =>
      e instanceof NothingDue
        ? { ar: 'الفاتورة دي مفيش عليها باقي.', en: 'Nothing is due on this receipt.' }
        : { ar: 'التحصيل ما اتسجّلش. جرّب تاني.', en: 'The payment was not saved. Try again.' },
  );
}

function when_text(at: string, { locale }: LangText): string {
  try {
    return new Date(at).toLocaleString(locale, {
      weekday: 'short',
      hour: 'numeric',
      minute: '2-digit',
    });
  } catch {
    return at;
  }
}

export function ReceiptsHistory(props: ReceiptsHistoryProps) {
  const { cat, staff, shift, flash, sync, onClose } = props;
  const ask = props.ask ?? browser_boxes;
  const text = use_text();
  const { pick_text, format_money } = text;
  const [rows, set_rows] = useState<Sale[] | null>(null);
  const [load_failed, set_load_failed] = useState(false);
  const [busy, set_busy] = useState<string | null>(null);
  const busy_ref = useRef(false);

  const load = useCallback(async () => {
    try {
      const records = await list_sales_since<Sale>(history_since(Date.now()));
      set_rows(history_rows(records as Sale[]));
      set_load_failed(false);
    } catch {
      set_load_failed(true);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  async function guarded(id: string, op: () => Promise<unknown>) {
    // One refund or collection at a time: a second press while one runs does nothing.
    if (busy_ref.current) return;
    busy_ref.current = true;
    set_busy(id);
    try {
      await op();
      // Also after a refusal: the row may have changed meanwhile (refunded, collected elsewhere).
      await load();
    } finally {
      busy_ref.current = false;
      set_busy(null);
    }
  }

  return (
    <Modal title={pick_text('الفواتير (آخر ٣٠ يوم)', 'Receipts (last 30 days)')} onClose={onClose}>
      {load_failed && (
        <p className="err" role="alert">
          {pick_text('مش قادرين نقرا الفواتير. جرّب تاني.', "Couldn't read the receipts. Try again.")}
        </p>
      )}
      {rows === null ? null : rows.length === 0 ? (
        <p className="muted">
          {pick_text('لسه مفيش فواتير على الجهاز ده.', 'No receipts on this device yet.')}
        </p>
      ) : (
        <ul className="receipts">
          {rows.map((r) => (
            <li key={r.id} className="receipt-row" data-receipt={r.receipt_no}>
              <div className="receipt-main">
                <div>
                  <b dir="ltr">{r.receipt_no}</b>
                  {r.kind === 'refund' && (
                    <span className="pill pill-warn">{pick_text('مرتجع', 'Refund')}</span>
                  )}
                  {r.refunded && <span className="pill pill-grey">{pick_text('اترجع', 'Refunded')}</span>}
                </div>
                <div className="muted">
                  {when_text(r.at, text)} · {r.staff_name}
                  {r.customer_name ? ` · ${r.customer_name}` : ''}
                </div>
              </div>
              <div className="receipt-sum">
                <b>{format_money(r.total)}</b>
                {r.kind === 'sale' && balance_due(r) > 0 && (
                  <span className="err">
                    {pick_text('باقي', 'Due')} {format_money(balance_due(r))}
                  </span>
                )}
              </div>
              <div className="receipt-actions">
                <button
                  type="button"
                  className="ghost sm"
                  onClick={() => {
                    try {
                      print_receipt(r, shop_of(cat), {});
                    } catch {
                      /* the printer reports its own failures */
                    }
                  }}
                >
                  {pick_text('اطبع', 'Print')}
                </button>
                {can_collect(r) && (
                  <button
                    type="button"
                    className="ghost sm"
                    disabled={busy !== null}
                    onClick={() =>
                      void guarded(r.id, () => collect_balance(r, { cat, shift, flash, sync, ask }))
                    }
                  >
                    {pick_text('حصّل الباقي', 'Collect balance')}
                  </button>
                )}
                {can_refund(r, staff) && (
                  <button
                    type="button"
                    className="ghost sm danger"
                    disabled={busy !== null}
                    onClick={() =>
                      void guarded(r.id, () => refund_sale(r, { cat, staff, shift, flash, sync, ask }))
                    }
                  >
                    {pick_text('مرتجع', 'Refund')}
                  </button>
                )}
              </div>
            </li>
          ))}
        </ul>
      )}
    </Modal>
  );
}
