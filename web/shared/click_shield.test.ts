import { CLICK_SHIELD_MS, lower_click_shield, raise_click_shield, shield_blocks } from './click_shield';

describe('shield_blocks', () => {
  it.each([
    ['nothing changed', null, 100, 2, false],
    ['a single click right after a change', 0, 10, 1, false],
    ['a synthetic click without a count', 0, 10, 0, false],
    ['the second click of a double click', 0, 120, 2, true],
    ['a triple click', 0, 300, 3, true],
    ['at the end of the window', 0, CLICK_SHIELD_MS, 2, true],
    ['after the window: a real double click on "+"', 0, CLICK_SHIELD_MS + 1, 2, false],
    ['a clock that went back', 500, 100, 2, false],
  ])('%s', (_what, raised, now, count, blocked) => {
    expect(shield_blocks(raised, now, count)).toBe(blocked);
  });
});

describe('the shield in the page', () => {
  afterEach(() => lower_click_shield());

  it('keeps the second click of a double click from every handler, and lets a single click through', () => {
    const button = document.createElement('button');
    const clicked = vi.fn();
    button.addEventListener('click', clicked);
    document.body.appendChild(button);
    raise_click_shield();
    const second = new MouseEvent('click', { bubbles: true, cancelable: true, detail: 2 });
    button.dispatchEvent(second);
    expect(clicked).not.toHaveBeenCalled();
    expect(second.defaultPrevented).toBe(true);
    button.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail: 1 }));
    expect(clicked).toHaveBeenCalledTimes(1);
    button.remove();
  });
});
