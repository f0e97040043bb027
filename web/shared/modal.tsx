import { useEffect, useId, useLayoutEffect, useRef, type ReactNode } from 'react';
import { use_text } from './lang_context';
import { raise_click_shield } from './click_shield';

export interface ModalProps {
  title: string;
  onClose: () => void;
  children?: ReactNode;
  /** A wide dialog (a floor of tables). */
  wide?: boolean;
}

const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), textarea:not([disabled]), select:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

function focusables(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)];
}

function keep_focus_inside(box: HTMLElement, e: KeyboardEvent) {
  const items = focusables(box);
  const active = document.activeElement;
  const first = items[0];
  const last = items[items.length - 1];
  if (!first || !last) {
    e.preventDefault();
    box.focus();
  } else if (!box.contains(active)) {
    e.preventDefault();
    first.focus();
  } else if (e.shiftKey && (active === first || active === box)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && active === last) {
    e.preventDefault();
    first.focus();
  }
}

/** The dialog frame of the point-of-sale dialogs: Escape, a click outside and "✕" all close it. */
export function Modal({ title, onClose, children, wide = false }: ModalProps) {
  const { pick_text } = use_text();
  const title_id = useId();
  // The latest on-close, so the window listener is added once however often the caller redraws.
  const close_ref = useRef(onClose);
  useEffect(() => {
    close_ref.current = onClose;
  });

  // Keyboard focus stays inside the dialog, so Tab cannot reach the cart behind a payment.
  const box_ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const box = box_ref.current;
    if (box && !box.contains(document.activeElement)) box.focus();
  }, []);

  // Opening and closing change what is under the pointer: a double click acts once. In the commit
  // that adds or removes the dialog, so no click is read in between.
  useLayoutEffect(() => {
    raise_click_shield();
    return () => raise_click_shield();
  }, []);

  // A click closes from the overlay only when it also began there: not the rest of a click that
  // began before the dialog opened, nor a drag that began inside the box.
  const down_on_overlay = useRef(false);

  useEffect(() => {
    function on_key(e: KeyboardEvent) {
      if (e.key === 'Escape') close_ref.current();
      else if (e.key === 'Tab' && box_ref.current) keep_focus_inside(box_ref.current, e);
    }
    window.addEventListener('keydown', on_key);
    return () => window.removeEventListener('keydown', on_key);
  }, []);

  return (
    <div
      className="overlay"
      onMouseDown={(e) => {
        down_on_overlay.current = e.target === e.currentTarget;
      }}
      onClick={(e) => {
        const began_here = down_on_overlay.current;
        down_on_overlay.current = false;
        if (began_here && e.target === e.currentTarget) onClose();
      }}
    >
      <div
        ref={box_ref}
        tabIndex={-1}
        className={wide ? 'modal card wide' : 'modal card'}
        role="dialog"
        aria-modal="true"
        aria-labelledby={title_id}
      >
        <div className="modal-head">
          <h2 id={title_id} dir="auto">
            {title}
          </h2>
          <button
            type="button"
            className="ghost sm modal-x"
            aria-label={pick_text('اقفل', 'Close')}
            onClick={onClose}
          >
            ✕
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}
