import { useEffect, useRef, useState } from 'react';
import type { Sale, SettleRecord, Shift, Staff } from '../records';
import { Modal } from '../../shared/modal';
import { use_text } from '../../shared/lang_context';
import type { Bilingual } from '../../shared/i18n';
import { failure_text } from '../../shared/failure';
import { list_shift_sales } from '../../shared/data/store';
import { store_closed_shift } from '../shift_store';
import { METHODS } from '../payment/tenders';
import {
  close_refusal,
  closed_shift,
  drawer_difference,
  is_material,
  shift_figures,
  closed_shift_entry,
  type ShiftFigures,
} from './shift_figures';

const CANNOT_READ: Bilingual = {
  ar: 'مش قادرين نقرا فواتير الشيفت. جرّب تاني.',
  en: "Couldn't read the shift's receipts. Try again.",
};
const NOT_CLOSED: Bilingual = {
  ar: 'الشيفت ما اتقفلش. جرّب تاني.',
  en: 'The shift was not closed. Try again.',
};

export interface CloseShiftDialogProps {
  staff: Staff;
  shift: Shift;
  onClose: () => void;
  onClosed: () => void;
}

/**
 * Queues the closed shift and forgets the open one, in one transaction. The rules are checked here
 * too, not only by the disabled button.
 */
export async function close_shift(
  staff: Staff,
  shift: Shift,
  figures: ShiftFigures,
  counted_text: string,
  reason: string,
): Promise<Shift> {
  const refusal = close_refusal(counted_text, figures.expected, reason, staff);
  if (refusal) throw new Error('close refused: ' + refusal);
  const closed = closed_shift(shift, figures, counted_text, reason, new Date().toISOString());
  await store_closed_shift(closed, closed_shift_entry(closed));
  return closed;
}

export function CloseShiftDialog({ staff, shift, onClose, onClosed }: CloseShiftDialogProps) {
  const { pick_text, pick, format_money, format_number, get_method_label } = use_text();
  const [figures, set_figures] = useState<ShiftFigures | null>(null);
  const [counted, set_counted] = useState('');
  const [reason, set_reason] = useState('');
  const [busy, set_busy] = useState(false);
  const [failed, set_failed] = useState<Bilingual | null>(null);
  const busy_ref = useRef(false);
  const counted_ref = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let live = true;
    list_shift_sales(shift.id)
      .then((records) => {
        if (live)
          set_figures(shift_figures(records as (Sale | SettleRecord)[], Number(shift.opening_cash) || 0));
      })
      .catch((e: unknown) => {
        if (live) set_failed(failure_text(e, CANNOT_READ));
      });
    return () => {
      live = false;
    };
  }, [shift.id, shift.opening_cash]);

  useEffect(() => {
    if (figures) counted_ref.current?.focus();
  }, [figures]);

  const title = pick_text('قفل الشيفت', 'Close shift');
  if (!figures) {
    return (
      <Modal title={title} onClose={onClose}>
        {failed && (
          <p className="err" role="alert">
            {pick(failed)}
          </p>
        )}
      </Modal>
    );
  }

  const diff = drawer_difference(counted, figures.expected);
  const material = is_material(diff);
  const refusal = close_refusal(counted, figures.expected, reason, staff);

  async function submit() {
    if (busy_ref.current || !figures || refusal) return;
    busy_ref.current = true;
    set_busy(true);
    set_failed(null);
    try {
      await close_shift(staff, shift, figures, counted, reason);
      onClosed();
    } catch (e) {
      set_failed(failure_text(e, NOT_CLOSED));
    } finally {
      busy_ref.current = false;
      set_busy(false);
    }
  }

  return (
    <Modal title={title} onClose={() => !busy_ref.current && onClose()}>
      <div className="close-shift">
        <div className="row">
          <span>{pick_text('فتح بـ', 'Opened with')}</span>
          <span>{format_money(Number(shift.opening_cash) || 0)}</span>
        </div>
        <div className="row">
          <span>{pick_text('عدد الفواتير', 'Receipts')}</span>
          <span>{format_number(figures.receipts)}</span>
        </div>
        <div className="row">
          <span>{pick_text('المبيعات', 'Sales')}</span>
          <span>{format_money(figures.sales)}</span>
        </div>
        {METHODS.filter((m) => figures.per_method[m] > 0).map((m) => (
          <div className="row muted" key={m}>
            <span>· {get_method_label(m)}</span>
            <span>{format_money(figures.per_method[m])}</span>
          </div>
        ))}
        {figures.cash_refunds > 0 && (
          <div className="row">
            <span>{pick_text('مرتجعات كاش', 'Cash refunds')}</span>
            <span>-{format_money(figures.cash_refunds)}</span>
          </div>
        )}
        <div className="row big">
          <b>{pick_text('المفروض في الدرج', 'Expected in drawer')}</b>
          <b data-testid="expected">{format_money(figures.expected)}</b>
        </div>
        <label htmlFor="close-counted">{pick_text('عدّيت كام؟', 'How much did you count?')}</label>
        <input
          id="close-counted"
          ref={counted_ref}
          className="big-input"
          dir="ltr"
          inputMode="decimal"
          value={counted}
          onChange={(e) => set_counted(e.target.value)}
        />
        {diff !== null && (
          <div className={material ? 'row big err' : 'row big ok'} data-testid="difference">
            <span>{pick_text('الفرق', 'Difference')}</span>
            <span dir="ltr">{format_money(diff)}</span>
          </div>
        )}
        {material && (
          <input
            dir="auto"
            value={reason}
            placeholder={pick_text('سبب الفرق', 'Reason for the difference')}
            aria-label={pick_text('سبب الفرق', 'Reason for the difference')}
            onChange={(e) => set_reason(e.target.value)}
          />
        )}
        {material && staff.role !== 'manager' && (
          <p className="err" role="alert">
            {pick_text(
              'فيه فرق في الدرج. المدير لازم يدخل ويقفل الشيفت.',
              "The drawer doesn't match. A manager must sign in and close the shift.",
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
          disabled={refusal !== null || busy}
          onClick={() => void submit()}
        >
          {pick_text('اقفل الشيفت', 'Close shift')}
        </button>
      </div>
    </Modal>
  );
}
