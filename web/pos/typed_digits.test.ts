// Every place a cashier types or scans a code, a PIN or a number, in the scripts an Egyptian till
// meets: Latin, Arabic-Indic (an Arabic keyboard) and Persian (a Persian layout or a scanner set
// to it). Each row is one field, one typed text and what the program makes of it.
import { describe, expect, it } from 'vitest';
import { can_pair, pairing_field_text, pin_after_key, pin_field_text } from './screens/screen_rules';
import { digit_count, reserved_blocks, resolve_search } from './sell/sell_rules';
import { drawer_difference } from './close_shift/shift_figures';
import { parse_amount_text } from '../shared/money';
import type { Catalog } from './records';

const ai = (s: string) => s.replace(/[0-9]/g, (d) => String.fromCharCode(0x0660 + Number(d)));
const fa = (s: string) => s.replace(/[0-9]/g, (d) => String.fromCharCode(0x06f0 + Number(d)));

const CAT: Catalog = {
  tenant: { id: 't', name: 'Shop' },
  device: { id: 'd', name: 'Till' },
  staff: [],
  products: [
    { id: 'p-cola', name_ar: 'كولا', barcode: '6221234500035', price: 15 },
    { id: 'p-plan', name_ar: 'باقة', sku: 'TAVRIN-PLAN-1', price: 300 },
    { id: 'p-cup', name_ar: 'كوباية ٢٥٠ مل', sku: 'CUP-250', price: 5 },
  ],
  variants: [{ id: 'v-big', product_id: 'p-cola', name: 'كبير', barcode: '6221234500042', price: 20 }],
};

type Field = 'pin' | 'keypad' | 'barcode' | 'mobile digits' | 'mobile blocks' | 'pairing' | 'amount';

function read(field: Field, typed: string): unknown {
  switch (field) {
    case 'pin':
      return pin_field_text(typed);
    case 'keypad':
      return [...typed].reduce(pin_after_key, '');
    case 'barcode': {
      const action = resolve_search(CAT, typed, null);
      if (action.kind === 'tap') return action.product.id;
      if (action.kind === 'add_variant') return action.variant.id;
      return action.kind;
    }
    case 'mobile digits':
      return digit_count(typed);
    case 'mobile blocks':
      return reserved_blocks(
        [{ key: 'k', product_id: 'p-plan', variant_id: null, name: '', unit_price: 300, qty: 1 }],
        new Set(['p-plan']),
        typed,
      );
    case 'pairing': {
      const shown = pairing_field_text(typed);
      return [shown, can_pair(shown, false)];
    }
    case 'amount':
      return parse_amount_text(typed);
  }
}

describe('digits typed in any script', () => {
  it.each<[Field, string, unknown]>([
    ['pin', '5678', '5678'],
    ['pin', ai('5678'), '5678'],
    ['pin', fa('5678'), '5678'],
    ['pin', ai('12') + fa('34') + '56', '123456'],
    ['pin', ' ' + ai('1234 5678') + ' ', '12345678'], // pasted with blanks: read, then cut to 8
    ['pin', ai('123456789'), '12345678'],
    ['keypad', ai('5678'), '5678'],
    ['barcode', '6221234500035', 'p-cola'],
    ['barcode', ai('6221234500035'), 'p-cola'],
    ['barcode', fa('6221234500035'), 'p-cola'],
    ['barcode', ' ' + ai('6221234500042') + ' ', 'v-big'],
    ['barcode', ai('622123450003'), 'none'], // a digit short matches nothing
    ['barcode', 'cup-' + ai('250'), 'p-cup'], // SKUs too, letter case ignored by the list
    ['barcode', '250', 'p-cup'], // a name written in Arabic-Indic digits is found by Latin ones
    ['mobile digits', ai('01012345678'), 11],
    ['mobile digits', fa('01012345678'), 11],
    ['mobile digits', '+20 10 1234 5678', 12],
    ['mobile blocks', ai('01012345678'), false],
    ['mobile blocks', fa('0101234567'), false],
    ['mobile blocks', ai('0100 123'), true],
    ['pairing', ' UCLZ-ZUKD', ['UCLZ-ZUKD', true]], // trimmed before it is cut to 9
    ['pairing', '\tuclz-zukd \n', ['UCLZ-ZUKD', true]],
    ['pairing', ai('ab12-cd34'), ['AB12-CD34', true]],
    ['pairing', fa('ab12cd34'), ['AB12CD34', true]],
    ['amount', ai('150'), 150],
    ['amount', fa('150.25'), 150.25],
  ])('%s: %j → %j', (field, typed, expected) => {
    expect(read(field, typed)).toEqual(expected);
  });

  it('counts the drawer in any script', () => {
    expect(drawer_difference(fa('510'), 500)).toBe(10);
    expect(drawer_difference(ai('499.5'), 500)).toBe(-0.5);
  });
});
