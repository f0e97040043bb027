import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { KeyboardEvent as ReactKeyboardEvent } from 'react';
import type {
  CartLine,
  Catalog,
  LineOption,
  ModifierGroup,
  Product,
  Shift,
  Staff,
  Variant,
} from '../records';
import type { Message } from '../../shared/i18n';
import { use_text } from '../../shared/lang_context';
import { line_money } from '../../shared/money';
import { build_cart_line, find_option_groups, is_restaurant_mode, OptionDialog } from '../cart';
import { PaymentDialog } from '../payment/PaymentDialog';
import { complete_sale, sale_outcome_text } from '../payment/complete_sale';
import { ReceiptsHistory } from '../receipts/ReceiptsHistory';
import { CloseShiftDialog } from '../close_shift/CloseShiftDialog';
import { price_text, VariantPicker } from './VariantPicker';
import { raise_click_shield } from '../../shared/click_shield';
import { key_goes_to_search } from './focus_rules';
import { burst_key, NO_BURST, type BurstState } from './scan_burst';
import { CartTop, RestaurantDialogs, RestaurantHeader, use_restaurant } from './restaurant';
import {
  CASHIER_DISCOUNT_LIMIT,
  compute_totals,
  decrease_line,
  discount_field_change,
  has_customer,
  increase_line,
  index_catalog,
  is_manager,
  list_products,
  merge_line,
  reserved_blocks,
  resolve_search,
  set_line_note,
  tile_price,
} from './sell_rules';
import { OnlineOrdersDialog } from '../online_orders/OnlineOrdersDialog';
import { TileGrid } from './TileGrid';
import './sell.css';

export interface SellScreenProps {
  cat: Catalog;
  staff: Staff;
  shift: Shift;
  online: boolean;
  pending: number;
  toast: Message | null;
  /** Catalogue entries the reader left out (shown to a manager). */
  left_out?: number;
  flash: (text: Message) => void;
  sync: () => unknown;
  onLogout: () => void;
  onShiftClosed: () => void;
}

export interface CustomerDetails {
  name: string;
  mobile: string;
  note: string;
}

const NO_CUSTOMER: CustomerDetails = { name: '', mobile: '', note: '' };

type OpenDialog = 'receipts' | 'close' | 'online' | null;

