// The one way the page reaches the host. Each call posts {cmd, args} to the host's message
// handler, whose reply always resolves with an envelope: {ok: value} or {err: text}. Errors travel
// inside the envelope so that callers see a plain text rejection, never a JS exception object.

export type InvokeArgs = Record<string, unknown>;
export interface InvokeOptions {
  headers?: Record<string, string>;
}

type Envelope = { ok: unknown } | { err: string };

interface HostChannel {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, HostChannel | undefined> };
  }
}

export const BRIDGE_NAME = 'linkhaven';

function channel(): HostChannel {
  const handler = window.webkit?.messageHandlers?.[BRIDGE_NAME];
  if (!handler) throw '宿主通道不可用';
  return handler;
}

/** Drops keys whose value is undefined, as JSON would, so the host never sees them. */
function definedOnly(args: InvokeArgs): InvokeArgs {
  const out: InvokeArgs = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

export async function invoke<T = unknown>(
  cmd: string,
  args: InvokeArgs = {},
  _options?: InvokeOptions,
): Promise<T> {
  const raw = await channel().postMessage({ cmd, args: definedOnly(args) });
  const envelope = (typeof raw === 'string' ? JSON.parse(raw) : raw) as Envelope;
  if ('err' in envelope) throw envelope.err;
  return envelope.ok as T;
}
