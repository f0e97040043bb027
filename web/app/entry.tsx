import { createRoot } from 'react-dom/client';
import '../shared/styles.css';
import { window_label } from '../shared/bridge';
import { load_lang } from '../shared/i18n';
import { start_lang_sync } from '../shared/lang_sync';
import { LangProvider } from '../shared/lang_context';
import { AppShell } from '../pos/shell/AppShell';
import { UpdateBanner } from '../pos/update/UpdateBanner';
import { AssistantWindowRoot } from '../assistant/AssistantWindowRoot';

/** True only inside the desktop shell, in the window labelled "assist"; any error counts as no. */
export function is_assistant_window(): boolean {
  try {
    return window_label() === 'assist';
  } catch {
    return false;
  }
}

/** Applies the stored language, then draws the root of this window (chosen once per load). */
export async function start_web_app(
  root_element: HTMLElement | null = document.getElementById('root'),
): Promise<void> {
  try {
    await load_lang();
  } catch {
    // a store that cannot be read leaves the page's defaults: Arabic, right to left
  }
  start_lang_sync();
  if (!root_element) return;
  const root = createRoot(root_element);
  // One language for the whole window: a switch here or in the other window redraws every text.
  root.render(
    <LangProvider>
      {is_assistant_window() ? (
        <AssistantWindowRoot />
      ) : (
        <>
          <UpdateBanner />
          <AppShell />
        </>
      )}
    </LangProvider>,
  );
}

if (!import.meta.env.VITEST) void start_web_app();
