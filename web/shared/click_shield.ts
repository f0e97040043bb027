// One action per double click. When a dialog opens or closes, or the screen changes, under the
// pointer, the second click of a double click would land on whatever is now there (a product tile
// behind a closed payment dialog, the overlay of a dialog that just opened). For a short while
// after such a change, the second (and any further) click of a multi-click goes to nobody.

/** Longer than the desktop's double-click time (GTK's default is 400 ms). */
export const CLICK_SHIELD_MS = 600;

/** The pure rule: is a pointer event with this click count blocked at `now`? */
export function shield_blocks(raised_at: number | null, now: number, click_count: number): boolean {
  if (raised_at === null || click_count < 2) return false;
  return now >= raised_at && now - raised_at <= CLICK_SHIELD_MS;
}

let raised_at: number | null = null;
let installed = false;

const BLOCKED = ['mousedown', 'mouseup', 'click', 'dblclick', 'pointerdown', 'pointerup'] as const;

function on_pointer(e: Event) {
  const count = (e as MouseEvent).detail;
  if (!shield_blocks(raised_at, performance.now(), typeof count === 'number' ? count : 0)) return;
  // Before any handler of the page (capture on the window): no focus change, no click, no toggle.
  e.preventDefault();
  e.stopImmediatePropagation();
}

function install() {
  if (installed || typeof window === 'undefined') return;
  installed = true;
  for (const type of BLOCKED) window.addEventListener(type, on_pointer, { capture: true });
}

/** Something changed under the pointer: the next moments' double clicks act no further. */
export function raise_click_shield(): void {
  install();
  raised_at = performance.now();
}

/** For tests: forget the last change. */
export function lower_click_shield(): void {
  raised_at = null;
}
