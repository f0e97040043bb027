// The loop's agent side on this page: the service's remote-task requests, the run with "main"
// out of the way, and a report that can still leave a closing window.
import {
  fetch_remote_answer,
  grab_screenshot_data,
  poll_remote_task,
  report_remote_done,
  report_remote_done_now,
  run_desk_task,
  send_remote_question,
  shell_agent_deps,
  type AgentDeps,
} from '../../agent';
import { read_device_token } from '../../shared/data/backend';
import type { RemoteAgent } from './remote_loop';

export function shell_remote_agent(deps: () => AgentDeps = shell_agent_deps): RemoteAgent {
  // A closing window cannot await the token: it is read after every poll and kept.
  let token: string | null = null;
  const keep_token = () =>
    read_device_token().then(
      (t) => void (token = t),
      () => {},
    );
  return {
    poll: async () => {
      try {
        return await poll_remote_task();
      } finally {
        await keep_token();
      }
    },
    ask: send_remote_question,
    answer: fetch_remote_answer,
    report: report_remote_done,
    report_now: (task_id, status, note) => {
      if (token) report_remote_done_now(token, task_id, status, note);
      else void report_remote_done(task_id, status, '', note);
    },
    grab_screenshot: grab_screenshot_data,
    run_task: (task, options, callbacks) => run_desk_task(task, options, callbacks, deps()),
  };
}

/** The page's going, as the loop listens for it. */
export function on_page_hide(listener: () => void): () => void {
  window.addEventListener('pagehide', listener);
  return () => window.removeEventListener('pagehide', listener);
}
