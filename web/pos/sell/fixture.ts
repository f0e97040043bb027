// A small catalogue shared by the sell, payment and receipts tests.
import { open_shift, type Catalog, type Shift, type Staff } from '../records';

export const CASHIER: Staff = { id: 'st-c', name: 'كريم', role: 'cashier', pin_hash: '' };
export const MANAGER: Staff = { id: 'st-m', name: 'منى', role: 'manager', pin_hash: '' };

export const SHIFT: Shift = open_shift({
  id: 'shift-1',
  staff_id: 'st-c',
  staff_name: 'كريم',
  opened_at: '2026-12-31T08:00:00.000Z',
  opening_cash: 500,
});

export function small_catalog(): Catalog {
  return {
    tenant: { id: 't1', name: 'محل التجربة', phone: '0100', website: 'https://shop.example' },
    device: { id: '3f9cabcd-0000', name: 'كاشير 1' },
    staff: [CASHIER, MANAGER],
    products: [
      {
        id: 'p-tea',
        name_ar: 'شاي',
        name_en: 'Tea',
        sku: 'TEA-1',
        barcode: '111',
        price: 10,
        category: 'مشروبات',
      },
      {
        id: 'p-coffee',
        name_ar: 'قهوة',
        name_en: 'Coffee',
        sku: 'COF',
        barcode: '222',
        price: '25.5',
        category: 'مشروبات',
      },
      { id: 'p-cake', name_ar: 'كيكة', name_en: 'Cake', sku: 'CAKE', price: 18.75, category: 'حلويات' },
      { id: 'p-teacake', name_ar: 'كيكة شاي', name_en: 'Tea cake', price: 30, category: 'حلويات' },
      { id: 'p-free', name_ar: 'بدون سعر', price: null },
      { id: 'p-plan', name_ar: 'باقة تافرين', sku: 'TAVRIN-PLAN-1', price: 300 },
    ],
    variants: [
      { id: 'v-cof-s', product_id: 'p-coffee', name: 'صغير', barcode: '2221', sku: 'COF-S' },
      { id: 'v-cof-l', product_id: 'p-coffee', name: 'كبير', price: 35, barcode: '2222', stock: 4 },
      { id: 'v-ghost', product_id: 'p-missing', name: 'يتيم', barcode: '999' },
    ],
    modifiers: [
      {
        id: 'g-sugar',
        name: 'سكر',
        options: [
          { id: 'o-none', name: 'من غير', price: 0 },
          { id: 'o-some', name: 'مظبوط', price: 0 },
        ],
        product_ids: ['p-coffee'],
        categories: [],
        sort: 1,
        min_select: 1,
        max_select: 1,
      },
    ],
  } as unknown as Catalog;
}
