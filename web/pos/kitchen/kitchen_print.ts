// The paper kitchen ticket: a Sale-shaped record of the lines sent, printed in the kitchen form.
import type { CartLine, Catalog, Sale } from '../records';
import { new_uuid } from '../../shared/format';
import { kv_get, kv_put } from '../../shared/data/store';
import { print_receipt } from '../print';

export const PRINT_KITCHEN_KEY = 'print_kitchen';

export interface KitchenPrint {
  lines: CartLine[];
  label: string;
  note: string;
  receipt_no?: string;
  shift_id: string;
  staff_name: string;
}

export function kitchen_print_record(p: KitchenPrint, id: string, at: string): Sale {
  return {
    id,
    kind: 'sale',
    refund_of: null,
    receipt_no: p.receipt_no ?? p.label,
    items: p.lines,
    subtotal: 0,
    discount: 0,
    total: 0,
    paid: 0,
    payments: [],
    customer_name: '',
    phone: '',
    note: [p.label, p.note].filter((s) => s !== '').join(' · '),
    shift_id: p.shift_id,
    staff_name: p.staff_name,
    at,
  };
}

export function print_kitchen_ticket(cat: Catalog, p: KitchenPrint): void {
  try {
    const record = kitchen_print_record(p, new_uuid(), new Date().toISOString());
    print_receipt(record, { name: cat.tenant?.name ?? '' }, { kitchen: true });
  } catch {
    // the ticket is on the kitchen display either way
  }
}

/** Only a stored false turns paper tickets off. */
export async function read_print_kitchen(): Promise<boolean> {
  try {
    return (await kv_get(PRINT_KITCHEN_KEY)) !== false;
  } catch {
    return true;
  }
}

export function save_print_kitchen(on: boolean): Promise<void> {
  return kv_put(PRINT_KITCHEN_KEY, on);
}
