// The polls of the kitchen display and of the ready button, as state and pure steps. Polls overlap
// when the backend is slow, so each carries the number it was sent with: an outcome is applied only
// when its poll was sent after the last one applied, and a status move made here lays itself over
// every answer to a poll sent before the move reached the backend (such an answer may still hold
// the old status). A move is forgotten once an answer to a later poll has been applied.
import type { KitchenTicket } from '../records';
import { is_recent } from './ticket_rules';

export interface Move {
  id: string;
  status: string;
  /** Answers to polls numbered up to this one predate the move; Infinity while it is in flight. */
  before: number;
}

export interface PollState {
  /** The number of the last poll sent. */
  sent: number;
  /** The number of the last poll whose outcome was applied; 0 before any. */
  applied: number;
  /** What is shown. */
  shown: KitchenTicket[];
  offline: boolean;
  /** The ids of the last successful poll, null before one. */
  seen: ReadonlySet<string> | null;
  /** The last successful answer with the moves made since; null before one. */
  good: KitchenTicket[] | null;
  /** When the poll of `good` was sent (ms). */
  good_asked_at: number;
  moves: Move[];
}

export const FIRST_POLL_STATE: PollState = {
  sent: 0,
  applied: 0,
  shown: [],
  offline: false,
  seen: null,
  good: null,
  good_asked_at: 0,
  moves: [],
};

/** Numbers a new poll. */
export function start_poll(state: PollState): { state: PollState; poll: number } {
  const poll = state.sent + 1;
  return { state: { ...state, sent: poll }, poll };
}

/** The list with the moves laid over it: a move to "served" takes the ticket out. */
export function lay_moves(list: readonly KitchenTicket[], moves: readonly Move[]): KitchenTicket[] {
  if (moves.length === 0) return [...list];
  const by_id = new Map(moves.map((m) => [m.id, m.status]));
  const out: KitchenTicket[] = [];
  for (const ticket of list) {
    const status = by_id.get(ticket.id);
    if (status === undefined) out.push(ticket);
    else if (status !== 'served') out.push({ ...ticket, status });
  }
  return out;
}

/**
 * The answer's tickets, with each one equal to a ticket shown already replaced by that one, so a
 * drawn card whose ticket did not change is not drawn again. A ticket's lines never change once it
 * is made (each round is a ticket of its own), so its own fields decide.
 */
export function keep_unchanged(shown: readonly KitchenTicket[], list: KitchenTicket[]): KitchenTicket[] {
  if (shown.length === 0) return list;
  const before = new Map(shown.map((t) => [t.id, t]));
  return list.map((t) => {
    const old = before.get(t.id);
    return old && same_ticket(old, t) ? old : t;
  });
}

function same_ticket(a: KitchenTicket, b: KitchenTicket): boolean {
  return (
    a.status === b.status &&
    a.label === b.label &&
    a.note === b.note &&
    a.order_type === b.order_type &&
    a.created_at === b.created_at &&
    (a.items?.length ?? 0) === (b.items?.length ?? 0)
  );
}

/**
 * A successful answer. `keep` picks what is shown (the ready button keeps the ready tickets).
 * Null when the answer is older than the one applied. `beep` when an earlier successful poll
 * exists and the answer holds an id it did not.
 */
export function apply_answer(
  state: PollState,
  poll: number,
  asked_at: number,
  answer: readonly KitchenTicket[],
  keep: (t: KitchenTicket) => boolean = () => true,
): { state: PollState; beep: boolean } | null {
  if (poll <= state.applied) return null;
  const moves = state.moves.filter((m) => m.before >= poll);
  const list = keep_unchanged(
    state.shown,
    lay_moves(
      answer.filter((t) => t && typeof t.id === 'string'),
      moves,
    ).filter(keep),
  );
  const ids = new Set(list.map((t) => t.id));
  const beep = state.seen !== null && [...ids].some((id) => !state.seen!.has(id));
  return {
    state: {
      ...state,
      applied: poll,
      shown: list,
      offline: false,
      seen: ids,
      good: list,
      good_asked_at: asked_at,
      moves,
    },
    beep,
  };
}

/**
 * A failed poll of the display (the ready button keeps its list and ignores failures). Null when
 * a later poll was applied already. Before any successful poll the display shows this device's
 * unserved tickets of the last 12 hours; after one, that answer with the moves made since, plus
 * this device's tickets it could not hold yet: those made after it was asked for or still waiting
 * in the outbox (a ticket the backend had and no longer lists was served elsewhere).
 */
export function apply_failure(
  state: PollState,
  poll: number,
  local: readonly KitchenTicket[],
  queued_ids: ReadonlySet<string>,
  now: number,
): PollState | null {
  if (poll <= state.applied) return null;
  const own = local.filter((t) => t && t.status !== 'served' && is_recent(t, now));
  let shown: KitchenTicket[];
  if (state.good === null) {
    shown = lay_moves(own, state.moves);
  } else {
    const held = new Set(state.good.map((t) => t.id));
    const added = own.filter(
      (t) => !held.has(t.id) && (Date.parse(t.created_at) >= state.good_asked_at || queued_ids.has(t.id)),
    );
    shown = lay_moves([...state.good, ...added], state.moves);
  }
  return { ...state, applied: poll, offline: true, shown };
}

/** A move made here, shown at once; its guard stays open until `settle_move`. */
export function record_move(state: PollState, id: string, status: string): PollState {
  const moves = [...state.moves.filter((m) => m.id !== id), { id, status, before: Infinity }];
  const seen =
    status === 'served' && state.seen ? new Set([...state.seen].filter((s) => s !== id)) : state.seen;
  return {
    ...state,
    moves,
    seen,
    shown: lay_moves(state.shown, [{ id, status, before: Infinity }]),
    good: state.good && lay_moves(state.good, [{ id, status, before: Infinity }]),
  };
}

/** The move's request has ended: polls sent from now on see the backend after it. */
export function settle_move(state: PollState, id: string): PollState {
  return {
    ...state,
    moves: state.moves.map((m) => (m.id === id && m.before === Infinity ? { ...m, before: state.sent } : m)),
  };
}
