// The geometry of the product grid, drawn only where it is seen: columns as CSS's
// repeat(auto-fill, minmax(MIN, 1fr)) makes them, the rows in and near the viewport, where a tile
// lies, how far to scroll to show one, and where the keyboard goes next. No DOM here.

export const TILE_MIN_WIDTH = 130;
export const TILE_GAP = 10;
/** Rows drawn above and below the viewport, so a fast scroll or wheel turn finds them ready. */
export const OVERSCAN_ROWS = 1;

/** Columns of at least `min` px with `gap` between them in `width` px (at least one). */
export function grid_columns(width: number, min = TILE_MIN_WIDTH, gap = TILE_GAP): number {
  if (!(width > 0)) return 1;
  return Math.max(1, Math.floor((width + gap) / (min + gap)));
}

/** The width of one column when `columns` share `width`. */
export function column_width(width: number, columns: number, gap = TILE_GAP): number {
  return Math.max(0, (width - gap * (columns - 1)) / columns);
}

/** The whole grid's height: `count` tiles in rows of `columns`, `row` px high, `gap` between. */
export function grid_height(count: number, columns: number, row: number, gap = TILE_GAP): number {
  const rows = Math.ceil(count / columns);
  return rows === 0 ? 0 : rows * row + (rows - 1) * gap;
}

export interface Viewport {
  scroll_top: number;
  height: number;
}

/**
 * The tiles [first, end) of the rows that meet the viewport, with OVERSCAN_ROWS more on each
 * side. Without a known row height or viewport (nothing laid out yet) every tile counts.
 */
export function visible_range(
  count: number,
  columns: number,
  row: number,
  view: Viewport,
  gap = TILE_GAP,
  overscan = OVERSCAN_ROWS,
): { first: number; end: number } {
  if (!(row > 0) || !(view.height > 0)) return { first: 0, end: count };
  const pitch = row + gap;
  const top_row = Math.max(0, Math.floor(Math.max(0, view.scroll_top) / pitch) - overscan);
  const bottom_row = Math.floor((Math.max(0, view.scroll_top) + view.height) / pitch) + overscan;
  return {
    first: Math.min(count, top_row * columns),
    end: Math.min(count, (bottom_row + 1) * columns),
  };
}

/** Where tile `index` lies: its top, and its offset from the start side (right in Arabic). */
export function tile_place(
  index: number,
  columns: number,
  row: number,
  col_width: number,
  gap = TILE_GAP,
): { top: number; start: number } {
  const r = Math.floor(index / columns);
  const c = index % columns;
  return { top: r * (row + gap), start: c * (col_width + gap) };
}

/** The scroll top that shows tile `index` whole, moving as little as possible. */
export function scroll_to_show(
  index: number,
  columns: number,
  row: number,
  view: Viewport,
  gap = TILE_GAP,
): number {
  const top = Math.floor(index / columns) * (row + gap);
  if (top < view.scroll_top) return top;
  if (top + row > view.scroll_top + view.height) return Math.max(0, top + row - view.height);
  return view.scroll_top;
}

/**
 * The tile a key moves to from `index`, or null when the key is not the grid's (or leads out of
 * it: Tab past the last tile, Shift+Tab before the first, go on to the page's next control).
 * Tab walks the tiles in order as it did when every tile was in the page; the arrows move by
 * screen direction (in right-to-left the next tile is to the left).
 */
export function key_target(
  key: string,
  shift: boolean,
  index: number,
  columns: number,
  count: number,
  rtl: boolean,
): number | null {
  const last = count - 1;
  const forward = rtl ? 'ArrowLeft' : 'ArrowRight';
  const back = rtl ? 'ArrowRight' : 'ArrowLeft';
  let to: number;
  switch (key) {
    case 'Tab':
      to = shift ? index - 1 : index + 1;
      break;
    case forward:
      to = index + 1;
      break;
    case back:
      to = index - 1;
      break;
    case 'ArrowDown':
      to = index + columns;
      break;
    case 'ArrowUp':
      to = index - columns;
      break;
    case 'Home':
      to = 0;
      break;
    case 'End':
      to = last;
      break;
    default:
      return null;
  }
  if (key === 'Tab') return to < 0 || to > last ? null : to;
  return Math.min(Math.max(to, 0), last);
}
