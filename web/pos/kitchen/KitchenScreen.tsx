import { memo, useCallback, useEffect, useRef, useState } from 'react';
import type { Catalog, KitchenTicket } from '../records';
import { use_text } from '../../shared/lang_context';
import { DISPLAY_COLUMNS, is_late, next_status, ticket_age, ticket_label } from './ticket_rules';
import { use_ticket_poll } from './use_ticket_poll';
import './kitchen.css';

export const DISPLAY_POLL_MS = 5_000;
export const DISPLAY_CLOCK_MS = 30_000;

const COLUMN_TEXTS = {
  new: { title: ['جديد', 'New'], action: ['ابدأ التحضير', 'Start'] },
  preparing: { title: ['بيتحضّر', 'Preparing'], action: ['جاهز', 'Ready'] },
  ready: { title: ['جاهز', 'Ready'], action: ['اتسلّم', 'Served'] },
} as const;

/** The kitchen display: every ticket of the tenant in three columns, moved on from here. */
export function KitchenScreen({ cat, onHome }: { cat: Catalog; onHome: () => void }) {
  const { pick_text, format_number } = use_text();
  const { view, move } = use_ticket_poll({
    every_ms: DISPLAY_POLL_MS,
    offline_view: true,
    hold_failed_moves: true,
  });
  // A stable handler for the memoised cards, always calling the latest move.
  const move_ref = useRef(move);
  useEffect(() => {
    move_ref.current = move;
  });
  const on_move = useCallback((t: KitchenTicket) => void move_ref.current(t.id, next_status(t.status)), []);
  const [clock, set_clock] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => set_clock(Date.now()), DISPLAY_CLOCK_MS);
    return () => clearInterval(timer);
  }, []);

  return (
    <div className="kitchen">
      <header className="kitchen-head">
        <b dir="auto">{cat.tenant?.name}</b>
        <span>{pick_text('شاشة المطبخ', 'Kitchen screen')}</span>
        <span className={view.offline ? 'pill warn' : 'pill ok'} role="status">
          {view.offline ? pick_text('من غير نت', 'Offline') : pick_text('متصل', 'Online')}
        </span>
        <span className="kitchen-gap" />
        <button type="button" className="ghost" onClick={onHome}>
          {pick_text('الرئيسية', 'Home')}
        </button>
      </header>
      <div className="kitchen-columns">
        {DISPLAY_COLUMNS.map((status) => {
          const texts = COLUMN_TEXTS[status];
          const tickets = view.shown.filter((t) => t.status === status);
          const title = pick_text(texts.title[0], texts.title[1]);
          return (
            <section key={status} className="kitchen-col" aria-label={title} data-status={status}>
              <h2>
                {title} <span className="muted">({format_number(tickets.length)})</span>
              </h2>
              {tickets.map((t) => (
                <TicketCard
                  key={t.id}
                  ticket={t}
                  clock={clock}
                  action={pick_text(texts.action[0], texts.action[1])}
                  onMove={on_move}
                />
              ))}
            </section>
          );
        })}
      </div>
    </div>
  );
}

// Memoised: an answer with one changed ticket redraws that card only.
const TicketCard = memo(function TicketCard(props: {
  ticket: KitchenTicket;
  clock: number;
  action: string;
  onMove: (ticket: KitchenTicket) => void;
}) {
  const { ticket, clock, action, onMove } = props;
  const { pick_text, format_number } = use_text();
  const age = ticket_age(ticket.created_at, clock);
  const late = is_late(ticket, age);
  return (
    <article className={late ? 'ticket late' : 'ticket'} data-late={late || undefined} data-id={ticket.id}>
      <div className="ticket-head">
        <b dir="auto">{ticket_label(ticket, pick_text)}</b>
        <span className="ticket-age">
          {format_number(age)} {pick_text('د', 'min')}
        </span>
      </div>
      <ul className="ticket-items">
        {(ticket.items ?? []).map((item, i) => (
          <li key={item.key ?? i}>
            <b>{format_number(item.qty)}×</b> <span dir="auto">{item.name}</span>
            {item.note && (
              <div className="ticket-note" dir="auto">
                ⚠ {item.note}
              </div>
            )}
          </li>
        ))}
      </ul>
      {ticket.note && (
        <p className="ticket-note" dir="auto">
          {ticket.note}
        </p>
      )}
      <button type="button" className="primary" onClick={() => onMove(ticket)}>
        {action}
      </button>
    </article>
  );
});
