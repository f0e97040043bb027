import { useEffect, useId, useRef, type ReactNode } from 'react';
import { pick_text } from './i18n';

export interface ModalProps {
  title: string;
  onClose: () => void;
  children?: ReactNode;
}

/** The dialog frame of the point-of-sale dialogs: Escape, a click outside and "✕" all close it. */
export function Modal({ title, onClose, children }: ModalProps) {
  const title_id = useId();
  // The latest on-close, so the window listener is added once however often the caller redraws.
  const close_ref = useRef(onClose);
  useEffect(() => {
    close_ref.current = onClose;
  });

  useEffect(() => {
    function on_key(e: KeyboardEvent) {
      if (e.key === 'Escape') close_ref.current();
    }
    window.addEventListener('keydown', on_key);
    return () => window.removeEventListener('keydown', on_key);
  }, []);

  return (
    <div
      className="overlay"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className="modal card" role="dialog" aria-modal="true" aria-labelledby={title_id}>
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
