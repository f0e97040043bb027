import { useEffect, useState } from 'react';
import type { Catalog, OnlineOrder } from '../records';
import { fetch_orders } from '../backend';
import { print_receipt } from '../print';
import { Modal } from '../../shared/modal';
import { get_lang, type Bilingual } from '../../shared/i18n';
import { use_text } from '../../shared/lang_context';
import { failure_text } from '../../shared/failure';
import {
  is_website_order,
  online_order_print_options,
  online_order_record,
  online_order_shop,
  order_customer,
  order_items,
  order_total,
  orders_since,
  readable_orders,
} from './online_order_rules';
import './online_orders.css';

export const ORDERS_NEED_INTERNET: Bilingual = {
  ar: 'محتاج نت عشان نجيب الأوردرات.',
  en: 'Internet is needed to load orders.',
};

/** Prints one order, in the language of the page at the press; each press prints again. */
export function print_online_order(order: OnlineOrder, cat: Catalog): void {
  print_receipt(
    online_order_record(order, get_lang()),
    online_order_shop(cat),
    online_order_print_options(cat),
  );
}

export interface OnlineOrdersDialogProps {
  cat: Catalog;
  onClose: () => void;
  /** The clock of the request's window; replaced in tests. */
  now?: () => number;
}

type Load =
  { state: 'loading' } | { state: 'failed'; error: unknown } | { state: 'loaded'; orders: OnlineOrder[] };

/** The last two days' WhatsApp and website orders; it only reads and prints. */
export function OnlineOrdersDialog({ cat, onClose, now = Date.now }: OnlineOrdersDialogProps) {
  const { pick_text, pick, format_money, format_number, lang } = use_text();
  const [load, set_load] = useState<Load>({ state: 'loading' });

  // One request per opening; reopening the dialog is how a failed load is tried again.
  useEffect(() => {
    let live = true;
    fetch_orders(orders_since(now())).then(
      (list) => live && set_load({ state: 'loaded', orders: readable_orders(list) }),
      (error: unknown) => live && set_load({ state: 'failed', error }),
    );
    return () => {
      live = false;
    };
    // `now` is read once, when the dialog opens
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return (
    <Modal
      title={pick_text('أوردرات الواتساب والموقع (آخر يومين)', 'WhatsApp and website orders (last 2 days)')}
      onClose={onClose}
    >
      {load.state === 'failed' ? (
        <p className="err" role="alert">
          {pick(failure_text(load.error, ORDERS_NEED_INTERNET))}
        </p>
      ) : load.state === 'loading' ? (
        <p className="muted">{pick_text('لحظة…', 'One moment…')}</p>
      ) : load.orders.length === 0 ? (
        <p className="muted">{pick_text('مفيش أوردرات جديدة.', 'No new orders.')}</p>
      ) : (
        <ul className="online-orders">
          {load.orders.map((order, i) => {
            const name = order_customer(order);
            const total = order_total(order);
            return (
              <li key={i} className="online-order">
                <div className="online-order-main">
                  <div>
                    <b dir="auto">{name ?? pick_text('عميل', 'Customer')}</b>{' '}
                    <span className="pill pill-grey">
                      {is_website_order(order) ? pick_text('الموقع', 'Website') : 'WhatsApp'}
                    </span>
                  </div>
                  <div className="muted online-order-items">
                    {/* each name isolated, so an Arabic name keeps its quantity in an English line */}
                    {order_items(order).map((it, j) => (
                      <span key={j}>
                        {j > 0 && (lang === 'ar' ? '، ' : ', ')}
                        {format_number(it.qty)}× <bdi>{it.name}</bdi>
                      </span>
                    ))}
                  </div>
                </div>
                <b className="online-order-total">{total === null ? '—' : format_money(total)}</b>
                <button
                  type="button"
                  className="ghost sm online-order-print"
                  onClick={() => {
                    try {
                      print_online_order(order, cat);
                    } catch {
                      /* the printer reports its own failures */
                    }
                  }}
                >
                  {pick_text('اطبع', 'Print')}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </Modal>
  );
}
