import {
  column_width,
  grid_columns,
  grid_height,
  key_target,
  scroll_to_show,
  tile_place,
  visible_range,
} from './tile_grid';

describe('grid_columns (as repeat(auto-fill, minmax(130px, 1fr)) with a 10 px gap)', () => {
  it.each([
    [0, 1],
    [129, 1],
    [130, 1],
    [269, 1],
    [270, 2],
    [560, 4],
    [1180, 8],
    [Number.NaN, 1],
  ])('%d px → %d', (width, columns) => expect(grid_columns(width)).toBe(columns));

  it('shares the width out with the gaps', () => {
    expect(column_width(560, 4)).toBe(132.5);
    expect(grid_height(300, 4, 140)).toBe(75 * 140 + 74 * 10);
    expect(grid_height(0, 4, 140)).toBe(0);
  });
});

describe('visible_range', () => {
  it.each([
    // count, columns, row, scroll_top, height → first, end (a row of overscan on each side)
    [300, 4, 140, 0, 300, 0, 16],
    [300, 4, 140, 1500, 300, 36, 56],
    [300, 4, 140, 1e9, 300, 300, 300],
    [300, 4, 140, 11240 - 300, 300, 284, 300],
    [3, 4, 140, 0, 300, 0, 3],
    [0, 4, 140, 0, 300, 0, 0],
    // nothing measured yet: every tile
    [300, 4, 0, 0, 300, 0, 300],
    [300, 4, 140, 0, 0, 0, 300],
  ])(
    '%d tiles, %d columns, rows of %d, at %d in %d → [%d, %d)',
    (count, columns, row, top, height, first, end) =>
      expect(visible_range(count, columns, row, { scroll_top: top, height })).toEqual({ first, end }),
  );
});

describe('tile_place and scroll_to_show', () => {
  it('places tiles row by row from the start side', () => {
    expect(tile_place(0, 4, 140, 132.5)).toEqual({ top: 0, start: 0 });
    expect(tile_place(5, 4, 140, 132.5)).toEqual({ top: 150, start: 142.5 });
    expect(tile_place(299, 4, 140, 132.5)).toEqual({ top: 74 * 150, start: 3 * 142.5 });
  });

  it.each([
    // index, scroll_top → new scroll_top (viewport 300 high, rows 140 + 10)
    [0, 0, 0],
    [4, 0, 0], // row 1 (150-290) is whole in view
    [8, 0, 140], // row 2 (300-440): scrolled just enough
    [0, 500, 0],
    [299, 0, 74 * 150 + 140 - 300],
  ])('tile %d seen from %d → %d', (index, top, want) =>
    expect(scroll_to_show(index, 4, 140, { scroll_top: top, height: 300 })).toBe(want),
  );
});

describe('key_target', () => {
  it.each([
    // key, shift, from, rtl → to (4 columns, 300 tiles)
    ['Tab', false, 0, false, 1],
    ['Tab', false, 298, false, 299],
    ['Tab', false, 299, false, null], // out of the grid, to the page's next control
    ['Tab', true, 0, false, null],
    ['Tab', true, 57, false, 56],
    ['ArrowRight', false, 10, false, 11],
    ['ArrowLeft', false, 10, false, 9],
    ['ArrowLeft', false, 10, true, 11], // right to left: the next tile is to the left
    ['ArrowRight', false, 10, true, 9],
    ['ArrowDown', false, 10, false, 14],
    ['ArrowDown', false, 298, false, 299],
    ['ArrowUp', false, 2, false, 0],
    ['Home', false, 120, false, 0],
    ['End', false, 3, false, 299],
    ['Enter', false, 3, false, null], // the tile's own: taps it
    ['a', false, 3, false, null],
  ])('%s (shift %s) from %d (rtl %s) → %s', (key, shift, from, rtl, to) =>
    expect(key_target(key, shift, from, 4, 300, rtl)).toBe(to),
  );
});
