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
let installed = false;

const BLOCKED = ['mousedown', 'mouseup', 'click', 'dblclick', 'pointerdown', 'pointerup'] as const;

function on_pointer(e: Event) {
  const raw = (e as MouseEvent).detail;
  const count = typeof raw === 'number' ? raw : 0;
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
}
