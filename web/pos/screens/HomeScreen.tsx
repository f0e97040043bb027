import type { Catalog, Shift } from '../records';
import { is_restaurant_mode } from '../cart';
import { use_text } from '../../shared/lang_context';
import type { HomePick } from '../shell/shell_rules';
import { LanguageToggle } from './LanguageToggle';

export interface HomeScreenProps {
  cat: Catalog;
  shift: Shift | null;
  onPick: (pick: HomePick) => void;
}

export function HomeScreen({ cat, shift, onPick }: HomeScreenProps) {
  const { pick_text } = use_text();
  return (
    <div className="center">
      <div className="card home">
        <div className="home-head">
          <img src="/tavrin-mark.svg" width={44} height={44} alt="" />
          <h1 className="grow">
            <bdi>{cat.tenant?.name ?? ''}</bdi>
          </h1>
          <LanguageToggle />
        </div>
        <div className="grid2">
          <button type="button" className="tile big-tile" onClick={() => onPick('cashier')}>
            <b>{pick_text('الكاشير', 'Cashier')}</b>
            <span className="muted small">
              {pick_text('البيع والفواتير والشيفت', 'Sales, receipts and shifts')}
              {shift && (
                <>
                  {' · ' + pick_text('شيفت مفتوح', 'Open shift') + ': '}
                  <bdi>{shift.staff_name}</bdi>
                </>
              )}
            </span>
          </button>
          <button type="button" className="tile big-tile" onClick={() => onPick('assistant')}>
            <b>{pick_text('مساعد تافرين', 'Tavrin assistant')}</b>
            <span className="muted small">
              {pick_text(
                'قوله عايز إيه على الكمبيوتر وهو يعمله',
                'Tell it what you need on the computer and it does it',
              )}
            </span>
          </button>
          {is_restaurant_mode(cat) && (
            <button type="button" className="tile big-tile" onClick={() => onPick('kitchen')}>
              <b>{pick_text('شاشة المطبخ', 'Kitchen screen')}</b>
              <span className="muted small">
                {pick_text(
                  'الطلبات بتوصل المطبخ أول ما الكاشير يبعتها',
                  'Orders reach the kitchen as soon as the cashier sends them',
                )}
              </span>
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
