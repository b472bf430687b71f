import { afterEach, describe, expect, it, vi } from 'vitest';
import { BRIDGE_NAME, invoke } from './invoke';

function installHost(reply: (message: string) => unknown) {
  const postMessage = vi.fn(async (message: string) => reply(message));
  window.webkit = { messageHandlers: { [BRIDGE_NAME]: { postMessage } } };
  return postMessage;
}

/** What the host read from each posted message; every message must be JSON text. */
function posted(post: ReturnType<typeof installHost>): unknown[] {
  return post.mock.calls.map(([message]) => {
    expect(message).toBeTypeOf('string');
    return JSON.parse(message);
  });
}

afterEach(() => {
  delete window.webkit;
});

describe('invoke', () => {
  it('sends the command with its arguments, leaving out undefined keys, and resolves with the value', async () => {
    const post = installHost(() => JSON.stringify({ ok: [1, 7] }));
    await expect(invoke('plugin:sql|execute', { db: 'x', query: 'q', values: [], with: undefined })).resolves.toEqual([
      1, 7,
    ]);
    expect(posted(post)).toEqual([{ cmd: 'plugin:sql|execute', args: { db: 'x', query: 'q', values: [] } }]);
  });

  it('defaults the arguments to an empty object and passes null results through', async () => {
    const post = installHost(() => JSON.stringify({ ok: null }));
    await expect(invoke('detect_browsers')).resolves.toBeNull();
    expect(posted(post)).toEqual([{ cmd: 'detect_browsers', args: {} }]);
  });

  it('rejects with the plain error text of the host', async () => {
    installHost(() => JSON.stringify({ err: 'Command nope not found' }));
    await expect(invoke('nope')).rejects.toBe('Command nope not found');
  });

  it('accepts an envelope delivered as an object rather than text', async () => {
    installHost(() => ({ ok: 'sqlite:linkhaven.db' }));
    await expect(invoke('plugin:sql|load', { db: 'sqlite:linkhaven.db' })).resolves.toBe('sqlite:linkhaven.db');
  });

  it('rejects with a text when the page runs outside the host', async () => {
    await expect(invoke('detect_browsers')).rejects.toBeTypeOf('string');
  });
});
