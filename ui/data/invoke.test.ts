import { afterEach, describe, expect, it, vi } from 'vitest';
import { Database, DATABASE_NAME } from './database';
import { installFakeHost, removeFakeHost, sqlAnswer } from './fakeHost';
import { BRIDGE_NAME, invoke } from './invoke';
import { checkDatabase } from './recovery';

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

describe("the document's early calls", () => {
  // The inline script of the page's document, run as the web view runs it, before the bundle.
  async function runDocumentScript() {
    const html = (await import('../index.html?raw')).default;
    const inline = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
    expect(inline).toHaveLength(1);
    new Function(inline[0])();
  }

  afterEach(() => {
    delete window.__linkhavenEarlyCalls;
    removeFakeHost();
  });

  it.each([
    ['a healthy file', () => ({ state: 'ok' })],
    [
      'a check that failed',
      () => {
        throw '检查失败';
      },
    ],
  ])('checks, then opens, and the start takes both answers instead of asking again (%s)', async (_name, check) => {
    let answerCheck = () => {};
    const checked = new Promise<void>((resolve) => (answerCheck = resolve));
    const calls = installFakeHost(async (call) => {
      if (call.cmd !== 'check_database') return sqlAnswer(call);
      await checked;
      return check();
    });
    await runDocumentScript();
    await Promise.resolve();
    // The file is opened only once the check has answered.
    expect(calls.map((c) => c.cmd)).toEqual(['check_database']);
    answerCheck();
    await vi.waitFor(() => expect(calls).toHaveLength(2));

    const startCheck = checkDatabase('start').catch((error: unknown) => `rejected: ${String(error)}`);
    const opened = await Database.load(DATABASE_NAME);
    expect(opened.path).toBe(DATABASE_NAME);
    await startCheck;
    // The same texts the bundle sends: taken from the early calls, so nothing more reached the host.
    expect(calls).toEqual([
      { cmd: 'check_database', args: { when: 'start' } },
      { cmd: 'plugin:sql|load', args: { db: DATABASE_NAME } },
    ]);
    // Each is taken once; a later call goes to the host.
    await Database.load(DATABASE_NAME);
    expect(calls).toHaveLength(3);
  });

  it('stand only for the first calls: one that is not among them drops the rest', async () => {
    const calls = installFakeHost();
    await runDocumentScript();
    await vi.waitFor(() => expect(calls).toHaveLength(2));
    // The start went another way (a file mended after the check): its own opening goes to the host.
    await checkDatabase('now');
    await Database.load(DATABASE_NAME);
    expect(calls.map((c) => c.cmd)).toEqual(['check_database', 'plugin:sql|load', 'check_database', 'plugin:sql|load']);
  });
});
