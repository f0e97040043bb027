import type { OnlineOrder } from '../records';

/** Three orders as a backend sends them: amounts as texts and numbers, a missing name and total. */
export function sample_orders(): OnlineOrder[] {
  return [
    {
      id: 'e0a1b2c3-d4e5-4f60-8a71-b2c3d4e5f601',
      items: [
        { name: 'لاتيه · وسط', qty: 2, unit_price: '55' },
        { name: 'كنافة بالقشطة', qty: 1, unit_price: 45 },
      ],
      total: '155.00',
      customer_name: 'نادية سامي',
      phone: '01112223334',
      source: 'website',
      address: '5 شارع شجرة الدر، الزمالك',
      notes: 'الباب الخلفي',
      created_at: '2026-12-31T10:00:00.000Z',
    },
    {
      id: 'f1b2c3d4-e5f6-4a71-9b82-c3d4e5f60712',
      items: [{ name: 'سندوتش فراخ بانيه', qty: 3 }],
      total: null as unknown as undefined,
      phone: '01223334445',
      source: 'whatsapp',
      created_at: '2026-12-31T07:00:00.000Z',
    },
    {
      id: '02c3d4e5',
      items: [{ name: 'قهوة تركي', qty: 1, unit_price: 35 }],
      total: 35,
      customer_name: '',
      source: 'instagram',
      created_at: '2026-12-30T12:00:00.000Z',
    },
  ];
}

/** An order from someone who types markup and script into every field. */
export const HOSTILE_ORDER = {
  id: '<b>x</b>-1',
  items: [{ name: '<img src=x onerror=alert(1)>', qty: 1, unit_price: 10 }],
  total: 10,
  customer_name: '<script>alert("name")</script>',
  phone: '"><svg onload=alert(2)>',
  source: 'website',
  address: '</div><iframe src="https://evil.example">',
  notes: '&amp; <u>notes</u>',
  created_at: '2026-12-31T10:00:00.000Z',
} as unknown as OnlineOrder;
