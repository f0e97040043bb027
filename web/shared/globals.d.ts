declare const __TAVRIN_BACKEND_URL__: string;
declare const __TAVRIN_BACKEND_KEY__: string;
declare const __TAVRIN_VERSION__: string;

interface TavrinIpc {
  readonly label: string;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

interface Window {
  __TAVRIN_IPC__?: TavrinIpc;
}
