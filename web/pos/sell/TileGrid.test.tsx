import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { apply_lang } from '../../shared/i18n';
import { use_database } from '../../shared/data/store';
import { SellScreen, type SellScreenProps } from './SellScreen';
import { CASHIER, SHIFT, small_catalog } from './fixture';

vi.mock('../print', () => ({ print_receipt: () => {} }));

// A laid-out page: the grid's box is 560 x 300 (4 columns), every tile 140 high (rows of 150).
const BOX = { width: 560, height: 300, tile: 140 };
let scroll_top = 0;

beforeEach(() => {
  apply_lang('en');
  use_database(new IDBFactory());
  scroll_top = 0;
  const in_grid = (el: Element) => el.classList.contains('tiles');
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (this: HTMLElement) {
    return in_grid(this) ? BOX.width : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return in_grid(this) ? BOX.height : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'scrollTop', 'get').mockImplementation(function (this: HTMLElement) {
    return in_grid(this) ? scroll_top : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'scrollTop', 'set').mockImplementation(function (
    this: HTMLElement,
    v: number,
  ) {
    if (in_grid(this)) scroll_top = v;
  });
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const h = this.classList.contains('tile') ? BOX.tile : 0;
    return {
      x: 0,
      y: 0,
      top: 0,
      left: 0,
      right: 0,
      bottom: h,
      width: 0,
      height: h,
      toJSON: () => ({}),
    } as DOMRect;
  });
});
afterEach(() => vi.restoreAllMocks());

// 301 products in catalogue order; the last one is cut.
function many_products(): SellScreenProps['cat'] {
  const cat = small_catalog();
  cat.products = Array.from({ length: 301 }, (_, i) => ({
    id: 'x' + i,
    name_ar: 'صنف ' + i,
    price: 1,
    barcode: 'B' + i,
  }));
  return cat;
}

function setup() {
  const props: SellScreenProps = {
    cat: many_products(),
    staff: CASHIER,
    shift: SHIFT,
    online: true,
    pending: 0,
    toast: null,
    flash: vi.fn(),
    sync: vi.fn(),
    onLogout: vi.fn(),
    onShiftClosed: vi.fn(),
  };
  render(<SellScreen {...props} />);
  return { user: userEvent.setup() };
}

const grid = () => document.querySelector('.tiles') as HTMLElement;
const drawn = () =>
  [...document.querySelectorAll('.tiles [data-index]')].map((e) => ({
    index: Number(e.getAttribute('data-index')),
    name: e.querySelector('.tile-name')?.textContent,
  }));
const line_names = () => [...document.querySelectorAll('.line-name')].map((e) => e.textContent);

async function scroll_to(top: number) {
  await act(async () => {
    scroll_top = top;
    fireEvent.scroll(grid());
  });
}

describe('the tile grid', () => {
  it('draws only the rows in view, in catalogue order, over the height of all 300', async () => {
    setup();
    await waitFor(() => expect(document.querySelector('.tiles-space')).not.toBeNull());
    const space = document.querySelector('.tiles-space') as HTMLElement;
    expect(space.style.height).toBe(`${75 * 140 + 74 * 10}px`);
    expect(drawn().map((t) => t.index)).toEqual([...Array(16).keys()]);
    expect(drawn().map((t) => t.name)).toEqual([...Array(16).keys()].map((i) => 'صنف ' + i));
    // the bottom: the 300th is the last, the 301st is never drawn
    await scroll_to(75 * 140 + 74 * 10 - 300); // as far as it scrolls
    expect(drawn().at(-1)).toEqual({ index: 299, name: 'صنف 299' });
    expect(screen.queryByText('صنف 300')).toBeNull();
    // each drawn tile at its place in the whole grid
    const slot = document.querySelector('[data-index="299"]') as HTMLElement;
    expect(slot.style.top).toBe(`${74 * 150}px`);
  });

  it.each([0, 157, 299])('taps tile %d once it is scrolled into view', async (i) => {
    const { user } = setup();
    await waitFor(() => expect(document.querySelector('.tiles-space')).not.toBeNull());
    await scroll_to(Math.floor(i / 4) * 150);
    await user.click(screen.getByRole('button', { name: `صنف ${i} · 1 EGP` }));
    expect(line_names()).toEqual([`صنف ${i}`]);
  });

  it('adds a scanned product that is not drawn (Enter on its barcode)', async () => {
    const { user } = setup();
    await waitFor(() => expect(document.querySelector('.tiles-space')).not.toBeNull());
    await user.type(screen.getByRole('searchbox', { name: 'Search or barcode' }), 'B250{Enter}');
    expect(line_names()).toEqual(['صنف 250']);
  });

  it('walks every tile by keyboard, scrolling each into view', async () => {
    const { user } = setup();
    await waitFor(() => expect(document.querySelector('.tiles-space')).not.toBeNull());
    const tile = (i: number) => screen.getByRole('button', { name: `صنف ${i} · 1 EGP` });
    tile(0).focus();
    await user.keyboard('{End}');
    await waitFor(() => expect(tile(299)).toHaveFocus());
    expect(scroll_top).toBe(74 * 150 + 140 - 300);
    await user.keyboard('{Home}');
    await waitFor(() => expect(tile(0)).toHaveFocus());
    expect(scroll_top).toBe(0);
    // Tab goes through the tiles in order, past the drawn ones
    for (let i = 1; i <= 25; i++) await user.keyboard('{Tab}');
    await waitFor(() => expect(tile(25)).toHaveFocus());
    await user.keyboard('{ArrowDown}');
    await waitFor(() => expect(tile(29)).toHaveFocus());
    await user.keyboard('{Enter}');
    expect(line_names()).toEqual(['صنف 29']);
  });

  it('keeps the focused tile while it is scrolled away', async () => {
    setup();
    await waitFor(() => expect(document.querySelector('.tiles-space')).not.toBeNull());
    screen.getByRole('button', { name: 'صنف 2 · 1 EGP' }).focus();
    await scroll_to(6000);
    expect(screen.getByRole('button', { name: 'صنف 2 · 1 EGP' })).toHaveFocus();
    expect(drawn().some((t) => t.index === 160)).toBe(true);
  });
});
