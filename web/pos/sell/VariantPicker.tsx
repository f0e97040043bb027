import type { Product, Variant } from '../records';
import { Modal } from '../../shared/modal';
import { use_text } from '../../shared/lang_context';

export function variant_price(product: Product, variant: Variant): number {
  const p = variant.price ?? product.price ?? 0;
  return Number(p) || 0;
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
              {format_money(variant_price(product, v))}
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