export function SellScreen(props: SellScreenProps) {
  const { cat, staff, shift, online, pending, toast, flash, sync, onLogout, onShiftClosed } = props;
  const { pick_text, show, format_money, format_number } = use_text();
  const left_out = props.left_out ?? 0;
  const manager = is_manager(staff);
  const index = useMemo(() => index_catalog(cat), [cat]);
  // Restaurant controls (order type, checks, kitchen) plug in where this flag is read.
  const restaurant = useMemo(() => is_restaurant_mode(cat), [cat]);

  const [search, set_search] = useState('');
  const [category, set_category] = useState<string | null>(null);
  const [cart, set_cart] = useState<CartLine[]>([]);
  const [discount_text, set_discount_text] = useState('');
  const [percent, set_percent] = useState(false);
  const [customer, set_customer] = useState<CustomerDetails>(NO_CUSTOMER);
  const [customer_open, set_customer_open] = useState(false);
  const [picker, set_picker] = useState<Product | null>(null);
  const [options, set_options] = useState<{
    product: Product;
    variant: Variant | null;
    groups: ModifierGroup[];
  } | null>(null);
  const [paying, set_paying] = useState(false);
  const [dialog, set_dialog] = useState<OpenDialog>(null);
  const search_ref = useRef<HTMLInputElement>(null);
  const r = use_restaurant({ cat, staff, shift, manager, cart, set_cart, note: customer.note, flash, sync });

  // A scanner types into whatever has the focus: give it back to the search box after every tap
  // and every dialog, so the next scan lands there.
  const focus_search = useCallback(() => search_ref.current?.focus(), []);

  // The screen just replaced the one under the pointer (a double click on "Start shift"): the
  // shield goes up in the commit that puts the tiles there, before the rest of the click is read.
  useLayoutEffect(() => raise_click_shield(), []);
  useEffect(() => focus_search(), [focus_search]);

  const dialog_open = picker !== null || options !== null || paying || dialog !== null;
  const dialog_was_open = useRef(dialog_open);
  useEffect(() => {
    if (dialog_was_open.current && !dialog_open) focus_search();
    dialog_was_open.current = dialog_open;
  }, [dialog_open, focus_search]);

  // Characters typed while no text field has the focus (the page after a dialog, a tile) go to the
  // search box: focused before the key is taken, with the caret at the end of its text.
  const dialog_open_ref = useRef(dialog_open);
  useEffect(() => {
    dialog_open_ref.current = dialog_open;
  });
  useEffect(() => {
    function on_key(e: KeyboardEvent) {
      const box = search_ref.current;
      if (!box || !key_goes_to_search(e, document.activeElement, dialog_open_ref.current)) return;
      box.focus();
      const end = box.value.length;
      box.setSelectionRange(end, end);
    }
    window.addEventListener('keydown', on_key, { capture: true });
    return () => window.removeEventListener('keydown', on_key, { capture: true });
  }, []);

  // A scanner's burst into a line's note is a scan, not note text.
  const note_burst = useRef<{ key: string; state: BurstState }>({ key: '', state: NO_BURST });

  const products = useMemo(
    () => list_products(cat.products ?? [], search, category),
    [cat, search, category],
  );
  const totals = compute_totals(cart, discount_text, percent, manager);
  const reserved_block = reserved_blocks(cart, index.reserved_ids, customer.mobile);
  const pay_blocked = cart.length === 0 || totals.limit_exceeded || reserved_block;
  const customer_section_open = customer_open || reserved_block;

  function add_to_cart(product: Product, variant: Variant | null, mods: LineOption[]) {
    const line = build_cart_line(product, variant, mods, find_option_groups(cat, product));
    if (!line) {
      flash(
        pick_text(
          `«${product.name_ar}» مالوش سعر في تافرين. حط سعره من الكتالوج.`,
          `“${product.name_ar}” has no price in Tavrin. Set it in the catalog.`,
        ),
      );
      return;
    }
    set_cart((c) => merge_line(c, line));
  }

  function offer_options(product: Product, variant: Variant | null) {
    const groups = find_option_groups(cat, product);
    if (groups.length > 0) set_options({ product, variant, groups });
    else add_to_cart(product, variant, []);
  }

  function tap_product(product: Product) {
    if ((index.variants_by_product.get(product.id) ?? []).length > 0) set_picker(product);
    else offer_options(product, null);
  }

  // A stable handler for the memoised tiles, always calling the latest tap_product.
  const tap_ref = useRef(tap_product);
  useEffect(() => {
    tap_ref.current = tap_product;
  });
  const on_tile = useCallback(
    (p: Product) => {
      tap_ref.current(p);
      focus_search();
    },
    [focus_search],
  );

  function run_search(text: string): { clear: boolean } {
    const action = resolve_search(cat, text, category);
    if (action.kind === 'add_variant') add_to_cart(action.product, action.variant, []);
    else if (action.kind === 'tap') tap_product(action.product);
    return { clear: action.clear };
  }

  function submit_search() {
    if (run_search(search).clear) set_search('');
  }

  function on_note_key(line_key: string, e: ReactKeyboardEvent<HTMLInputElement>) {
    const prev = note_burst.current.key === line_key ? note_burst.current.state : NO_BURST;
    const step = burst_key(prev, e.key, performance.now(), e.currentTarget.value);
    note_burst.current = { key: line_key, state: step.state };
    if (step.kind !== 'scan') return;
    e.preventDefault();
    set_cart((c) => set_line_note(c, line_key, step.before));
    run_search(step.code);
    focus_search();
  }

  function less(key: string) {
    const result = decrease_line(cart, key, manager);
    if (!result.ok) {
      flash(
        pick_text(
          'الصنف ده اتبعت للمطبخ. التقليل للمدير بس.',
          'This item was sent to the kitchen. Only a manager can reduce it.',
        ),
      );
      return;
    }
    set_cart(result.cart);
  }

  function more(key: string) {
    set_cart((c) => increase_line(c, key));
  }

  function choose_category(c: string | null) {
    set_category(c);
    focus_search();
  }

  function open_payment() {
    // Checked again here, not only through the disabled button.
    if (pay_blocked) return;
    set_paying(true);
  }

  function reset_after_sale() {
    set_cart([]);
    set_discount_text('');
    set_percent(false);
    set_customer(NO_CUSTOMER);
    set_customer_open(false);
    set_paying(false);
    setTimeout(() => search_ref.current?.focus(), 0);
  }

  async function on_paid(tenders: Parameters<typeof complete_sale>[0]['tenders']) {
    const now_totals = compute_totals(cart, discount_text, percent, is_manager(staff));
    if (now_totals.limit_exceeded || reserved_blocks(cart, index.reserved_ids, customer.mobile)) {
      throw new Error('blocked');
    }
    const kitchen = restaurant ? r.sale_kitchen() : null;
    const sale = await complete_sale({
      cat,
      staff,
      shift,
      cart,
      totals: now_totals,
      customer,
      tenders,
      order_label: kitchen?.order_label,
      restaurant: kitchen?.restaurant,
    });
    // From here on the sale is stored and queued: the screen resets whatever happens next.
    r.after_sale();
    reset_after_sale();
    try {
      flash(sale_outcome_text(sale));
    } catch {
      /* a toast is not worth a second sale */
    }
    try {
      void Promise.resolve(sync()).catch(() => {});
    } catch {
      /* the timer will upload it */
    }
  }

  const role_text = manager ? pick_text('مدير', 'Manager') : pick_text('كاشير', 'Cashier');

  return (
    <div className="sell" data-restaurant={restaurant || undefined}>
      <header className="sell-head">
        <b className="sell-shop">{cat.tenant?.name}</b>
        <span className="sell-who">
          {staff.name} · {role_text}
        </span>
        <span className={online ? 'pill pill-ok' : 'pill pill-warn'}>
          {online ? pick_text('متصل', 'Online') : pick_text('من غير نت', 'Offline')}
        </span>
        {pending > 0 && (
          <span className="pill pill-warn">
            {pick_text('مستني يتبعت', 'Waiting to send')}: {format_number(pending)}
          </span>
        )}
        <span className="sell-gap" />
        {restaurant && <RestaurantHeader r={r} online={online} />}
        <button type="button" className="ghost" onClick={() => set_dialog('online')}>
          {pick_text('أوردرات أونلاين', 'Online orders')}
        </button>
        <button type="button" className="ghost" onClick={() => set_dialog('receipts')}>
          {pick_text('الفواتير', 'Receipts')}
        </button>
        <button type="button" className="ghost" onClick={() => set_dialog('close')}>
          {pick_text('قفل الشيفت', 'Close shift')}
        </button>
        <button type="button" className="ghost" onClick={onLogout}>
          {pick_text('خروج', 'Sign out')}
        </button>
      </header>

      <div className="sell-body">
        <section className="sell-products">
          <input
            ref={search_ref}
            className="sell-search"
            type="search"
            dir="auto"
            value={search}
            placeholder={pick_text('دوّر بالاسم أو امسح الباركود…', 'Search by name or scan a barcode…')}
            aria-label={pick_text('بحث أو باركود', 'Search or barcode')}
            onChange={(e) => set_search(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                submit_search();
              }
            }}
          />
          {manager && left_out > 0 && (
            <p className="left-out">
              {pick_text(
                `بنود متشالة من الكتالوج عشان بياناتها ناقصة أو غلط: ${format_number(left_out)}`,
                `Catalogue entries left out (missing or wrong details): ${format_number(left_out)}`,
              )}
            </p>
          )}
          {index.categories.length > 0 && (
            <div className="chips" role="group">
              <button
                type="button"
                className={category === null ? 'chip on' : 'chip'}
                aria-pressed={category === null}
                onClick={() => choose_category(null)}
              >
                {pick_text('الكل', 'All')}
              </button>
              {index.categories.map((c) => (
                <button
                  type="button"
                  key={c}
                  dir="auto"
                  className={category === c ? 'chip on' : 'chip'}
                  aria-pressed={category === c}
                  onClick={() => choose_category(c)}
                >
                  {c}
                </button>
              ))}
            </div>
          )}
          {/* Only the tiles in view are drawn: a keystroke redraws a screenful, not all 300. */}
          <TileGrid
            items={products}
            render_item={(p) => (
              <ProductTile
                product={p}
                variants={index.variants_by_product.get(p.id)?.length ?? 0}
                onTap={on_tile}
              />
            )}
            empty={<p className="muted">{pick_text('مفيش منتجات بالاسم ده.', 'No products match.')}</p>}
          />
        </section>

        <aside className="sell-cart">
          {restaurant && <CartTop r={r} cart={cart} />}
          <div className="lines">
            {cart.length === 0 ? (
              <p className="muted empty">
                {pick_text(
                  'الفاتورة فاضية. دوس على منتج أو امسح الباركود.',
                  'The receipt is empty. Tap a product or scan a barcode.',
                )}
              </p>
            ) : (
              cart.map((l) => (
                <div className="line" key={l.key}>
                  <div className="line-row">
                    <span className="line-name" dir="auto">
                      {l.name}
                    </span>
                    <span className="qty">
                      <button
                        type="button"
                        aria-label={pick_text('أقل', 'Less')}
                        onClick={() => {
                          less(l.key);
                          focus_search();
                        }}
                      >
                        −
                      </button>
                      <span className="qty-n">{format_number(l.qty)}</span>
                      <button
                        type="button"
                        aria-label={pick_text('أكتر', 'More')}
                        onClick={() => {
                          more(l.key);
                          focus_search();
                        }}
                      >
                        +
                      </button>
                    </span>
                    <span className="line-amount">{format_money(line_money(l.unit_price, l.qty))}</span>
                  </div>
                  <input
                    className="line-note"
                    dir="auto"
                    value={l.note ?? ''}
                    placeholder={pick_text('ملاحظة (من غير سكر، مقاس…)', 'Note (no sugar, size…)')}
                    aria-label={pick_text('ملاحظة على الصنف', 'Item note')}
                    onChange={(e) => set_cart((c) => set_line_note(c, l.key, e.target.value))}
                    onKeyDown={(e) => on_note_key(l.key, e)}
                  />
                </div>
              ))
            )}
          </div>

          <div className="totals">
            <div className="row">
              <span>{pick_text('الإجمالي', 'Subtotal')}</span>
              <span data-testid="subtotal">{format_money(totals.subtotal)}</span>
            </div>
            <div className="row">
              <label htmlFor="sell-discount">{pick_text('خصم', 'Discount')}</label>
              <span className="discount">
                <input
                  id="sell-discount"
                  dir="ltr"
                  inputMode="decimal"
                  placeholder="0"
                  value={discount_text}
                  onChange={(e) => {
                    const next = discount_field_change(e.target.value);
                    set_discount_text(next.text);
                    if (next.percent) set_percent(true);
                  }}
                />
                <button
                  type="button"
                  className="toggle"
                  aria-label={pick_text('خصم بالنسبة', 'Discount as percent')}
                  aria-pressed={percent}
                  onClick={() => set_percent((p) => !p)}
                >
                  {percent ? pick_text('٪', '%') : pick_text('ج', 'EGP')}
                </button>
              </span>
            </div>
            {totals.limit_exceeded && (
              <p className="err" role="alert">
                {pick_text(
                  `الكاشير يقدر يخصم لحد ${format_number(CASHIER_DISCOUNT_LIMIT * 100)}٪ بس. الخصم الأكبر للمدير.`,
                  `Cashiers can discount up to ${format_number(CASHIER_DISCOUNT_LIMIT * 100)}%. Larger discounts need a manager.`,
                )}
              </p>
            )}
            <div className="row total">
              <span>{pick_text('المطلوب', 'Total')}</span>
              <span data-testid="total">{format_money(totals.total)}</span>
            </div>
            {reserved_block && (
              <p className="err" role="alert">
                {pick_text(
                  'دي باقة/نقاط تافرين: اكتب موبايل الشركة اللي هتتفعّل عليها (رقمها المسجّل في تافرين).',
                  "This is a Tavrin plan/points: enter the mobile number of the company it's for (as registered in Tavrin).",
                )}
              </p>
            )}
          </div>

          <details
            className="customer"
            open={customer_section_open}
            onToggle={(e) => set_customer_open((e.currentTarget as HTMLDetailsElement).open)}
          >
            <summary>{pick_text('بيانات العميل (اختياري)', 'Customer details (optional)')}</summary>
            <input
              dir="auto"
              placeholder={pick_text('الاسم', 'Name')}
              aria-label={pick_text('الاسم', 'Name')}
              value={customer.name}
              onChange={(e) => set_customer((c) => ({ ...c, name: e.target.value }))}
            />
            <input
              dir="ltr"
              type="tel"
              inputMode="tel"
              placeholder={pick_text('الموبايل', 'Mobile')}
              aria-label={pick_text('الموبايل', 'Mobile')}
              value={customer.mobile}
              onChange={(e) => set_customer((c) => ({ ...c, mobile: e.target.value }))}
            />
            <input
              dir="auto"
              placeholder={pick_text('ملاحظة على الفاتورة', 'Receipt note')}
              aria-label={pick_text('ملاحظة على الفاتورة', 'Receipt note')}
              value={customer.note}
              onChange={(e) => set_customer((c) => ({ ...c, note: e.target.value }))}
            />
          </details>

          <div className="actions">
            {restaurant && r.loaded ? (
              <button
                type="button"
                className="clear"
                onClick={() => void r.void_check((t) => window.confirm(t))}
              >
                {pick_text('إلغاء الحساب', 'Void check')}
              </button>
            ) : (
              <button
                type="button"
                className="clear"
                disabled={cart.length === 0}
                onClick={() => set_cart([])}
              >
                {pick_text('امسح', 'Clear')}
              </button>
            )}
            <button type="button" className="primary pay" disabled={pay_blocked} onClick={open_payment}>
              {pick_text('ادفع', 'Pay')} {format_money(totals.total)}
            </button>
          </div>
        </aside>
      </div>

      {picker && (
        <VariantPicker
          product={picker}
          variants={index.variants_by_product.get(picker.id) ?? []}
          onPick={(v) => {
            set_picker(null);
            offer_options(picker, v);
          }}
          onClose={() => set_picker(null)}
        />
      )}
      {options && (
        <OptionDialog
          product={options.product}
          variant={options.variant}
          groups={options.groups}
          onDone={(mods: LineOption[]) => {
            add_to_cart(options.product, options.variant, mods);
            set_options(null);
          }}
          onClose={() => set_options(null)}
        />
      )}
      {paying && (
        <PaymentDialog
          total={totals.total}
          has_customer={has_customer(customer)}
          onClose={() => set_paying(false)}
          onDone={on_paid}
        />
      )}
      {dialog === 'receipts' && (
        <ReceiptsHistory
          cat={cat}
          staff={staff}
          shift={shift}
          flash={flash}
          sync={sync}
          onClose={() => set_dialog(null)}
        />
      )}
      {dialog === 'close' && (
        <CloseShiftDialog
          staff={staff}
          shift={shift}
          onClose={() => set_dialog(null)}
          onClosed={onShiftClosed}
        />
      )}
      {restaurant && <RestaurantDialogs r={r} cat={cat} />}
      {dialog === 'online' && <OnlineOrdersDialog cat={cat} onClose={() => set_dialog(null)} />}

      {toast && (
        <div className="toast" role="status">
          {show(toast)}
        </div>
      )}
    </div>
  );
}

// Memoised: a keystroke redraws only the tiles that enter the list.
const ProductTile = memo(function ProductTile({
  product,
  variants,
  onTap,
}: {
  product: Product;
  variants: number;
  onTap: (p: Product) => void;
}) {
  // Read here, not only in the screen: the memo would keep the old language's price and count.
  const { pick_text, format_money, format_number } = use_text();
  const amount = tile_price(product);
  const price = price_text(amount, format_money);
  const label = amount !== null ? `${product.name_ar} · ${price}` : product.name_ar;
  return (
    <button type="button" className="tile" aria-label={label} onClick={() => onTap(product)}>
      {product.image ? (
        <img src={product.image} loading="lazy" alt="" />
      ) : (
        <span className="tile-ph">{product.name_ar.slice(0, 2)}</span>
      )}
      <span className="tile-name" dir="auto">
        {product.name_ar}
      </span>
      <span className="tile-price">
        {price}
        {variants > 0 && ` · ${format_number(variants)} ${pick_text('اختيار', 'options')}`}
      </span>
    </button>
  );
});
