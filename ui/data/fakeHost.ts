// Test helper: a recording stand-in for the host's message handler. Each call is recorded as
// {cmd, args}; the answer function returns the value or throws the error text, which travel back in
// the same envelope the real host uses.
import { BRIDGE_NAME } from './invoke';

export interface HostCall {
  cmd: string;
  args: Record<string, unknown>;
}

export type HostAnswer = (call: HostCall) => unknown;

/** Answers like a healthy SQL bridge: load echoes the name, execute changes one row, select finds none. */
export function sqlAnswer(call: HostCall): unknown {
  switch (call.cmd) {
    case 'plugin:sql|load':
      return call.args.db;
    case 'plugin:sql|execute':
      return [1, 0];
    case 'plugin:sql|execute_batch':
      return (call.args.statements as unknown[]).length;
    case 'plugin:sql|select':
      return [];
    case 'detect_browsers':
      return [];
    case 'check_database':
      return { state: 'ok' };
    default:
      return null;
  }
}

export function installFakeHost(answer: HostAnswer = sqlAnswer): HostCall[] {
  const calls: HostCall[] = [];
  // The host reads only JSON text, so the fake does too: an object here would fail the parse.
  const postMessage = async (message: string) => {
    const call = JSON.parse(message) as HostCall;
    calls.push(call);
    try {
      const value = await answer(call);
      return JSON.stringify({ ok: value ?? null });
    } catch (error) {
      return JSON.stringify({ err: String(error) });
    }
  };
  window.webkit = { messageHandlers: { [BRIDGE_NAME]: { postMessage } } };
  return calls;
}

export function removeFakeHost(): void {
  delete window.webkit;
}

/** The statements sent through execute/select, in order, with their values; a batch's one by one. */
export function statements(calls: HostCall[]): Array<[string, unknown[]]> {
  return calls.flatMap((c): Array<[string, unknown[]]> => {
    if (c.cmd === 'plugin:sql|execute' || c.cmd === 'plugin:sql|select')
      return [[String(c.args.query), c.args.values as unknown[]]];
    if (c.cmd === 'plugin:sql|execute_batch')
      return (c.args.statements as Array<{ query: string; values: unknown[] }>).map((s) => [s.query, s.values]);
    return [];
  });
}
