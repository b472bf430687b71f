// A favicon source that accepts connections and never answers: other commands keep answering, and
// closing the window still ends the process at once.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import net from 'node:net';
import { invokeInPage, startApp } from '../lib/app.mjs';

let server;
let sockets = [];
let app;

before(async () => {
  server = net.createServer((socket) => sockets.push(socket));  // accepts, never answers
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  app = await startApp({
    env: {
      LINKHAVEN_TEST_FAVICON_SOURCE: `http://127.0.0.1:${port}/{host}.ico`,
      LINKHAVEN_TEST_FAVICON_ENDPOINT: `127.0.0.1:${port}`,
    },
  });
});

after(async () => {
  await app?.stop();
  for (const socket of sockets) socket.destroy();
  server?.close();
});

/** True once the process has ended (gone, or a zombie waiting for its parent). */
function ended(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z');
  } catch {
    return true;
  }
}

test('stalled favicon fetches neither hold up SQL nor keep the process alive after the window closes', async () => {
  const pid = app.appPid();
  assert.ok(pid, 'the application process is found');

  // Eight fetches, twice the old shared pool, all stalled on the server.
  await app.browser.execute((bridge) => {
    window.__faviconAnswers = 0;
    for (let i = 0; i < 8; i += 1) {
      window.webkit.messageHandlers[bridge]
        .postMessage(JSON.stringify({ cmd: 'fetch_favicon', args: { url: `https://site${i}.example/` } }))
        .then(() => { window.__faviconAnswers += 1; });
    }
  }, 'linkhaven');
  // The fetch threads (four) are all held by the server now; the other four calls wait for one.
  await app.browser.waitUntil(() => sockets.length >= 4, { timeout: 5000, timeoutMsg: 'the fetches reached the server' });

  const reply = await invokeInPage(app.browser, 'plugin:sql|select', {
    db: 'sqlite:linkhaven.db',
    query: 'SELECT 1 AS one',
    values: [],
  });
  assert.deepEqual(reply, { ok: [{ one: 1 }] });
  assert.equal(await app.browser.execute(() => window.__faviconAnswers), 0, 'the fetches were still stalled');

  const closedAt = Date.now();
  await app.browser.execute(() => setTimeout(() => window.close(), 0));
  while (!ended(pid) && Date.now() - closedAt < 10000) await new Promise((r) => setTimeout(r, 20));
  const seconds = (Date.now() - closedAt) / 1000;
  console.log(`process ended ${seconds.toFixed(2)} s after the window was closed`);
  assert.ok(ended(pid), 'the process ended although its fetches were stalled');
});
