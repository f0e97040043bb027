import { describe, expect, it } from 'vitest';
import { catalog_problem } from './catalog';

describe('catalog_problem', () => {
  const good = {
    tenant: { id: 't', name: 'Shop' },
    device: { id: 'd', name: 'Till' },
    staff: [],
    products: [{ id: 'p', name_ar: 'شاي', price: '10.50' }],
    variants: [],
    extra: 1,
  };
  it.each([
    ['a full answer', good, null],
    ['an answer with the optional parts', { ...good, modifiers: [], tables: [], receipt: null }, null],
    ['an empty object (a body that was not JSON)', {}, 'tenant'],
    ['a list', [], 'not an object'],
    ['no device', { ...good, device: undefined }, 'device'],
    ['products not a list', { ...good, products: {} }, 'products'],
    ['a staff entry that is not an object', { ...good, staff: [null] }, 'staff'],
    ['no variants', { ...good, variants: undefined }, 'variants'],
    ['tables not a list', { ...good, tables: 'x' }, 'tables'],
    ['receipt not an object', { ...good, receipt: 5 }, 'receipt'],
  ])('%s', (_name, answer, problem) => {
    expect(catalog_problem(answer)).toBe(problem);
  });
});
