// The timers and requests behind the kitchen display and the ready button; every decision is in
// poll_rules. Polls overlap on a slow backend; each outcome goes through the rules, which drop
// what an answer to a later poll has already replaced.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { KitchenTicket } from '../records';
import { fetch_kitchen_tickets, set_ticket_status } from '../backend';
import {
  apply_answer,
  apply_failure,
  FIRST_POLL_STATE,
  record_move,
  settle_move,
  start_poll,
  type PollState,
} from './poll_rules';
import { keep_audio_primed, play_beep } from './beep';
import { hold_local_status, queued_ticket_ids, read_local_tickets } from './ticket_store';

export interface TicketPollOptions {
  every_ms: number;
  /** What is shown of an answer. */
  keep?: (t: KitchenTicket) => boolean;
  /** The display shows this device's tickets offline; the ready button keeps its list. */
  offline_view: boolean;
  /** Where a move the backend refused is held (the display's failure path). */
  hold_failed_moves: boolean;
}

function useTicketPoll(options: TicketPollOptions) {
  const { every_ms, offline_view, hold_failed_moves } = options;
  const keep_ref = useRef(options.keep);
  const state = useRef<PollState>(FIRST_POLL_STATE);
  const [view, set_view] = useState<PollState>(FIRST_POLL_STATE);
  const alive = useRef(true);

  const update = useCallback((next: PollState) => {
    state.current = next;
    if (alive.current) set_view(next);
  }, []);

  // Laid out in the commit of the press that showed this, so the audio output may start.
  useLayoutEffect(() => keep_audio_primed(), []);

  useEffect(() => {
    alive.current = true;
    async function poll() {
      const started = start_poll(state.current);
      update(started.state);
      const asked_at = Date.now();
      let answer: KitchenTicket[];
      try {
        answer = await fetch_kitchen_tickets();
      } catch {
        if (!offline_view || !alive.current) return;
        let local: KitchenTicket[] = [];
        let queued = new Set<string>();
        try {
          [local, queued] = await Promise.all([read_local_tickets(), queued_ticket_ids()]);
        } catch {
          // the store cannot be read: the last good list stays as it is
        }
        const next = apply_failure(state.current, started.poll, local, queued, Date.now());
        if (next && alive.current) update(next);
        return;
      }
      if (!alive.current) return;
      const out = apply_answer(state.current, started.poll, asked_at, answer, keep_ref.current);
      if (!out) return;
      update(out.state);
      if (out.beep) play_beep();
    }
    void poll();
    const timer = setInterval(() => void poll(), every_ms);
    return () => {
      alive.current = false;
      clearInterval(timer);
    };
  }, [every_ms, offline_view, update]);

  /** Moves a ticket on at once; a second press while its request runs is ignored. */
  const move = useCallback(
    async (id: string, status: string) => {
      if (state.current.moves.some((m) => m.id === id && m.before === Infinity)) return;
      update(record_move(state.current, id, status));
      try {
        await set_ticket_status(id, status);
      } catch {
        if (hold_failed_moves) {
          try {
            await hold_local_status(id, status);
          } catch {
            // the move still shows; the next good poll tells the backend's status
          }
        }
      } finally {
        update(settle_move(state.current, id));
      }
    },
    [hold_failed_moves, update],
  );

  return { view, move };
}

export const use_ticket_poll: typeof useTicketPoll = useTicketPoll;
