// One action per double click. When a dialog opens or closes, or the screen changes, under the
// pointer, the second click of a double click would land on whatever is now there (a product tile
// behind a closed payment dialog, the overlay of a dialog that just opened). The second (and any
// further) click of a multi-click goes to nobody when the multi-click began before the change, or
// for a short while after the change.
//
// The page may read the rest of a double click long after it happened: a screen that takes most
// of a second to draw (a busy machine, a first layout) holds the queued clicks until it is done.
// Times here are those of reading, so a click is judged by what came before it in that order
// rather than by its age alone.

/** Longer than the desktop's double-click time (GTK's default is 400 ms). */
export const CLICK_SHIELD_MS = 600;

/**
 * Presses farther apart than this on the screen (px, on either axis) are not one multi-click,
 * whatever the platform counted: the desktop counts by the place in the window, and a window
 * dragged between two presses (the assistant's bubble) keeps the pointer at the same place in it.
 * Wider than any desktop's double-click distance (GTK's is 5 px).
 */
export const MULTI_CLICK_SLOP_PX = 8;

export interface ScreenPoint {
  x: number;
  y: number;
}

/**
 * The pure rule for a press: how many of the clicks the platform counted before it belong to
 * another multi-click. `last`: where the previous press was read (null when none was); `skipped`:
 * that number so far. A press away from the previous one begins a multi-click of its own.
 */
export function skipped_clicks(
  last: ScreenPoint | null,
  at: ScreenPoint,
  click_count: number,
  skipped: number,
): number {
  if (click_count <= 1) return 0;
  const away =
    last !== null &&
    (Math.abs(at.x - last.x) > MULTI_CLICK_SLOP_PX || Math.abs(at.y - last.y) > MULTI_CLICK_SLOP_PX);
  return away ? click_count - 1 : Math.min(skipped, click_count - 1);
}

/**
 * The pure rule: is a pointer event with this click count, read at `now`, blocked? `raised_at`:
 * the last change under the pointer; `began_at`: when the first press of this multi-click was read
 * (null when it was not seen).
 */
export function shield_blocks(
  raised_at: number | null,
  now: number,
  click_count: number,
  began_at: number | null = null,
): boolean {
  if (raised_at === null || click_count < 2) return false;
  if (began_at !== null && began_at <= raised_at && raised_at <= now) return true;
  return now >= raised_at && now - raised_at <= CLICK_SHIELD_MS;
}

let raised_at: number | null = null;
let began_at: number | null = null;
let last_press: ScreenPoint | null = null;
let skipped = 0;
let installed = false;

const BLOCKED = ['mousedown', 'mouseup', 'click', 'dblclick', 'pointerdown', 'pointerup'] as const;

function on_pointer(e: Event) {
  const m = e as MouseEvent;
  const raw = typeof m.detail === 'number' ? m.detail : 0;
  if (e.type === 'pointerdown' || e.type === 'mousedown') {
    const at = { x: m.screenX, y: m.screenY };
    skipped = skipped_clicks(last_press, at, raw, skipped);
    last_press = at;
  }
  // the clicks of this press's own multi-click (the release and click carry the press's count)
  const count = raw > 0 ? raw - skipped : raw;
  const now = performance.now();
  // the first press of a click or of a multi-click
  if (e.type === 'mousedown' && count === 1) began_at = now;
  if (!shield_blocks(raised_at, now, count, began_at)) return;
  // Before any handler of the page (capture on the window): no focus change, no click, no toggle.
  e.preventDefault();
  e.stopImmediatePropagation();
}

function install() {
  if (installed || typeof window === 'undefined') return;
  installed = true;
  for (const type of BLOCKED) window.addEventListener(type, on_pointer, { capture: true });
}

/** Something changed under the pointer: the rest of a double click acts no further. */
export function raise_click_shield(): void {
  install();
  raised_at = performance.now();
}

/** For tests: forget the last change and the last press. */
export function lower_click_shield(): void {
  raised_at = null;
  began_at = null;
  last_press = null;
  skipped = 0;
}
