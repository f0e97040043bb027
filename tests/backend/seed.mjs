// The demo tenant of the local backend: a small café with tables, so every screen has something to
// show. Ids are fixed so tests and hand trials can name them; only devices and tokens are random.
import { createHash } from 'node:crypto';

export const TENANT_ID = '7a1c0d3e-5b2f-4c8a-9e61-3f0b8d2a4c11';

export const DEMO_STAFF = [
  { id: 'b2f4e6a8-1c3d-4e5f-8a9b-0c1d2e3f4a51', name: 'منى', role: 'manager', pin: '1234' },
  { id: 'c3a5b7d9-2e4f-4a6b-9c8d-1e2f3a4b5c62', name: 'كريم', role: 'cashier', pin: '5678' },
];

// The program's own rule: lower-case hexadecimal SHA-256 of tenant id, ":", staff id, ":", PIN.
export function hash_pin(tenant_id, staff_id, pin) {
  return createHash('sha256').update(`${tenant_id}:${staff_id}:${pin}`, 'utf8').digest('hex');
}

const P = {
  turkish: 'a0000001-0000-4000-8000-000000000001',
  latte: 'a0000001-0000-4000-8000-000000000002',
  tea: 'a0000001-0000-4000-8000-000000000003',
  lemon: 'a0000001-0000-4000-8000-000000000004',
  water: 'a0000001-0000-4000-8000-000000000005',
  cola: 'a0000001-0000-4000-8000-000000000006',
  foul: 'a0000001-0000-4000-8000-000000000007',
  chicken: 'a0000001-0000-4000-8000-000000000008',
  konafa: 'a0000001-0000-4000-8000-000000000009',
  basbousa: 'a0000001-0000-4000-8000-000000000010',
  dish: 'a0000001-0000-4000-8000-000000000011',
  plan: 'a0000001-0000-4000-8000-000000000012',
};

export const PRODUCT_IDS = P;

const HOT = 'مشروبات سخنة';
const COLD = 'مشروبات ساقعة';
const SANDWICH = 'سندوتشات';
const SWEET = 'حلويات';

function products() {
  return [
    {
      id: P.turkish,
      name_ar: 'قهوة تركي',
      name_en: 'Turkish coffee',
      sku: 'COF-TR',
      barcode: '6221234500011',
      price: 35,
      category: HOT,
    },
    { id: P.latte, name_ar: 'لاتيه', name_en: 'Latte', sku: 'COF-LT', price: '55.00', category: HOT },
    { id: P.tea, name_ar: 'شاي بالنعناع', name_en: 'Mint tea', sku: 'TEA-MN', price: 20, category: HOT },
    {
      id: P.lemon,
      name_ar: 'ليمون بالنعناع',
      name_en: 'Lemon mint',
      sku: 'JCE-LM',
      price: '42.50',
      category: COLD,
    },
    {
      id: P.water,
      name_ar: 'مياه معدنية',
      name_en: 'Mineral water',
      sku: 'WTR-05',
      barcode: '6221234500028',
      price: 10,
      category: COLD,
    },
    { id: P.cola, name_ar: 'كولا', name_en: 'Cola', barcode: '6221234500035', price: 25, category: COLD },
    { id: P.foul, name_ar: 'سندوتش فول', name_en: 'Foul sandwich', price: 15, category: SANDWICH },
    {
      id: P.chicken,
      name_ar: 'سندوتش فراخ بانيه',
      name_en: 'Chicken pane sandwich',
      sku: 'SND-CH',
      price: 65,
      category: SANDWICH,
    },
    { id: P.konafa, name_ar: 'كنافة بالقشطة', name_en: 'Konafa with cream', price: 45, category: SWEET },
    {
      id: P.basbousa,
      name_ar: 'بسبوسة',
      name_en: 'Basbousa',
      barcode: '6221234500042',
      price: 30,
      category: SWEET,
    },
    // No price yet: shown with "—" and cannot be sold.
    { id: P.dish, name_ar: 'طبق اليوم', name_en: 'Dish of the day', price: null, category: SANDWICH },
    // A reserved product: needs the company's mobile before payment.
    {
      id: P.plan,
      name_ar: 'باقة تافرين الشهرية',
      name_en: 'Tavrin monthly plan',
      sku: 'TAVRIN-PLAN-M',
      price: 300,
    },
  ];
}

function variants() {
  return [
    {
      id: 'b0000001-0000-4000-8000-000000000001',
      product_id: P.turkish,
      name: 'سينجل',
      sku: 'COF-TR-S',
      barcode: '6221234501018',
    },
    {
      id: 'b0000001-0000-4000-8000-000000000002',
      product_id: P.turkish,
      name: 'دبل',
      price: 50,
      sku: 'COF-TR-D',
      barcode: '6221234501025',
    },
    { id: 'b0000001-0000-4000-8000-000000000003', product_id: P.latte, name: 'صغير', price: '45', stock: 40 },
    { id: 'b0000001-0000-4000-8000-000000000004', product_id: P.latte, name: 'وسط', price: '55', stock: 25 },
    {
      id: 'b0000001-0000-4000-8000-000000000005',
      product_id: P.latte,
      name: 'كبير',
      price: '65.5',
      stock: 0,
      barcode: '6221234501032',
    },
    { id: 'b0000001-0000-4000-8000-000000000006', product_id: P.water, name: 'نص لتر', price: 10 },
    { id: 'b0000001-0000-4000-8000-000000000007', product_id: P.water, name: 'لتر ونص', price: 18 },
  ];
}

