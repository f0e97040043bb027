import { createRoot } from 'react-dom/client';
import '../shared/styles.css';
import { window_label } from '../shared/bridge';
import { load_lang } from '../shared/i18n';
import { start_lang_sync } from '../shared/lang_sync';
import { AppShell } from '../pos/shell/AppShell';
import type { AssistantScreenProps } from '../pos/shell/placeholders';
import { StaffLogin } from '../pos/screens';
import { AssistantWindowRoot } from '../assistant/AssistantWindowRoot';
import { TaskCard } from '../assistant/TaskCard';

/** True only inside the desktop shell, in the window labelled "assist"; any error counts as no. */
export function is_assistant_window(): boolean {
  try {
    return window_label() === 'assist';
  } catch {
    return false;
  }
}

// The assistant inside the main window, when its own window cannot be opened (or in a browser).
function MainWindowAssistant(props: AssistantScreenProps) {
  return <TaskCard {...props} SignIn={StaffLogin} standalone={false} />;
}

// The update banner comes with the updater; until then its place above the shell stays empty.
function UpdateBanner() {
  return null;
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
  if (is_assistant_window()) {
    root.render(<AssistantWindowRoot SignIn={StaffLogin} />);
  } else {
    root.render(
      <>
        <UpdateBanner />
        <AppShell Assistant={MainWindowAssistant} />
      </>,
    );
  }
}

if (!import.meta.env.VITEST) void start_web_app();
