import { use_text, type LangText } from '../../shared/lang_context';

const KEYS = ['1', '2', '3', '4', '5', '6', '7', '8', '9', '⌫', '0', '⏎'] as const;

function key_name(key: string, { pick_text }: LangText): string {
  if (key === '⌫') return pick_text('مسح', 'Delete');
  if (key === '⏎') return pick_text('دخول', 'Enter');
  return key;
}

/** The digit pad of the PIN entry; laid out left to right in both languages. */
export function Keypad({ onKey, disabled = false }: { onKey: (key: string) => void; disabled?: boolean }) {
  const text = use_text();
  return (
    <div className="keypad" dir="ltr">
      {KEYS.map((k) => (
        <button
          key={k}
          type="button"
          aria-label={key_name(k, text)}
          disabled={disabled}
          onClick={() => onKey(k)}
        >
          {k}
        </button>
      ))}
    </div>
  );
}
