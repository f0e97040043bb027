// Shared by the tests: make every write to the outbox fail as a full disk would.
export function break_outbox() {
  return break_writes('outbox', 'put');
}

/** Makes every `method` request on the store `name` fail as a full disk would. */
export function break_writes(name: 'kv' | 'outbox' | 'sales', method: 'put' | 'delete') {
  const real = IDBObjectStore.prototype[method] as (...args: unknown[]) => IDBRequest;
  return vi.spyOn(IDBObjectStore.prototype, method).mockImplementation(function (
    this: IDBObjectStore,
    ...args: unknown[]
  ) {
    if (this.name === name) throw new DOMException('disk full', 'QuotaExceededError');
    return real.apply(this, args);
  } as IDBObjectStore['put'] & IDBObjectStore['delete']);
}
