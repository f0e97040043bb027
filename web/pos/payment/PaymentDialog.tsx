import { useEffect, useRef, useState } from 'react';
import type { Payment } from '../records';
import { Modal } from '../../shared/modal';
import { new_uuid } from '../../shared/format';
import { use_text } from '../../shared/lang_context';
import type { Bilingual } from '../../shared/i18n';
import { failure_text } from '../../shared/failure';
import {
  add_tender,
  amount_refusal,
  amount_refusal_text,
  METHODS,
  plain_amount,
  remove_tender,
  tender_state,
  type AmountRefusal,
  type Method,
} from './tenders';

const NOT_SAVED: Bilingual = {
  ar: 'الفاتورة ما اتسجّلتش. اقفل وادفع تاني.',
  en: 'The sale was not saved. Close this and pay again.',
};

export interface PaymentDialogProps {
  total: number;
  has_customer: boolean;
  onClose: () => void;
  /** Stores the sale; a rejection leaves the dialog open with its message. */
  onDone: (tenders: Payment[]) => Promise<void> | void;
}

export function PaymentDialog({ total, has_customer, onClose, onDone }: PaymentDialogProps) {
  const { lang, pick_text, pick, format_money, get_method_label } = use_text();
  const [tenders, set_tenders] = useState<Payment[]>([]);
  const [amount_text, set_amount_text] = useState(() => plain_amount(total));
  // Once pressed, this dialog never saves again: one dialog stores at most one sale.
  const [saving, set_saving] = useState(false);
  const [busy, set_busy] = useState(false);
  const [failed, set_failed] = useState<Bilingual | null>(null);
  const [refusal, set_refusal] = useState<AmountRefusal>(null);
  const busy_ref = useRef(false);
  const amount_ref = useRef<HTMLInputElement>(null);
  // A click that gives the box the focus must not put the caret back over the selection.
  const keep_selection = useRef(false);

  // The box opens with the total selected, so what the cashier types replaces it.
  useEffect(() => {
    amount_ref.current?.focus();
    amount_ref.current?.select();
  }, []);

  const st = tender_state(total, tenders, has_customer);

  function tap(method: Method) {
    if (saving) return;
    const refused = amount_refusal(total, amount_text);
    set_refusal(refused);
    if (refused) return;
    const next = add_tender(total, tenders, amount_text, method, {
      id: new_uuid(),
      at: new Date().toISOString(),
    });
    if (!next) return;
    set_tenders(next.tenders);
    set_amount_text(next.amount_text);
  }

  async function save() {
    if (busy_ref.current || saving || !st.can_save) return;
    busy_ref.current = true;
    set_saving(true);
    set_busy(true);
    try {
      await onDone(tenders);
    } catch (e) {
      set_failed(failure_text(e, NOT_SAVED));
    } finally {
      busy_ref.current = false;
      set_busy(false);
    }
  }

  function close() {
    // Escape, the backdrop and ✕ wait while the sale is being written.
    if (busy_ref.current) return;
    onClose();
  }

  const row_label =
    st.row === 'remaining'
      ? pick_text('الباقي', 'Remaining')
      : st.row === 'change'
        ? pick_text('الباقي للعميل', 'Change due')
        : pick_text('خالص', 'Paid');

  return (
    <Modal title={`${pick_text('الدفع', 'Payment')} · ${format_money(total)}`} onClose={close}>
      <div className="pay-dialog" aria-busy={busy || undefined}>
        <label className="pay-label" htmlFor="pay-amount">
          {pick_text('المبلغ', 'Amount')}
        </label>
        <input
          id="pay-amount"
          ref={amount_ref}
          className="pay-amount"
          dir="ltr"
          inputMode="decimal"
          value={amount_text}
          disabled={saving}
          aria-invalid={refusal ? true : undefined}
          onFocus={(e) => {
            e.currentTarget.select();
            keep_selection.current = true;
          }}
          onMouseUp={(e) => {
            if (keep_selection.current) e.preventDefault();
            keep_selection.current = false;
          }}
          onKeyDown={() => (keep_selection.current = false)}
          onChange={(e) => {
            set_amount_text(e.target.value);
            set_refusal(null);
          }}
        />
        {refusal && (
          <p className="err" role="alert">
            {amount_refusal_text(refusal, lang)}
          </p>
        )}
        <div className="pay-methods">
          {METHODS.map((m) => (
            <button type="button" key={m} className="tile method" disabled={saving} onClick={() => tap(m)}>
              {get_method_label(m)}
            </button>
          ))}
        </div>
        {tenders.length > 0 && (
          <ul className="tenders">
            {tenders.map((t) => (
              <li key={t.id}>
                <span>{get_method_label(t.method)}</span>
                <span>{format_money(t.amount)}</span>
                <button
                  type="button"
                  className="ghost sm"
                  aria-label={pick_text('شيل', 'Remove')}
                  disabled={saving}
                  onClick={() => set_tenders((ts) => remove_tender(ts, t.id))}
                >
                  ✕
                </button>
              </li>
            ))}
          </ul>
        )}
        <div className="pay-row" data-testid="pay-row">
          <span>{row_label}</span>
          <b>{format_money(Math.abs(st.remaining))}</b>
        </div>
        {st.show_deposit_hint && (
          <p className="muted">
            {pick_text(
              'عشان تسيب باقي على العميل (مقدّم) اكتب اسمه أو موبايله في بيانات العميل.',
              "To leave a balance (deposit), enter the customer's name or mobile in customer details.",
            )}
          </p>
        )}
        {st.excess_blocked && (
          <p className="err" role="alert">
            {pick_text(
              'المدفوع أكتر من المطلوب بكارت أو تحويل. صحّح المبلغ.',
              'Card or transfer payments exceed the total. Fix the amount.',
            )}
          </p>
        )}
        {failed && (
          <p className="err" role="alert">
            {pick(failed)}
          </p>
        )}
        <button
          type="button"
          className="primary big"
          disabled={!st.can_save || saving}
          onClick={() => void save()}
        >
          {st.remaining > 0
            ? pick_text(
                `سجّل بمقدّم ${format_money(st.tendered)}`,
                `Save with ${format_money(st.tendered)} deposit`,
              )
            : pick_text('سجّل واطبع', 'Save and print')}
        </button>
      </div>
    </Modal>
  );
}
