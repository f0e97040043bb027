import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { Catalog, Check, Table } from '../records';
import { use_text } from '../../shared/lang_context';
import { Modal } from '../../shared/modal';
import { known_checks, read_checks, type CheckMap } from '../checks';
import { load_remote_checks } from './check_store';
import { busy_checks, group_areas, table_status_text } from './table_rules';
import './tables.css';

export interface TablesDialogProps {
  cat: Catalog;
  onPick: (table: Table, check: Check | null) => void;
  onClose: () => void;
}

type Server = 'loading' | 'reached' | 'unreachable';

/** Every table of the catalogue, free or busy; the caller closes the dialog after a pick. */
export function TablesDialog({ cat, onPick, onClose }: TablesDialogProps) {
  const text = use_text();
  const { pick_text } = text;
  // Drawn at once from the map as this page last had it; the store and the backend follow. With
  // none yet (the first opening after a start) the tables wait for the store's map, a few ms,
  // rather than show every table free for a frame.
  const [checks, set_checks] = useState<CheckMap | null>(known_checks);
  const [server, set_server] = useState<Server>('loading');
  // The minutes of busy tables are those of the moment the map was drawn.
  const [now, set_now] = useState(() => Date.now());

  useEffect(() => {
    let alive = true;
    read_checks()
      .then((map) => {
        if (!alive) return;
        set_checks(map);
        set_now(Date.now());
      })
      .catch(() => alive && set_checks((held) => held ?? {}));
    load_remote_checks().then(
      (map) => {
        if (!alive) return;
        set_checks(map);
        set_now(Date.now());
        set_server('reached');
      },
      () => {
        if (!alive) return;
        set_server('unreachable');
        set_checks((held) => held ?? {});
      },
    );
    return () => {
      alive = false;
    };
  }, []);

  const areas = useMemo(() => group_areas(cat.tables ?? []), [cat.tables]);
  const busy = useMemo(() => busy_checks(checks ?? {}), [checks]);
  // The check of the map as drawn, looked up when a table is picked: the buttons keep one handler.
  const busy_ref = useRef(busy);
  const pick_ref = useRef(onPick);
  useEffect(() => {
    busy_ref.current = busy;
    pick_ref.current = onPick;
  });
  const pick = useCallback(
    (table: Table) => pick_ref.current(table, busy_ref.current.get(table.id) ?? null),
    [],
  );

  return (
    <Modal title={pick_text('الترابيزات', 'Tables')} onClose={onClose} wide>
      {server === 'unreachable' && (
        <p className="tables-offline" role="status">
          {pick_text(
            'من غير نت: بنعرض الحسابات اللي على الجهاز ده بس.',
            "Offline: showing this device's open tables only.",
          )}
        </p>
      )}
      {areas.length === 0 && (
        <p className="muted">
          {pick_text(
            'مفيش ترابيزات. ضيفها من لوحة تافرين ← برنامج الكمبيوتر ← المطعم.',
            'No tables yet. Add them in the Tavrin dashboard → Tavrin for Windows → Restaurant.',
          )}
        </p>
      )}
      {checks !== null &&
        areas.map((area) => (
          <section key={area.name} className="tables-area" aria-label={area.name || undefined}>
            {/* isolated, not its own direction: an Arabic area heads its tables on the English side too */}
            {area.name !== '' && (
              <h3>
                <bdi>{area.name}</bdi>
              </h3>
            )}
            <div className="tables-grid">
              {area.tables.map((table) => {
                const check = busy.get(table.id) ?? null;
                return (
                  <TableButton
                    key={table.id}
                    table={table}
                    busy={check !== null}
                    status={table_status_text(table, check, now, text)}
                    onPick={pick}
                  />
                );
              })}
            </div>
          </section>
        ))}
    </Modal>
  );
}

// Memoised on what it shows: a new copy of the map redraws only the tables whose text changed.
const TableButton = memo(function TableButton({
  table,
  busy,
  status,
  onPick,
}: {
  table: Table;
  busy: boolean;
  status: string;
  onPick: (table: Table) => void;
}) {
  return (
    <button
      type="button"
      className={busy ? 'table-btn busy' : 'table-btn'}
      data-busy={busy || undefined}
      onClick={() => onPick(table)}
    >
      <b dir="auto">{table.name}</b>
      <span>{status}</span>
    </button>
  );
});
