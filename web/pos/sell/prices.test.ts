// Prices that cannot be charged: a negative, non-finite or unreadable price counts as no price
// everywhere a price is shown or sold, and a discount is never negative nor above the subtotal.
import type { CartLine, Price, Product, Variant } from '../records';
import { build_cart_line } from '../cart/cart_lines';
import { compute_totals, discount_amount, tile_price } from './sell_rules';
import { variant_price } from './VariantPicker';

const product = (price: Price | undefined): Product => ({ id: 'p', name_ar: 'عيش', price }) as Product;
const variant = (price: Price | undefined): Variant => ({ id: 'v', product_id: 'p', name: 'كبير', price });

describe('a product price', () => {
  it.each([
    // price, line's unit price (null: no line, the "has no price" flash), tile's amount (null: "—")
    [20, 20, 20],
    ['12.5', 12.5, 12.5],
    [0, 0, 0],
    [null, null, null],
    [undefined, null, null],
    [-50, null, null],
    ['-50', null, null],
    [Number.NaN, null, null],
    [Number.POSITIVE_INFINITY, null, null],
    [Number.NEGATIVE_INFINITY, null, null],
    ['ليس رقم', null, null],
    ['NaN', null, null],
    ['', null, null],
    [1e308, null, null],
  ])('%s → line %s, tile %s', (price, line, tile) => {
    const built = build_cart_line(product(price as Price), null, []);
    expect(built === null ? null : built.unit_price).toBe(line);
    expect(tile_price(product(price as Price))).toBe(tile);
  });
});

describe('a variant price', () => {
  it.each([
    // variant's price, product's price, line's unit price, picker's amount (null: "—")
    [30, 20, 30, 30],
    [undefined, 20, 20, 20],
    [null, '12.5', 12.5, 12.5],
    [null, null, null, 0], // no price anywhere: the picker's 0, and no line
    ['abc', 20, null, null], // not the product's price: the variant's own cannot be charged
    [-5, 20, null, null],
    [null, -50, null, null],
    [Number.NaN, 20, null, null],
    ['7', 'abc', 7, 7],
  ])('%s over %s → line %s, picker %s', (own, base, line, picker) => {
    const built = build_cart_line(product(base as Price), variant(own as Price), []);
    expect(built === null ? null : built.unit_price).toBe(line);
    expect(variant_price(product(base as Price), variant(own as Price))).toBe(picker);
  });
});

describe('option prices on a line', () => {
  it.each([
    [2.5, 22.5],
    [0, 20],
    [-5, null],
    [Number.NaN, null],
    [Number.POSITIVE_INFINITY, null],
  ])('an option at %s → %s', (price, unit) => {
    const built = build_cart_line(product(20), null, [{ group: 'سكر', name: 'زيادة', price }]);
    expect(built === null ? null : built.unit_price).toBe(unit);
  });
});

describe('discounts', () => {
  it.each([
    // subtotal, typed value, percent, discount
    [100, 10, false, 10],
    [100, 150, false, 100],
    [100, 150, true, 100],
    [100, 15, true, 15],
    [0, 10, false, 0],
    [-50, 50, false, 0],
    [-50, 50, true, 0],
    [-50, 0, false, 0],
    [100, -10, false, 0],
    [100, -10, true, 0],
    [100, Number.NaN, false, 0],
    [100, Number.POSITIVE_INFINITY, false, 0],
    [Number.NaN, 10, false, 0],
    [Number.POSITIVE_INFINITY, 10, false, 0],
  ])('subtotal %s, value %s, percent %s → %s', (subtotal, value, percent, want) => {
    const d = discount_amount(subtotal, value, percent);
    expect(d).toBe(want);
    expect(Object.is(d, -0)).toBe(false);
  });

  it('a line that somehow holds a negative price gets no negative discount', () => {
    // Such a line can no longer be built; a stored check could still carry one.
    const line: CartLine = {
      key: 'p|',
      product_id: 'p',
      variant_id: null,
      name: 'عيش',
      unit_price: -50,
      qty: 1,
    };
    expect(compute_totals([line], '50', false, true).discount).toBe(0);
  });
});
