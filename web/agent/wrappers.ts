// The agent's native commands and remote-task requests, wired to the bridge and the transport;
// and `shell_agent_deps`, what a run of this page needs (see loop.ts).
import { invoke, is_in_shell, window_label } from '../shared/bridge';
import type { Json } from '../shared/data/backend';
import { new_uuid } from '../shared/format';
import { call_agent } from './client';
import { field } from './conversation';
import type { AgentDeps } from './loop';

/** The floating modes draw their own panel on a transparent page. */
export async function set_desk_mode(mode: string): Promise<void> {
  if (typeof document !== 'undefined') {
    document.documentElement.classList.toggle('is-float', mode === 'bubble' || mode === 'chat');
  }
  if (!is_in_shell()) return;
  try {
    await invoke('desk_mode', { mode });
  } catch {
    // the window keeps its shape; the page still works
  }
}

/** Opens (or brings up) the assistant window; a failure is the caller's to handle. */
export async function launch_assistant_window(): Promise<void> {
  await invoke('open_assistant');
}

export async function stop_desk(): Promise<void> {
  try {
    await invoke('desk_stop');
  } catch {
    // the page's own stop flag still ends the run between steps
  }
}

/** Saves an attachment under Documents/Tavrin/uploads; gives the saved path. */
export async function save_upload(name: string, data: string): Promise<string> {
  const path = await invoke('desk_save_file', { sub: 'uploads', name, data });
  if (typeof path !== 'string' || path === '') throw new Error('no saved path');
  return path;
}

export async function reveal_file(path: string): Promise<void> {
  try {
    await invoke('desk_reveal', { path });
  } catch {
    // nothing to show the user beyond the file manager not opening
  }
}

export interface RemoteTask {
  id: string;
  task: string;
}

/** The next remote task, or null; an answer whose task lacks its id or text counts as none. */
export async function poll_remote_task(): Promise<RemoteTask | null> {
  const task = (await call_agent({ action: 'poll' })).task;
  const id = field(task, 'id');
  const text = field(task, 'task');
  return typeof id === 'string' && typeof text === 'string' ? { id, task: text } : null;
}

export function send_remote_question(task_id: string, question: string): Promise<Json> {
  return call_agent({ action: 'remote_ask', task_id, question });
}

export function fetch_remote_answer(task_id: string): Promise<Json> {
  return call_agent({ action: 'remote_answer', task_id });
}

export async function report_remote_done(
  task_id: string,
  status: string,
  shot: string,
  note: string,
): Promise<void> {
  try {
    await call_agent({ action: 'remote_done', task_id, status, shot, note });
  } catch {
    // the owner's chat misses one report; the task itself has ended
  }
}

/** The screen as base64 JPEG, or undefined when it cannot be had. */
export async function grab_screenshot_data(): Promise<string | undefined> {
  try {
    const data = field(await invoke('desk_screenshot'), 'data');
    return typeof data === 'string' ? data : undefined;
  } catch {
    return undefined;
  }
}

/** A run of this page: the bridge's commands and the agent service. */
export function shell_agent_deps(): AgentDeps {
  return {
    call_agent,
    desk_act: (name, input) => invoke('desk_act', { name, input }),
    desk_screenshot: () => invoke('desk_screenshot'),
    desk_reset: () => invoke('desk_reset'),
    desk_save_file: (sub, name, data) => invoke('desk_save_file', { sub, name, data }),
    cashier_hide: (hide) => invoke('cashier_hide', { hide }),
    window_label,
    new_uuid,
  };
}
