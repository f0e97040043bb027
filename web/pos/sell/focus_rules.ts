// Where the keyboard goes on the sell screen: a scanner types into whatever has the focus, so
// the search box must have it whenever nobody is typing somewhere else.

const TEXT_INPUT_TYPES = new Set(['', 'text', 'search', 'tel', 'number', 'password', 'email', 'url']);

/** A field that takes typed text (the search box, a note, the discount, customer details). */
export function is_text_field(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLTextAreaElement) return !el.disabled && !el.readOnly;
  if (el instanceof HTMLInputElement) {
    return (
      !el.disabled && !el.readOnly && TEXT_INPUT_TYPES.has((el.getAttribute('type') ?? '').toLowerCase())
    );
  }
  return el instanceof HTMLElement && el.isContentEditable === true;
}

export interface TypedKey {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  isComposing?: boolean;
}

/**
 * A key pressed while `active` has the focus goes to the search box instead: a character (a
 * scanner's digit, a letter of a name) typed while no text field has the focus and no dialog is
 * open. Shortcuts, Tab, Enter and Space on a focused button keep their own meaning.
 */
export function key_goes_to_search(e: TypedKey, active: Element | null, dialog_open: boolean): boolean {
  if (dialog_open || e.isComposing) return false;
  if (e.ctrlKey || e.altKey || e.metaKey) return false;
  if ([...e.key].length !== 1) return false;
  if (is_text_field(active)) return false;
  // Space presses a focused button or toggles a focused control: leave it to them.
  if (e.key === ' ' && active instanceof HTMLElement && active !== document.body) return false;
  return true;
}
