// What bench/agent_roundtrip.mjs runs inside a page of the real program: the agent's own
// conversation and loop code, bundled on its own (the app bundle keeps them private).
export { prune_screenshots } from '../web/agent/conversation';
export { run_agent_loop } from '../web/agent/loop';
