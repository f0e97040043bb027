import {
  PIN_MAX_WAIT_MS,
  read_attempts,
  record_failure,
  record_success,
  wait_after,
  wait_left,
  type PinAttempts,
} from './pin_guard';

describe('wait_after', () => {
  it.each([
    [1, 0],
    [4, 0],
    [5, 30_000],
    [6, 60_000],
    [7, 120_000],
    [10, 960_000],
    [12, PIN_MAX_WAIT_MS],
    [400, PIN_MAX_WAIT_MS],
  ])('%i wrong PINs in a row → %i ms', (fails, ms) => {
    expect(wait_after(fails)).toBe(ms);
  });
});

describe('one person’s wrong PINs', () => {
  it('the fifth wrong PIN starts a wait of 30 s; a right PIN clears the count', () => {
    let a: PinAttempts = {};
    for (let i = 0; i < 4; i++) a = record_failure(a, 'mona', 1000);
    expect(wait_left(a, 'mona', 1000)).toBe(0);
    a = record_failure(a, 'mona', 1000);
    expect(wait_left(a, 'mona', 1000)).toBe(30_000);
    expect(wait_left(a, 'mona', 31_000)).toBe(0);
    // another person is not held
    expect(wait_left(a, 'karim', 1000)).toBe(0);
    a = record_failure(a, 'mona', 31_000);
    expect(wait_left(a, 'mona', 31_000)).toBe(60_000);
    a = record_success(a, 'mona');
    expect(a).toEqual({});
    expect(wait_left(record_failure(a, 'mona', 0), 'mona', 0)).toBe(0);
  });

  it('a clock set back never makes the wait longer than the count gives', () => {
    const a = { mona: { fails: 5, until: 10_000_000 } };
    expect(wait_left(a, 'mona', 0)).toBe(30_000);
  });

  it.each([
    [undefined, {}],
    ['x', {}],
    [
      { a: { fails: 2, until: 0 }, b: { fails: 'x' }, c: null, d: { fails: 0, until: 0 } },
      { a: { fails: 2, until: 0 } },
    ],
  ])('reads a stored value %j', (stored, want) => {
    expect(read_attempts(stored)).toEqual(want);
  });
});
