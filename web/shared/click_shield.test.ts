import {
  CLICK_SHIELD_MS,
  MULTI_CLICK_SLOP_PX,
  lower_click_shield,
  raise_click_shield,
  shield_blocks,
  skipped_clicks,
} from './click_shield';

describe('skipped_clicks', () => {
  const at = { x: 500, y: 400 };
  const off = (dx: number, dy: number) => ({ x: at.x + dx, y: at.y + dy });
  // [what, previous press, this press, platform count, skipped so far, skipped now]
  it.each([
    ['a single click', at, at, 1, 0, 0],
    ['a click after a multi-click that began elsewhere', off(300, 200), at, 1, 2, 0],
    ['the second click of a double click', at, off(2, -3), 2, 0, 0],
    ['at the edge of the slop', at, off(MULTI_CLICK_SLOP_PX, -MULTI_CLICK_SLOP_PX), 2, 0, 0],
    ['a press after the window was dragged under the pointer', at, off(-300, -200), 2, 0, 1],
    ['just past the slop on one axis', at, off(0, MULTI_CLICK_SLOP_PX + 1), 2, 0, 1],
    ['a third press away again', at, off(-150, 120), 3, 1, 2],
    ['a double click of its own after such a press', at, off(1, 1), 3, 1, 1],
    ['the first press not seen', null, at, 2, 0, 0],
    ['a count that restarted below what was skipped', at, at, 2, 4, 1],
  ])('%s', (_what, last, now_at, count, skipped, want) => {
    expect(skipped_clicks(last, now_at, count, skipped)).toBe(want);
  });
});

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

  // [what, raised at, read at, count, first press read at, blocked]
  it.each([
    ['the rest of a double click that began before the change, read 900 ms later', 10, 910, 2, 0, true],
    ['its third click, later still', 10, 1500, 3, 0, true],
    ['the first press itself', 10, 900, 1, 0, false],
    ['a double click that began after the change', 10, 900, 2, 700, false],
    ['a double click that began after the change, soon after it', 10, 300, 2, 200, true],
    ['a press that began at the change', 10, 900, 2, 10, true],
  ])('%s', (_what, raised, now, count, began, blocked) => {
    expect(shield_blocks(raised, now, count, began)).toBe(blocked);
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

  it('keeps the rest of a double click that began before the change, however late the page reads it', () => {
    let now = 1000;
    vi.spyOn(performance, 'now').mockImplementation(() => now);
    const button = document.createElement('button');
    const clicked = vi.fn();
    button.addEventListener('click', clicked);
    document.body.appendChild(button);
    raise_click_shield(); // the listeners are in from the start
    now = 5000;
    const press = (detail: number) => {
      for (const type of ['mousedown', 'mouseup', 'click'])
        button.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, detail }));
    };
    press(1); // "Start shift"
    now = 5010;
    raise_click_shield(); // the sell screen replaces it
    now = 5010 + CLICK_SHIELD_MS + 300; // a slow first draw held the second click until now
    press(2);
    expect(clicked).toHaveBeenCalledTimes(1);
    // a double click of its own, begun on the new screen, acts
    now += 2000;
    press(1);
    now += 90;
    press(2);
    expect(clicked).toHaveBeenCalledTimes(3);
    button.remove();
    vi.restoreAllMocks();
  });

  it('lets a press after the window was dragged under the pointer through, though the desktop counts it as a second click', () => {
    const button = document.createElement('button');
    const seen: string[] = [];
    for (const type of ['pointerdown', 'pointerup', 'click'])
      button.addEventListener(type, (e) => seen.push(`${type} ${(e as MouseEvent).detail}`));
    document.body.appendChild(button);
    raise_click_shield(); // a staff member picked just before
    const press = (type: string, detail: number, screenX: number, screenY: number) =>
      button.dispatchEvent(
        new MouseEvent(type, { bubbles: true, cancelable: true, detail, screenX, screenY }),
      );
    press('pointerdown', 1, 1864, 978); // the first drag: its press ends when the window moves
    press('pointerup', 1, 1857, 978);
    press('pointerdown', 2, 1571, 778); // the bubble is under the pointer there now
    press('pointerup', 2, 1571, 778);
    press('click', 2, 1571, 778);
    // a second click of its own there (the desktop's third) is still held back
    press('pointerdown', 3, 1572, 778);
    expect(seen).toEqual(['pointerdown 1', 'pointerup 1', 'pointerdown 2', 'pointerup 2', 'click 2']);
    button.remove();
  });
});
