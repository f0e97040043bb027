// The client of the backend's agent service: one transport, `call_agent`, over the shared request
// routine. The service's refusals (an HTTP status outside 200-299, or no device token) are
// AgentErrors; a network failure and the time-out come through as the transport throws them.
import { call_function, PosError, read_device_token, type Json } from '../shared/data/backend';
import { get_lang } from '../shared/i18n';

export const AGENT_PATH = '/functions/v1/desk-agent';
/** A step of the service may think for minutes. */
export const AGENT_TIMEOUT_MS = 240_000;
/** Transcription and speech are short jobs. */
export const VOICE_TIMEOUT_MS = 60_000;

export interface AgentRequest {
  action: string;
  [field: string]: unknown;
}

/** A refusal of the agent service; `message` and `code` are both the code text. */
export class AgentError extends Error {
  readonly code: string;
  /** The HTTP status; 0 when nothing was sent ("unpaired"). */
  readonly status: number;
  constructor(code: string, status = 0) {
    super(code);
    this.name = 'AgentError';
    this.code = code;
    this.status = status;
  }
}

export function is_agent_error(e: unknown): e is AgentError {
  return e instanceof AgentError;
}

let voice_flag = false;

/** The assistant's voice switch; every request carries it as `voice`. */
export function set_voice_flag(on: boolean): void {
  voice_flag = on === true;
}

export function get_voice_flag(): boolean {
  return voice_flag;
}

/**
 * Posts one request to the agent service with `lang` and `voice` written last and gives its JSON
 * answer (a body that is not a JSON object reads as {}).
 */
export async function call_agent(request: AgentRequest): Promise<Json> {
  const token = await read_device_token();
  if (!token) throw new AgentError('unpaired');
  try {
    return await call_function(AGENT_PATH, request, token, {
      last: { lang: get_lang(), voice: voice_flag },
      timeout_ms: AGENT_TIMEOUT_MS,
    });
  } catch (e) {
    if (e instanceof PosError) throw new AgentError(e.code, e.status);
    throw e;
  }
}

/**
 * `call_agent` for a page that is going away (a closing window): sent with a token read earlier,
 * started before this returns (nothing awaited first) and kept alive past the page.
 */
export function call_agent_keepalive(request: AgentRequest, token: string): Promise<Json> {
  return call_function(AGENT_PATH, request, token, {
    last: { lang: get_lang(), voice: voice_flag },
    timeout_ms: AGENT_TIMEOUT_MS,
    keepalive: true,
  });
}

/**
 * Posts a speech request (`stt`, `tts`) to the agent service: the same transport with `lang`
 * last, a shorter time-out, and no `voice` field (it is no agent step).
 */
export async function call_voice(request: AgentRequest): Promise<Json> {
  const token = await read_device_token();
  if (!token) throw new AgentError('unpaired');
  const { voice: _dropped, ...fields } = request;
  void _dropped;
  try {
    return await call_function(AGENT_PATH, fields, token, {
      last: { lang: get_lang() },
      timeout_ms: VOICE_TIMEOUT_MS,
    });
  } catch (e) {
    if (e instanceof PosError) throw new AgentError(e.code, e.status);
    throw e;
  }
}
