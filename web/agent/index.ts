// The desk agent's page side: the service client, the conversation, the run loop and the wrappers.
export {
  AGENT_PATH,
  AGENT_TIMEOUT_MS,
  AgentError,
  call_agent,
  call_agent_keepalive,
  call_voice,
  get_voice_flag,
  is_agent_error,
  set_voice_flag,
} from './client';
export type { AgentRequest } from './client';
export {
  build_first_message,
  describe_action,
  design_file_name,
  INLINE_IMAGE_TYPES,
  make_image_block,
  MAX_TOOL_SCREENSHOTS,
  prune_screenshots,
} from './conversation';
export type {
  AgentMessage,
  Attachment,
  ContentBlock,
  Shot,
  ToolResultBlock,
  ToolUseBlock,
} from './conversation';
export { FINISH_WAIT_MS, run_agent_loop, run_desk_task } from './loop';
export type { AgentDeps, AgentRunResult, AgentRunStatus, RunCallbacks, RunOptions } from './loop';
export {
  fetch_remote_answer,
  grab_screenshot_data,
  launch_assistant_window,
  poll_remote_task,
  reveal_file,
  report_remote_done,
  report_remote_done_now,
  save_upload,
  send_remote_question,
  set_desk_mode,
  shell_agent_deps,
  stop_desk,
  type RemoteTask,
} from './wrappers';
