import type { Product, Variant } from '../records';
import { Modal } from '../../shared/modal';
import { use_text } from '../../shared/lang_context';
import { format_money as page_money } from '../../shared/format';
import { price_value } from '../cart';

/**
 * The price a variant sells at: its own, else its product's, else 0; null when the price that
 * applies cannot be charged (the line would be refused).
 */
export function variant_price(product: Product, variant: Variant): number | null {
  const own = price_value(variant.price);
  const p = own !== null ? own : (price_value(product.price) ?? 0);
  return Number.isFinite(p) ? p : null;
}

/** An amount as money, or "—" for no price. */
export function price_text(amount: number | null, money: (n: number) => string = page_money): string {
  return amount === null ? '—' : money(amount);
}

export function VariantPicker(props: {
  product: Product;
  variants: readonly Variant[];
  onPick: (v: Variant) => void;
  onClose: () => void;
}) {
  const { product, variants, onPick, onClose } = props;
  const { pick_text, format_money, format_number } = use_text();
  return (
    <Modal title={product.name_ar} onClose={onClose}>
      <div className="grid2">
        {variants.map((v) => (
          <button type="button" key={v.id} className="tile variant" onClick={() => onPick(v)}>
            <b dir="auto">{v.name}</b>
            <span>
              {price_text(variant_price(product, v), format_money)}
              {v.stock !== null &&
                v.stock !== undefined &&
                ` · ${pick_text('فاضل', 'left')} ${format_number(Number(v.stock))}`}
            </span>
          </button>
        ))}
      </div>
    </Modal>
  );
}
