import type { Catalog } from '../records';
import { use_text } from '../../shared/lang_context';

// Places of the shell whose screens come later: a short note and the way back home.

function ComingLater({ title, onHome }: { title: string; onHome: () => void }) {
  const { pick_text } = use_text();
  return (
    <div className="center">
      <div className="card narrow center-text">
        <h2>{title}</h2>
        <p className="muted">{pick_text('الجزء ده جاي قريب.', 'This part is coming soon.')}</p>
        <button type="button" onClick={onHome}>
          {pick_text('الرئيسية', 'Home')}
        </button>
      </div>
    </div>
  );
}

/** What the main window's "assist" screen is given; the app entry hands in the assistant. */
export interface AssistantScreenProps {
  cat: Catalog;
  onHome: () => void;
  onUnpaired: () => void;
}

export function AssistantPanel(props: AssistantScreenProps) {
  const { pick_text } = use_text();
  return <ComingLater title={pick_text('مساعد تافرين', 'Tavrin assistant')} onHome={props.onHome} />;
}