function modifiers() {
  return [
    {
      id: 'c0000001-0000-4000-8000-000000000001',
      name: 'السكر',
      sort: 1,
      min_select: 1,
      max_select: 1,
      product_ids: [P.turkish, P.tea],
      categories: [],
      options: [
        { id: 'c1000001-0000-4000-8000-000000000001', name: 'سادة', price: 0 },
        { id: 'c1000001-0000-4000-8000-000000000002', name: 'مظبوط', price: 0 },
        { id: 'c1000001-0000-4000-8000-000000000003', name: 'زيادة', price: 0 },
      ],
    },
    {
      id: 'c0000001-0000-4000-8000-000000000002',
      name: 'إضافات',
      sort: 2,
      min_select: 0,
      max_select: 0,
      product_ids: [],
      categories: [HOT],
      options: [
        { id: 'c1000001-0000-4000-8000-000000000004', name: 'شوت إسبريسو', price: 15 },
        { id: 'c1000001-0000-4000-8000-000000000005', name: 'لبن شوفان', price: '12.50' },
        { id: 'c1000001-0000-4000-8000-000000000006', name: 'كراميل', price: 10 },
      ],
    },
    {
      id: 'c0000001-0000-4000-8000-000000000003',
      name: 'نوع العيش',
      sort: 3,
      min_select: 1,
      max_select: 1,
      product_ids: [],
      categories: [SANDWICH],
      // One option only: a required group that starts with it chosen.
      options: [{ id: 'c1000001-0000-4000-8000-000000000007', name: 'عيش بلدي', price: 0 }],
    },
    {
      id: 'c0000001-0000-4000-8000-000000000004',
      name: 'صوصات',
      sort: 4,
      min_select: 0,
      max_select: 2,
      product_ids: [P.chicken],
      categories: [],
      options: [
        { id: 'c1000001-0000-4000-8000-000000000008', name: 'ثومية', price: 5 },
        { id: 'c1000001-0000-4000-8000-000000000009', name: 'طحينة', price: 5 },
        { id: 'c1000001-0000-4000-8000-000000000010', name: 'سبايسي', price: 7 },
      ],
    },
    {
      id: 'c0000001-0000-4000-8000-000000000005',
      name: 'بدون خيارات',
      sort: 5,
      min_select: 0,
      max_select: 0,
      product_ids: [P.konafa],
      categories: [],
      options: [],
    },
  ];
}

function tables() {
  return [
    { id: 'd0000001-0000-4000-8000-000000000001', name: 'ترابيزة 1', area: 'الصالة', seats: 4 },
    { id: 'd0000001-0000-4000-8000-000000000002', name: 'ترابيزة 2', area: 'الصالة', seats: 2 },
    { id: 'd0000001-0000-4000-8000-000000000003', name: 'ترابيزة 3', area: 'الصالة', seats: 6 },
    { id: 'd0000001-0000-4000-8000-000000000004', name: 'البار' },
    { id: 'd0000001-0000-4000-8000-000000000005', name: 'تراس 1', area: 'التراس', seats: 4 },
    { id: 'd0000001-0000-4000-8000-000000000006', name: 'تراس 2', area: 'التراس', seats: 0 },
  ];
}

// The catalogue of the tenant without its `device` part, which is the asking device's own.
// `base_url` is the server's own address, which also serves the receipt logo.
export function make_catalog(base_url) {
  return {
    tenant: {
      id: TENANT_ID,
      name: 'كافيه النيل',
      phone: '01001234567',
      website: 'https://nile-cafe.example',
      industry: 'cafe',
    },
    staff: DEMO_STAFF.map((s) => ({
      id: s.id,
      name: s.name,
      role: s.role,
      pin_hash: hash_pin(TENANT_ID, s.id, s.pin),
    })),
    products: products(),
    variants: variants(),
    modifiers: modifiers(),
    tables: tables(),
    receipt: {
      logo_url: `${base_url}/storage/v1/object/public/receipts/logo.svg`,
      phone: '0225551234',
      address: '12 شارع النيل، الزمالك، القاهرة',
      tax_no: '123-456-789',
      commercial_reg: '98765',
      footer: 'شكرًا لزيارتكم ♥ Thank you',
      width: 80,
    },
  };
}

export const LOGO_SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96">' +
  '<circle cx="48" cy="48" r="44" fill="#000"/><text x="48" y="60" font-size="36" ' +
  'text-anchor="middle" fill="#fff" font-family="sans-serif">NC</text></svg>';

// Online orders of the last days, timed from `now` so the two-day window always holds two of them.
export function make_orders(now = Date.now()) {
  const ago = (ms) => new Date(now - ms).toISOString();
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
      created_at: ago(20 * 60 * 1000),
    },
    {
      id: 'f1b2c3d4-e5f6-4a71-9b82-c3d4e5f60712',
      items: [{ name: 'سندوتش فراخ بانيه', qty: 3 }],
      total: null,
      phone: '01223334445',
      source: 'whatsapp',
      created_at: ago(5 * 3600 * 1000),
    },
    {
      id: '02c3d4e5-f6a7-4b82-8c93-d4e5f6071823',
      items: [{ name: 'قهوة تركي', qty: 1, unit_price: 35 }],
      total: 35,
      customer_name: 'Old order',
      source: 'whatsapp',
      created_at: ago(3 * 24 * 3600 * 1000),
    },
  ];
}
