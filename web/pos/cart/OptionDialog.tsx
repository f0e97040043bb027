import { useState } from 'react';
import type { LineOption, ModifierGroup, Product, Variant } from '../records';
import { use_text, type LangText } from '../../shared/lang_context';
import { Modal } from '../../shared/modal';
import { option_price } from './cart_lines';
import { chosen_options, initial_selection, missing_groups, shown_total, tap_option } from './option_rules';

export interface OptionDialogProps {
  product: Product;
  variant: Variant | null;
  groups: ModifierGroup[];
  onDone: (mods: LineOption[]) => void;
  onClose: () => void;
}

function group_note(g: ModifierGroup, { pick_text, format_number }: LangText): string {
  let note = Number(g.min_select) >= 1 ? pick_text('إجباري', 'Required') : pick_text('اختياري', 'Optional');
  const max = Number(g.max_select);
  if (max > 1) note += ' · ' + pick_text(`لحد ${format_number(max)}`, `up to ${format_number(max)}`);
  else if (max === 0) note += ' · ' + pick_text('أي عدد', 'any number');
  return note;
}

/** Chooses the options of one product; the caller closes it (after on-done or on on-close). */
export function OptionDialog({ product, variant, groups, onDone, onClose }: OptionDialogProps) {
  const text = use_text();
  const { pick_text, format_money } = text;
  const [sel, set_sel] = useState(() => initial_selection(groups));
  const missing = missing_groups(groups, sel);
  const chosen = chosen_options(groups, sel);
  const total = shown_total(product, variant, chosen);

  return (
    <Modal title={product.name_ar + (variant ? ' · ' + variant.name : '')} onClose={onClose}>
      {groups.map((g) => (
        <fieldset key={g.id} className="opt-group">
          <legend>
            <b dir="auto">{g.name}</b> <span className="muted small">{group_note(g, text)}</span>
          </legend>
          <div className="grid2">
            {g.options.map((o) => {
              const on = (sel[g.id] ?? []).includes(o.id);
              const price = option_price(o.price);
              return (
                <button
                  key={o.id}
                  type="button"
                  className={'tile opt' + (on ? ' selected' : '')}
                  aria-pressed={on}
                  onClick={() => set_sel((s) => tap_option(s, g, o.id))}
                >
                  <b dir="auto">{o.name}</b>
                  <span className="muted small">
                    {price > 0 ? '+' + format_money(price) : pick_text('من غير زيادة', 'No extra')}
                  </span>
                </button>
              );
            })}
          </div>
        </fieldset>
      ))}
      {missing.length > 0 && (
        <div className="err small">
          {pick_text(
            'لازم تختار: ' + missing.map((g) => g.name).join('، '),
            'Choose: ' + missing.map((g) => g.name).join(', '),
          )}
        </div>
      )}
      <button type="button" className="primary" disabled={missing.length > 0} onClick={() => onDone(chosen)}>
        {pick_text('ضيف', 'Add')} · {format_money(total)}
      </button>
    </Modal>
  );
}
