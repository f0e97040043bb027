import { createRoot } from 'react-dom/client';
import '../shared/styles.css';
import { window_label } from '../shared/bridge';
import { load_lang } from '../shared/i18n';
import { start_lang_sync } from '../shared/lang_sync';
import { LangProvider } from '../shared/lang_context';
import { AppShell } from '../pos/shell/AppShell';
import type { AssistantScreenProps } from '../pos/shell/placeholders';
import { StaffLogin } from '../pos/screens';
import { UpdateBanner } from '../pos/update/UpdateBanner';
import { ScreenBoundary } from '../shared/error_boundary';
import { lazy_screen } from '../shared/lazy_screen';

// The assistant (its panel, chats, voice, the agent loop) loads when a window first shows it: the
// till starts without it, and the "assist" window without the sell screen.
const AssistantWindowRoot = lazy_screen(() =>
  import('../assistant/AssistantWindowRoot').then((m) => m.AssistantWindowRoot),
);
const MainWindowAssistant = lazy_screen(() =>
  Promise.all([import('../assistant/AssistantPanel'), import('../assistant/remote/remote_wire')]).then(
    ([{ AssistantPanel }, { shell_remote_agent }]) =>
      // The assistant inside the main window, when its own window cannot be opened (or in a browser).
      function MainWindowAssistant(props: AssistantScreenProps) {
        return (
          <AssistantPanel {...props} SignIn={StaffLogin} standalone={false} remote={shell_remote_agent} />
        );
      },
  ),
);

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
  // The last net under the roots (each screen has its own): the way back loads the page again.
  const reload = () => window.location.reload();
  root.render(
    <LangProvider>
      {is_assistant_window() ? (
        <ScreenBoundary onHome={reload} home_label={{ ar: 'جرّب تاني', en: 'Try again' }}>
          <AssistantWindowRoot SignIn={StaffLogin} />
        </ScreenBoundary>
      ) : (
        <ScreenBoundary onHome={reload}>
          <UpdateBanner />
          <AppShell Assistant={MainWindowAssistant} />
        </ScreenBoundary>
      )}
    </LangProvider>,
  );
}

if (!import.meta.env.VITEST) void start_web_app();
