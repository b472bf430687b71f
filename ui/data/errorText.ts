// How a failure reads on screen. The host rejects with plain text, the page's own code throws Error
// objects, and a few browser calls reject with other shapes: every place that shows a failure to
// the user goes through here, so the reason the host gave is never swapped for a generic text. The
// database's known failures read in the user's words instead; their callers log the original.
import { databaseFailure } from './databaseFailure';

export const UNKNOWN_ERROR = '未知错误';

// Keys under which a reason is found in object-shaped rejections, most specific first.
const REASON_KEYS = ['message', 'err', 'error', 'reason', 'cause'] as const;
// Nested shapes deeper than this are not worth unwrapping; a cycle stops here too.
const MAX_DEPTH = 3;

function reasonOf(error: unknown, depth: number): string {
  if (error === null || error === undefined) return '';
  switch (typeof error) {
    case 'string':
      return error.trim();
    case 'number':
    case 'boolean':
    case 'bigint':
      return String(error);
    case 'object':
      break;
    default:
      return '';
  }
  if (depth >= MAX_DEPTH) return '';
  const record = error as Record<string, unknown>;
  for (const key of REASON_KEYS) {
    const text = reasonOf(record[key], depth + 1);
    if (text) return text;
  }
  // An error-shaped value whose reason fields are all empty has no reason; its class name or a dump
  // of its empty fields would not be one either.
  if (error instanceof Error || REASON_KEYS.some((key) => key in record)) return '';
  try {
    const json = JSON.stringify(error);
    return json && json !== '{}' && json !== '[]' ? json : '';
  } catch {
    return '';
  }
}

/** The reason carried by any rejection, as the user reads it; "未知错误" only when it carries none. */
export function errorText(error: unknown): string {
  return reasonOf(error, 0) || UNKNOWN_ERROR;
}

/** The reason as the user reads it: a known database failure in plain words, anything else as given. */
export function reasonText(error: unknown): string {
  const reason = errorText(error);
  return databaseFailure(reason)?.words ?? reason;
}

/** "<what failed>: <reason>", the one form every failure message of the page takes. */
export function failureText(action: string, error: unknown): string {
  return `${action}: ${reasonText(error)}`;
}
