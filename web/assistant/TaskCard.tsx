import { useEffect, useRef, useState, type ComponentType } from 'react';
import { run_desk_task, shell_agent_deps, stop_desk, type AgentDeps } from '../agent';
import { is_in_shell, listen } from '../shared/bridge';
import type { Catalog, Staff } from '../shared/data/catalog';
import { use_text } from '../shared/lang_context';
import {
  answer_of,
  design_line,
  failure_effect,
  is_manager,
  managers_only_text,
  outcome_line,
  task_of,
  type TaskLine,
} from './task_rules';
import './task_card.css';

/** The point of sale's staff sign-in, handed in by the app entry. */
export interface SignInProps {
  cat: Catalog;
  shift: null;
  title: string;
  onLogin: (staff: Staff) => void;
  onBack?: () => void;
}

export interface TaskCardProps {
  cat: Catalog;
  SignIn: ComponentType<SignInProps>;
  /** In the assistant window leaving closes it; in the main window it goes home. */
  standalone: boolean;
  onHome: () => void;
  onUnpaired: () => void;
  /** Tests hand in their own world; the page runs against the bridge and the service. */
  deps?: () => AgentDeps;
}

/** A manager signs in, then types a task and runs it on this computer. */
export function TaskCard({ cat, SignIn, standalone, onHome, onUnpaired, deps }: TaskCardProps) {
  const { pick_text } = use_text();
  const title = () => pick_text('مساعد تافرين', 'Tavrin assistant');
  const [manager, set_manager] = useState<Staff | null>(null);

  if (!manager) {
    const on_login = (staff: Staff) => {
      if (is_manager(staff)) set_manager(staff);
      else window.alert(managers_only_text());
    };
    return <SignIn cat={cat} shift={null} title={title()} onLogin={on_login} onBack={onHome} />;
  }
  if (!is_in_shell()) {
    return (
      <div className="center">
        <div className="card narrow center-text">
          <h2>{title()}</h2>
          <p className="muted">
            {pick_text(
              'المساعد بيشتغل في برنامج تافرين على الويندوز بس، مش في المتصفح.',
              'The assistant only works in the Tavrin Windows app, not in a browser.',
            )}
          </p>
          <button type="button" onClick={onHome}>
            {pick_text('الرئيسية', 'Home')}
          </button>
        </div>
      </div>
    );
  }
  return (
    <TaskRunner
      manager={manager}
      standalone={standalone}
      onHome={onHome}
      onUnpaired={onUnpaired}
      deps={deps ?? shell_agent_deps}
    />
  );
}

interface TaskRunnerProps {
  manager: Staff;
  standalone: boolean;
  onHome: () => void;
  onUnpaired: () => void;
  deps: () => AgentDeps;
}

function TaskRunner({ manager, standalone, onHome, onUnpaired, deps }: TaskRunnerProps) {
  const { pick_text } = use_text();
  const title = () => pick_text('مساعد تافرين', 'Tavrin assistant');
  const [draft, set_draft] = useState('');
  const [busy, set_busy] = useState(false);
  const [lines, set_lines] = useState<TaskLine[]>([]);
  // Read by the run between its steps; cleared only when the next task starts.
  const stop_requested = useRef(false);
  const running = useRef(false);
  const lines_box = useRef<HTMLOListElement | null>(null);

  // The newest report stays in sight.
  useEffect(() => {
    const box = lines_box.current;
    if (box) box.scrollTop = box.scrollHeight;
  }, [lines]);

  // Ctrl+Alt+Q: the native side has set its own flag already; the run must see it too.
  useEffect(
    () =>
      listen('desk-stop', () => {
        stop_requested.current = true;
      }),
    [],
  );

  const add = (line: TaskLine) => set_lines((all) => [...all, line]);

  async function run() {
    const task = task_of(draft);
    if (task === null || running.current) return;
    running.current = true;
    stop_requested.current = false;
    set_busy(true);
    set_lines([{ kind: 'me', text: task }]);
    try {
      const { status } = await run_desk_task(
        task,
        { context: '', files: [] },
        {
          say: (text, thinking) => add({ kind: thinking ? 'think' : 'say', text }),
          step: (label) => add({ kind: 'step', text: label }),
          design: (path) => add(design_line(path)),
          ask: async (question) => answer_of(window.prompt(question)),
          stopped: () => stop_requested.current,
        },
        deps(),
      );
      const end = outcome_line(status);
      if (end) add(end);
    } catch (e) {
      const effect = failure_effect(e);
      if (effect.kind === 'unpaired') onUnpaired();
      else add(effect.line);
    } finally {
      running.current = false;
      set_busy(false);
    }
  }

  function stop() {
    stop_requested.current = true;
    void stop_desk();
  }

  return (
    <div className="task-card">
      <div className="task-top">
        <header className="task-head">
          <img src="/tavrin-mark.svg" width={22} height={22} alt="" />
          <b className="grow">{title()}</b>
          <span className="muted small">
            <bdi>{manager.name}</bdi>
          </span>
          <button type="button" className="ghost sm" disabled={busy} onClick={onHome}>
            {standalone ? pick_text('قفل', 'Close') : pick_text('الرئيسية', 'Home')}
          </button>
        </header>
        <p className="muted small task-hint">
          {pick_text(
            'اكتب المهمة والمساعد هيعملها على الكمبيوتر ده. Ctrl+Alt+Q بيوقفه في أي وقت.',
            'Type a task and the assistant does it on this computer. Ctrl+Alt+Q stops it at any time.',
          )}
        </p>
      </div>
      <textarea
        className="task-field"
        dir="auto"
        aria-label={pick_text('المهمة', 'Task')}
        placeholder={pick_text(
          'اكتب المطلوب يتعمل على الكمبيوتر…',
          'Type what should be done on the computer…',
        )}
        value={draft}
        onChange={(e) => set_draft(e.target.value)}
      />
      <div className="task-foot">
        {busy ? (
          <button type="button" className="task-stop" onClick={stop}>
            {pick_text('وقّف', 'Stop')} (Ctrl+Alt+Q)
          </button>
        ) : (
          <button
            type="button"
            className="primary"
            disabled={task_of(draft) === null}
            onClick={() => void run()}
          >
            {pick_text('شغّل', 'Run')}
          </button>
        )}
        <ol className="task-lines" aria-live="polite" ref={lines_box}>
          {lines.map((line, i) => (
            <li key={i} className={'task-line ' + line.kind} dir="auto">
              {line.text}
            </li>
          ))}
        </ol>
      </div>
    </div>
  );
}
