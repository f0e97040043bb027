import { open_shift, shift_outbox_entry, type OutboxEntry, type Shift, type Staff } from '../records';

export interface OpenShiftDeps {
  kv_put: (key: string, value: unknown) => Promise<void>;
  enqueue_outbox: (entry: OutboxEntry) => Promise<void>;
  new_uuid: () => string;
  now: () => string;
}

/** Makes the Shift, stores it under `shift`, then queues it (stamped after the store write). */
export async function store_new_shift(
  staff: Staff,
  opening_cash: number,
  deps: OpenShiftDeps,
): Promise<Shift> {
  const shift = open_shift({
    id: deps.new_uuid(),
    staff_id: staff.id,
    staff_name: staff.name,
    opened_at: deps.now(),
    opening_cash,
  });
  await deps.kv_put('shift', shift);
  await deps.enqueue_outbox(shift_outbox_entry(shift, deps.now()));
  return shift;
}
