import { Fragment, useState } from 'react';
import { use_text } from '../../shared/lang_context';
import { Modal } from '../../shared/modal';
import type { KitchenTicket } from '../records';
import { item_parts, item_separator, ticket_label } from './ticket_rules';
import { use_ticket_poll } from './use_ticket_poll';
import './kitchen.css';

export const READY_POLL_MS = 15_000;

const is_ready = (t: KitchenTicket) => t.status === 'ready';

/** The sell header's count of ready tickets and its dialog, where they are marked served. */
export function ReadyButton() {
  const text = use_text();
  const { pick_text, format_number } = text;
  const { view, move } = use_ticket_poll({
    every_ms: READY_POLL_MS,
    keep: is_ready,
    offline_view: false,
    hold_failed_moves: false,
  });
  const [open, set_open] = useState(false);
  const count = view.shown.length;
  return (
    <>
      <button
        type="button"
        className={count > 0 ? 'ready-btn on' : 'ready-btn ghost'}
        aria-label={pick_text(`جاهز للتسليم: ${count}`, `Ready to serve: ${count}`)}
        onClick={() => set_open(true)}
      >
        🔔 {pick_text('جاهز', 'Ready')}: {format_number(count)}
      </button>
      {open && (
        <Modal title={pick_text('جاهز للتسليم', 'Ready to serve')} onClose={() => set_open(false)}>
          {count === 0 ? (
            <p className="muted">{pick_text('مفيش طلبات جاهزة دلوقتي.', 'Nothing is ready right now.')}</p>
          ) : (
            <ul className="ready-list">
              {view.shown.map((t) => (
                <li key={t.id}>
                  <span className="ready-what">
                    <b dir="auto">{ticket_label(t, pick_text)}</b>
                    <br />
                    <span className="muted">
                      {/* each item isolated, so an Arabic name keeps its quantity on an English line */}
                      {item_parts(t.items, text).map((part, i) => (
                        <Fragment key={i}>
                          {i > 0 && item_separator(text.lang)}
                          <bdi>{part}</bdi>
                        </Fragment>
                      ))}
                    </span>
                  </span>
                  <button type="button" className="sm primary" onClick={() => void move(t.id, 'served')}>
                    {pick_text('اتسلّم', 'Served')}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </Modal>
      )}
    </>
  );
}
