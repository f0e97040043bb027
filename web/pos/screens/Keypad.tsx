import { pick_text } from '../../shared/i18n';

const KEYS = ['1', '2', '3', '4', '5', '6', '7', '8', '9', '⌫', '0', '⏎'] as const;

function key_name(key: string): string {
  if (key === '⌫') return pick_text('مسح', 'Delete');
  if (key === '⏎') return pick_text('دخول', 'Enter');
  return key;
}

/** The digit pad of the PIN entry; laid out left to right in both languages. */
export function Keypad({ onKey, disabled = false }: { onKey: (key: string) => void; disabled?: boolean }) {
  return (
    <div className="keypad" dir="ltr">
      {KEYS.map((k) => (
        <button key={k} type="button" aria-label={key_name(k)} disabled={disabled} onClick={() => onKey(k)}>
          {k}
        </button>
      ))}
    </div>
  );
}
