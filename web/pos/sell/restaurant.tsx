// The sell screen's restaurant mode: order type, the cart bound to a table's check, sending new
// lines to the kitchen, voiding a check, paper kitchen tickets. The screen keeps the cart; this
// keeps the rest and mirrors every change of a table's cart into its check.
import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from 'react';
import type { CartLine, Catalog, Check, KitchenTicket, Shift, Staff, Table } from '../records';
import type { Bilingual, Message } from '../../shared/i18n';
import { failure_text } from '../../shared/failure';
import { new_uuid } from '../../shared/format';
import { use_text } from '../../shared/lang_context';
import { ORDER_TYPE_TEXTS, type OrderTypeName } from '../cart';
import { make_order_label, mark_sent, take_unsent_lines, unsent_count } from '../kitchen/ticket_rules';
import { create_ticket } from '../kitchen/ticket_store';
import { print_kitchen_ticket, read_print_kitchen, save_print_kitchen } from '../kitchen/kitchen_print';
import { ReadyButton } from '../kitchen/ReadyButton';
import { update_check } from '../tables/check_store';
import { make_check, same_lines } from '../tables/table_rules';
import { TablesDialog } from '../tables/TablesDialog';
import type { SaleKitchen } from '../payment/complete_sale';

const ORDER_TYPES: readonly OrderTypeName[] = ['takeaway', 'dine_in', 'delivery'];

const NOT_SENT: Bilingual = {
  ar: 'ماتبعتش للمطبخ. جرّب تاني.',
  en: 'Not sent to the kitchen. Try again.',
};
const NOT_VOIDED: Bilingual = {
  ar: 'الحساب ماتلغاش. جرّب تاني.',
  en: 'The check was not voided. Try again.',
};

export interface RestaurantInput {
  cat: Catalog;
  staff: Staff;
  shift: Shift;
  manager: boolean;
  cart: CartLine[];
  set_cart: Dispatch<SetStateAction<CartLine[]>>;
  note: string;
  flash: (text: Message) => void;
  sync: () => unknown;
  /** The confirmation box; the page's own by default. */
  confirm?: (text: string) => boolean;
}

function run_sync(sync: () => unknown) {
  try {
    void Promise.resolve(sync()).catch(() => {});
  } catch {
    // the timer uploads it later
  }
}

function useRestaurant(input: RestaurantInput) {
  const { cat, staff, shift, manager, cart, set_cart, note, flash, sync } = input;
  const { pick_text } = use_text();
  const [order_type, set_order_type] = useState<OrderTypeName>('takeaway');
  const [loaded, set_loaded_state] = useState<Check | null>(null);
  const [print_kitchen, set_print_kitchen] = useState(true);
  const [tables_open, set_tables_open] = useState(false);
  const [sending, set_sending] = useState(false);
  const loaded_ref = useRef<Check | null>(null);
  const save_seq = useRef(0);
  const sending_ref = useRef(false);
  const has_tables = (cat.tables?.length ?? 0) > 0;

  const set_loaded = useCallback((check: Check | null) => {
    loaded_ref.current = check;
    // a save still on its way answers for a check no longer shown
    save_seq.current += 1;
    set_loaded_state(check);
  }, []);

  useEffect(() => {
    let alive = true;
    void read_print_kitchen().then((on) => alive && set_print_kitchen(on));
    return () => {
      alive = false;
    };
  }, []);

  // Every change of a table's cart is stored in its check and queued. Only the answer to the
  // newest save, for the check still loaded, becomes the loaded check.
  useEffect(() => {
    if (!loaded || loaded.status !== 'open' || same_lines(loaded.items, cart)) return;
    const seq = ++save_seq.current;
    update_check(loaded, { items: cart }).then(
      (stored) => {
        if (seq !== save_seq.current || loaded_ref.current?.id !== stored.id) return;
        loaded_ref.current = stored;
        set_loaded_state(stored);
      },
      () => {
        // the loaded check stays; the next change stores the whole cart again
      },
    );
  }, [cart, loaded]);

  const label = make_order_label(loaded, order_type, pick_text);

  function tap_order_type(type: OrderTypeName) {
    if (type === 'dine_in' && has_tables) set_tables_open(true);
    else set_order_type(type);
  }

  function open_table_check(table: Table, check: Check | null) {
    if (cart.length > 0 && !loaded_ref.current) {
      flash({
        ar: 'فيه فاتورة مفتوحة. ادفعها أو امسحها الأول.',
        en: "There's an open receipt. Pay or clear it first.",
      });
      return;
    }
    const picked = check ?? make_check(table, 'dine_in', staff.name, new_uuid(), new Date().toISOString());
    set_loaded(picked);
    set_cart(picked.items ?? []);
    set_order_type('dine_in');
    set_tables_open(false);
  }

  function leave_check() {
    set_loaded(null);
    set_cart([]);
    set_order_type('takeaway');
  }

  /** A ticket of the lines, stored and queued, printed while paper tickets are on. */
  async function send_to_kitchen(
    lines: CartLine[],
    o: {
      check_id: string | null;
      sale_id: string | null;
      label: string;
      order_type: string;
      note: string;
      receipt_no?: string;
    },
  ): Promise<KitchenTicket | null> {
    const ticket = await create_ticket({
      check_id: o.check_id,
      sale_id: o.sale_id,
      label: o.label,
      order_type: o.order_type,
      items: lines,
      note: o.note,
    });
    if (!ticket) return null;
    if (print_kitchen) {
      print_kitchen_ticket(cat, {
        lines,
        label: o.label,
        note: o.note,
        receipt_no: o.receipt_no,
        shift_id: shift.id,
        staff_name: staff.name,
      });
    }
    run_sync(sync);
    return ticket;
  }

  async function send_check_to_kitchen() {
    // a second press while one runs would make a second ticket of the same lines
    if (sending_ref.current) return;
    const lines = take_unsent_lines(cart);
    if (lines.length === 0) return;
    sending_ref.current = true;
    set_sending(true);
    try {
      const ticket = await send_to_kitchen(lines, {
        check_id: loaded_ref.current?.id ?? null,
        sale_id: null,
        label,
        order_type,
        note: note.trim(),
      });
      if (!ticket) return;
      // only what the ticket carried counts as sent; units added meanwhile go next time
      set_cart((now) => mark_sent(now, ticket.items));
      flash({ ar: 'اتبعت للمطبخ', en: 'Sent to the kitchen' });
    } catch (e) {
      flash(failure_text(e, NOT_SENT));
    } finally {
      sending_ref.current = false;
      set_sending(false);
    }
  }

  async function void_check(confirm: (text: string) => boolean) {
    const check = loaded_ref.current;
    if (!check) return;
    if (cart.some((l) => (l.sent ?? 0) > 0) && !manager) {
      flash({
        ar: 'فيه أصناف اتبعتت للمطبخ. إلغاء الترابيزة للمدير بس.',
        en: 'Some items were sent to the kitchen. Only a manager can void this table.',
      });
      return;
    }
    if (!confirm(pick_text(`إلغاء حساب ${label}؟`, `Void the check for ${label}?`))) return;
    try {
      await update_check(check, { status: 'void', items: cart });
      leave_check();
    } catch (e) {
      flash(failure_text(e, NOT_VOIDED));
    }
  }

  function toggle_paper() {
    const next = !print_kitchen;
    set_print_kitchen(next);
    void save_print_kitchen(next).catch(() => {});
  }

  /** What completion needs, fixed now (the label in the language of the moment). */
  function sale_kitchen(): { order_label: string; restaurant: SaleKitchen } {
    const check = loaded_ref.current;
    const type = order_type;
    return {
      order_label: label,
      restaurant: {
        order_type: type,
        check,
        kitchen_label: (receipt_no) => make_order_label(check, type, pick_text, receipt_no),
        print_kitchen,
      },
    };
  }

  function after_sale() {
    set_loaded(null);
    set_order_type('takeaway');
  }

  return {
    order_type,
    loaded,
    label,
    print_kitchen,
    tables_open,
    sending,
    has_tables,
    set_tables_open,
    tap_order_type,
    open_table_check,
    leave_check,
    send_check_to_kitchen,
    void_check,
    toggle_paper,
    sale_kitchen,
    after_sale,
  };
}

