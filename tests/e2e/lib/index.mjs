// One import for test files: import { start_display, start_program, ... } from './lib/index.mjs';
export { start_display, brief } from './display.mjs';
export { start_program, spawn_program, run_program, program_binary, program_built } from './program.mjs';
export { start_backend, DEFAULT_BACKEND_PORT, DEFAULT_BACKEND_KEY } from './backend.mjs';
export { open_browser, serve_folder, CHROMIUM } from './browser.mjs';
export { grab_key } from './grab.mjs';
export { inspect_page, inspect_window, inspector_targets } from './remote_page.mjs';
export {
  page_helpers,
  keep_shot,
  open_assistant_as_manager,
  open_chat,
  press_until,
  voice_state,
  ELEMENT,
  PICK,
  pick_in_page,
} from './page.mjs';
export { start_sound } from './sound.mjs';
export { speech_wav, SPOKEN_REQUEST } from './speech.mjs';
export {
  REPO,
  sleep,
  wait_for,
  run,
  run_ok,
  start_process,
  free_port,
  temp_dir,
  descendant_pids,
  rss_kib,
  cpu_ticks,
  comm,
  pid_alive,
} from './proc.mjs';
