// Digits as a cashier types or scans them. Arabic keyboards give Arabic-Indic digits
// (U+0660-U+0669), Persian layouts Eastern Arabic ones (U+06F0-U+06F9); codes, PINs and numbers
// read both as the Latin digits of the same value. Texts stored as typed keep their own digits.

const NON_LATIN_DIGIT = /[\u0660-\u0669\u06f0-\u06f9]/g;

/** The text with every Arabic-Indic or Persian digit replaced by its Latin digit. */
export function latin_digits(text: string): string {
  // Both blocks start at a code point ending in 0, so the low four bits are the digit's value.
  return text.replace(NON_LATIN_DIGIT, (d) => String(d.charCodeAt(0) & 0x0f));
}

/** Only the digits of the text, as Latin 0-9 (a PIN, or a mobile counted by its digits). */
export function digits_only(text: string): string {
  return latin_digits(text).replace(/[^0-9]/g, '');
}
