// Shared by the tests: make every write to the outbox fail as a full disk would.
export function break_outbox() {
  const put = IDBObjectStore.prototype.put;
  return vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(function (
    this: IDBObjectStore,
    ...args: Parameters<IDBObjectStore['put']>
  ) {
    if (this.name === 'outbox') throw new DOMException('disk full', 'QuotaExceededError');
    return put.apply(this, args);
  });
}
