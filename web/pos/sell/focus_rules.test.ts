import { is_text_field, key_goes_to_search } from './focus_rules';

function el(html: string): Element {
  const box = document.createElement('div');
  box.innerHTML = html;
  document.body.appendChild(box);
  return box.firstElementChild!;
}

const key = (k: string, mods: Partial<{ ctrlKey: boolean; altKey: boolean; metaKey: boolean }> = {}) => ({
  key: k,
  ctrlKey: false,
  altKey: false,
  metaKey: false,
  ...mods,
});

afterEach(() => (document.body.innerHTML = ''));

describe('is_text_field', () => {
  it.each([
    ['<input type="search">', true],
    ['<input>', true],
    ['<input type="tel">', true],
    ['<input type="password">', true],
    ['<textarea></textarea>', true],
    ['<div contenteditable="true"></div>', true],
    ['<input disabled>', false],
    ['<input readonly>', false],
    ['<input type="checkbox">', false],
    ['<button>x</button>', false],
    ['<div></div>', false],
  ])('%s → %s', (html, want) => {
    const e = el(html);
    // jsdom does not compute isContentEditable
    if (e.getAttribute('contenteditable')) Object.defineProperty(e, 'isContentEditable', { value: true });
    expect(is_text_field(e)).toBe(want);
  });
});

describe('key_goes_to_search', () => {
  it.each([
    ['a digit on a focused tile', '<button>tile</button>', key('6'), false, true],
    ['an Arabic letter on the page body', null, key('ش'), false, true],
    ['a digit in the note field', '<input aria-label="note">', key('6'), false, false],
    ['Enter on a focused button', '<button>+</button>', key('Enter'), false, false],
    ['Tab', null, key('Tab'), false, false],
    ['Ctrl+P', null, key('p', { ctrlKey: true }), false, false],
    ['Space on a focused button', '<button>x</button>', key(' '), false, false],
    ['Space on the page body', null, key(' '), false, true],
    ['a digit while a dialog is open', '<button>cash</button>', key('6'), true, false],
  ])('%s', (_what, html, e, dialog, want) => {
    const active = html ? el(html) : document.body;
    expect(key_goes_to_search(e, active, dialog)).toBe(want);
  });
});
