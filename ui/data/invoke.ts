// The one way the page reaches the host. Each call posts {cmd, args} as JSON text to the host's
// message handler, whose reply always resolves with an envelope: {ok: value} or {err: text}. Errors
// travel inside the envelope so that callers see a plain text rejection, never a JS exception object.
// Text rather than the object itself: the web view hands a string over in one copy, while an object
// is cloned structurally, which for an import's batch of 20,000 rows took about two seconds.

export type InvokeArgs = Record<string, unknown>;
export interface InvokeOptions {
  headers?: Record<string, string>;
}

type Envelope = { ok: unknown } | { err: string };

interface HostChannel {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, HostChannel | undefined> };
    /** Calls the page's document made before its script ran, by their message text (index.html). */
    __linkhavenEarlyCalls?: Record<string, Promise<unknown> | undefined>;
  }
}

export const BRIDGE_NAME = 'linkhaven';

function channel(): HostChannel {
  const handler = window.webkit?.messageHandlers?.[BRIDGE_NAME];
  if (!handler) throw '宿主通道不可用';
  return handler;
}

/**
 * The answer to a call the document already made with this very text; each is taken once. They stand
 * only for the script's first calls: the first call that is not among them (a write, or a start that
 * went another way) drops the rest, whose answers may no longer hold.
 */
function earlyAnswer(message: string): Promise<unknown> | undefined {
  const calls = window.__linkhavenEarlyCalls;
  if (!calls) return undefined;
  const answer = calls[message];
  if (answer) delete calls[message];
  else delete window.__linkhavenEarlyCalls;
  return answer;
}

export async function invoke<T = unknown>(
  cmd: string,
  args: InvokeArgs = {},
  _options?: InvokeOptions,
): Promise<T> {
  // JSON leaves out keys whose value is undefined, so the host never sees them.
  const message = JSON.stringify({ cmd, args });
  const raw = await (earlyAnswer(message) ?? channel().postMessage(message));
  const envelope = (typeof raw === 'string' ? JSON.parse(raw) : raw) as Envelope;
  if ('err' in envelope) throw envelope.err;
  return envelope.ok as T;
}
