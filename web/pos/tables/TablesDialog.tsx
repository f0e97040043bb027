import { useEffect, useState } from 'react';
import type { Catalog, Check, Table } from '../records';
import { use_text } from '../../shared/lang_context';
import { Modal } from '../../shared/modal';
import { read_checks, type CheckMap } from '../checks';
import { load_remote_checks } from './check_store';
import { busy_check, group_areas, table_status_text } from './table_rules';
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
  const [checks, set_checks] = useState<CheckMap>({});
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
      .catch(() => {});
    load_remote_checks().then(
      (map) => {
        if (!alive) return;
        set_checks(map);
        set_now(Date.now());
        set_server('reached');
      },
      () => alive && set_server('unreachable'),
    );
    return () => {
      alive = false;
    };
  }, []);

  const tables = cat.tables ?? [];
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
      {tables.length === 0 && (
        <p className="muted">
          {pick_text(
            'مفيش ترابيزات. ضيفها من لوحة تافرين ← برنامج الكمبيوتر ← المطعم.',
            'No tables yet. Add them in the Tavrin dashboard → Tavrin for Windows → Restaurant.',
          )}
        </p>
      )}
      {group_areas(tables).map((area) => (
        <section key={area.name} className="tables-area" aria-label={area.name || undefined}>
          {area.name !== '' && <h3 dir="auto">{area.name}</h3>}
          <div className="tables-grid">
            {area.tables.map((table) => {
              const check = busy_check(checks, table.id);
              return (
                <button
                  type="button"
                  key={table.id}
                  className={check ? 'table-btn busy' : 'table-btn'}
                  data-busy={check ? true : undefined}
                  onClick={() => onPick(table, check)}
                >
                  <b dir="auto">{table.name}</b>
                  <span>{table_status_text(table, check, now, text)}</span>
                </button>
              );
            })}
          </div>
        </section>
      ))}
    </Modal>
  );
}
