import { open_shift, type Shift, type Staff } from '../records';
import { store_opened_shift } from '../shift_store';

export interface OpenShiftDeps {
  new_uuid: () => string;
  now: () => string;
}

/**
 * Makes the Shift, stores it under `shift` and queues it (stamped after the store write), both in
 * one transaction: a failure stores nothing and the opening can be tried again.
 */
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
  await store_opened_shift(shift, deps.now);
  return shift;
}
