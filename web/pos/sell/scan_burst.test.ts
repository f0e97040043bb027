import { burst_key, NO_BURST, SCAN_MAX_GAP_MS, type BurstState, type BurstStep } from './scan_burst';

/** Types `keys` ("Enter" for Enter) `gap` ms apart into a field that holds `start`. */
function type_into(start: string, keys: string[], gaps: number[]): { steps: BurstStep[]; value: string } {
  let state: BurstState = NO_BURST;
  let value = start;
  let at = 1000;
  const steps: BurstStep[] = [];
  keys.forEach((key, i) => {
    at += gaps[i] ?? gaps[gaps.length - 1];
    const step = burst_key(state, key, at, value);
    steps.push(step);
    state = step.state;
    if (step.kind === 'scan') value = step.before;
    else if ([...key].length === 1) value += key;
  });
  return { steps, value };
}

const chars = (t: string) => [...t];
const COLA = '6221234500042';

describe('a scanner burst in a text field', () => {
  it.each([
    // what, start text, keys, gaps between keys (ms; the last one repeats), scanned code or null
    ['a scanner: 13 digits 8 ms apart, then Enter', 'ice', [...chars(COLA), 'Enter'], [400, 8], COLA],
    ['a scanner without Enter: not a scan (yet)', 'ice', chars(COLA), [400, 8], null],
    ['a person typing digits then Enter', '', [...chars('6221'), 'Enter'], [180, 140], null],
    ['a fast person: 90 ms apart', '', [...chars('12345'), 'Enter'], [90], null],
    ['a person typing a word then Enter', '', [...chars('ice'), 'Enter'], [150], null],
    ['a quick double key is too short for a code', 'no', [...chars('ab'), 'Enter'], [200, 10], null],
    ['a person pausing just before Enter', '', [...chars(COLA), 'Enter'], [...Array(13).fill(10), 300], null],
    [
      'a burst spread over more than a second',
      '',
      [...chars('1234567890123456789012345'), 'Enter'],
      [SCAN_MAX_GAP_MS],
      null,
    ],
    ['a scanner right after a person typed', 'ic', ['e', ...chars(COLA), 'Enter'], [150, 400, 8], COLA],
  ] as const)('%s', (_what, start, keys, gaps, code) => {
    const { steps, value } = type_into(start, [...keys], [...gaps]);
    const last = steps[steps.length - 1];
    if (code === null) {
      expect(last.kind).toBe('type');
    } else {
      expect(last).toMatchObject({ kind: 'scan', code });
      // the field keeps what it had before the burst, not the code
      expect(value).toBe(start === 'ic' ? 'ice' : start);
    }
  });

  it('another key (an arrow, Backspace) ends a burst', () => {
    const { steps } = type_into('', [...chars('1234'), 'Backspace', ...chars('5678'), 'Enter'], [500, 8]);
    expect(steps[steps.length - 1]).toMatchObject({ kind: 'scan', code: '5678' });
  });
});
