import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import {
  column_width,
  grid_columns,
  grid_height,
  key_target,
  scroll_to_show,
  tile_place,
  visible_range,
} from './tile_grid';

// How many tiles the first frame draws before the grid has been measured.
const FIRST_TILES = 40;

type Layout =
  | { kind: 'pending' }
  // No layout to read (a page without one): every tile is drawn in the page's flow.
  | { kind: 'flow' }
  | { kind: 'virtual'; width: number; height: number; row: number };

/**
 * A scrolling grid that draws only the tiles in and near its viewport, at their places in the
 * whole grid, so a keystroke redraws a few dozen tiles whatever the list holds. The focused tile
 * stays drawn while it is scrolled away; Tab, the arrows, Home and End walk every tile, scrolling
 * it into view first.
 */
export function TileGrid<T>({
  items,
  render_item,
  empty,
}: {
  items: readonly T[];
  render_item: (item: T) => ReactNode;
  empty?: ReactNode;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const [layout, set_layout] = useState<Layout>({ kind: 'pending' });
  const [scroll_top, set_scroll_top] = useState(0);
  const [focused, set_focused] = useState<number | null>(null);
  const focus_next = useRef<number | null>(null);

  const measure = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    const tile = el.querySelector<HTMLElement>('[data-index] > *');
    const row = tile?.getBoundingClientRect().height ?? 0;
    const width = el.clientWidth;
    const height = el.clientHeight;
    set_layout((old) => {
      if (!(width > 0) || !(height > 0) || !(row > 0)) {
        // Nothing laid out: without a tile to measure the grid may simply be empty for now.
        if (!tile) return old;
        return old.kind === 'flow' ? old : { kind: 'flow' };
      }
      if (old.kind === 'virtual' && old.width === width && old.height === height && old.row === row)
        return old;
      return { kind: 'virtual', width, height, row };
    });
  }, []);

  // Measured before the first paint, and again whenever the grid's box changes size.
  useLayoutEffect(measure, [measure, items.length > 0]);
  useEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => measure());
    ro.observe(el);
    return () => ro.disconnect();
  }, [measure]);

  const columns = layout.kind === 'virtual' ? grid_columns(layout.width) : 1;
  const count = items.length;
  let indices: number[];
  if (layout.kind === 'virtual') {
    const { first, end } = visible_range(count, columns, layout.row, {
      scroll_top,
      height: layout.height,
    });
    indices = [];
    for (let i = first; i < end; i++) indices.push(i);
    if (focused !== null && focused < count && (focused < first || focused >= end)) indices.push(focused);
  } else {
    const end = layout.kind === 'flow' ? count : Math.min(count, FIRST_TILES);
    indices = Array.from({ length: end }, (_, i) => i);
  }

  // A tile moved to by the keyboard gets the focus once it is drawn.
  useEffect(() => {
    const to = focus_next.current;
    if (to === null) return;
    const el = scroller.current?.querySelector<HTMLElement>(`[data-index="${to}"] > *`);
    if (el) {
      focus_next.current = null;
      el.focus();
    }
  });

  function on_scroll() {
    const el = scroller.current;
    if (el) set_scroll_top(el.scrollTop);
  }

  function index_of(target: EventTarget | null): number | null {
    const slot = (target as HTMLElement | null)?.closest?.('[data-index]');
    return slot ? Number(slot.getAttribute('data-index')) : null;
  }

  function on_key(e: React.KeyboardEvent) {
    if (layout.kind !== 'virtual' || e.altKey || e.ctrlKey || e.metaKey) return;
    const from = index_of(e.target);
    const el = scroller.current;
    if (from === null || !el) return;
    const rtl = getComputedStyle(el).direction === 'rtl';
    const to = key_target(e.key, e.shiftKey, from, columns, count, rtl);
    if (to === null) return;
    e.preventDefault();
    const top = scroll_to_show(to, columns, layout.row, { scroll_top: el.scrollTop, height: layout.height });
    el.scrollTop = top;
    focus_next.current = to;
    set_focused(to);
    set_scroll_top(top);
  }

  const col_width = layout.kind === 'virtual' ? column_width(layout.width, columns) : 0;
  return (
    <div
      className="tiles"
      ref={scroller}
      onScroll={on_scroll}
      onKeyDown={on_key}
      onFocus={(e) => set_focused(index_of(e.target))}
      onBlur={() => set_focused(null)}
    >
      {count === 0 && empty}
      {layout.kind === 'virtual' ? (
        <div className="tiles-space" style={{ height: grid_height(count, columns, layout.row) }}>
          {indices.map((i) => {
            const at = tile_place(i, columns, layout.row, col_width);
            return (
              // Keyed by place: a keystroke that changes the list rewrites the drawn tiles' texts in
              // place instead of building new elements.
              <div
                key={i}
                className="tile-slot"
                data-index={i}
                style={{ top: at.top, insetInlineStart: at.start, width: col_width }}
              >
                {render_item(items[i])}
              </div>
            );
          })}
        </div>
      ) : (
        <div className="tiles-flow">
          {indices.map((i) => (
            <div key={i} className="tile-slot" data-index={i}>
              {render_item(items[i])}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