export const use_restaurant: typeof useRestaurant = useRestaurant;
export type Restaurant = ReturnType<typeof useRestaurant>;

/** Header items before "Online orders". */
export function RestaurantHeader({ r, online }: { r: Restaurant; online: boolean }) {
  const { pick_text } = use_text();
  return (
    <>
      {online && <ReadyButton />}
      {r.has_tables && (
        <button type="button" className="ghost" onClick={() => r.set_tables_open(true)}>
          {pick_text('الترابيزات', 'Tables')}
        </button>
      )}
      <button
        type="button"
        className={r.print_kitchen ? 'ghost' : 'ghost off'}
        aria-pressed={r.print_kitchen}
        title={pick_text(
          'تذكرة المطبخ الورق (شاشة المطبخ شغالة في الحالتين)',
          'Paper kitchen ticket (the kitchen screen works either way)',
        )}
        onClick={r.toggle_paper}
      >
        🖨 {pick_text('المطبخ', 'Kitchen')}:{' '}
        {r.print_kitchen ? pick_text('ورق', 'paper') : pick_text('شاشة بس', 'screen only')}
      </button>
    </>
  );
}

/** The top of the cart: order types, or the check bar of a loaded check. */
export function CartTop({ r, cart }: { r: Restaurant; cart: readonly CartLine[] }) {
  const { pick_text, format_number } = use_text();
  if (!r.loaded) {
    return (
      <div className="order-types" role="group" aria-label={pick_text('نوع الطلب', 'Order type')}>
        {ORDER_TYPES.map((type) => (
          <button
            type="button"
            key={type}
            className={r.order_type === type ? 'chip on' : 'chip'}
            aria-pressed={r.order_type === type}
            onClick={() => r.tap_order_type(type)}
          >
            {pick_text(ORDER_TYPE_TEXTS[type].ar, ORDER_TYPE_TEXTS[type].en)}
          </button>
        ))}
      </div>
    );
  }
  const unsent = unsent_count(cart);
  return (
    <div className="check-bar">
      <div className="check-bar-text">
        <b dir="auto">{r.label}</b>
        <span className="muted" dir="auto">
          {pick_text('حساب مفتوح', 'Open check')} · {r.loaded.staff_name}
        </span>
      </div>
      <div className="check-bar-actions">
        <button
          type="button"
          className="primary"
          disabled={unsent === 0 || r.sending}
          onClick={() => void r.send_check_to_kitchen()}
        >
          {pick_text('ابعت للمطبخ', 'Send to kitchen')}
          {unsent > 0 && ` (${format_number(unsent)})`}
        </button>
        <button type="button" onClick={r.leave_check}>
          {pick_text('رجوع', 'Back')}
        </button>
      </div>
    </div>
  );
}

/** The tables dialog while it is open. */
export function RestaurantDialogs({ r, cat }: { r: Restaurant; cat: Catalog }) {
  if (!r.tables_open) return null;
  return <TablesDialog cat={cat} onPick={r.open_table_check} onClose={() => r.set_tables_open(false)} />;
}
