// Site icons kept by the host: fetched once, served to the cards from the program's own scheme, so a
// card shows its icon at once with no network at all; a host with none answers 404 and the card goes
// on to the public sources.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { invokeInPage, sql, startApp, waitForPage } from '../lib/app.mjs';

const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

let server;
let base;
let app;

before(async () => {
  server = http.createServer((request, response) => {
    if (request.url === '/icon.png') response.writeHead(200, { 'Content-Type': 'image/png' }).end(PNG);
    else response.writeHead(200, { 'Content-Type': 'text/html' }).end('<!doctype html><p>no icon here</p>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  base = `http://127.0.0.1:${port}`;
  // The test server is the one private address the program may reach (it stands in for the icon services).
  app = await startApp({
    env: { LINKHAVEN_TEST_FAVICON_SOURCE: `${base}/{host}.ico`, LINKHAVEN_TEST_FAVICON_ENDPOINT: `127.0.0.1:${port}` },
  });
});

after(async () => {
  await app?.stop();
  server?.closeAllConnections?.();
  server?.close();
});

const served = (browser, host) =>
  browser.execute(async (host) => {
    const answer = await fetch(`linkhaven://localhost/icon/${encodeURIComponent(host)}`);
    return { status: answer.status, type: answer.headers.get('content-type'), size: (await answer.arrayBuffer()).byteLength };
  }, host);

test('a kept icon is served by the program and shown by its card with the network cut', async () => {
  const { browser, dirs } = app;
  assert.deepEqual(await served(browser, 'kept.example'), { status: 404, type: 'text/plain', size: 0 });

  assert.deepEqual(await invokeInPage(browser, 'keep_icon', { host: 'kept.example', url: `${base}/icon.png` }), { ok: true });
  const refused = await invokeInPage(browser, 'keep_icon', { host: 'page.example', url: `${base}/page` });
  assert.ok('err' in refused, 'a page that is no image is not kept');
  assert.ok('err' in (await invokeInPage(browser, 'keep_icon', { host: '../x', url: `${base}/icon.png` })));
  // A cache beside the web view's, not user data: never in the configuration folder the backups copy.
  assert.ok(existsSync(path.join(dirs.cache, 'com.linkhaven.app', 'icons', 'kept.example.icon')));
  assert.deepEqual(await served(browser, 'kept.example'), { status: 200, type: 'image/png', size: PNG.length });

  // The one server goes away: from here nothing but the program itself answers.
  server.closeAllConnections?.();
  await new Promise((resolve) => server.close(resolve));
  await sql(
    browser,
    'execute',
    `INSERT INTO bookmarks (title, url, favicon_url, category, description, sort_order)
     VALUES ('有图标', 'https://kept.example/page', '', '默认', '', 0), ('无图标', 'https://none.example/', '', '默认', '', 1)`,
  );
  await browser.refresh();
  await waitForPage(browser);
  const icon = (title) =>
    browser.execute((title) => {
      const card = [...document.querySelectorAll('.bookmark-card')].find(
        (c) => c.querySelector('.bookmark-title')?.textContent === title,
      );
      const img = card?.querySelector('.bookmark-favicon img');
      return img ? { src: img.getAttribute('src'), loaded: img.complete && img.naturalWidth > 0 } : null;
    }, title);
  await browser.waitUntil(async () => (await icon('有图标'))?.loaded === true, {
    timeout: 15000,
    timeoutMsg: 'the card did not show its kept icon',
  });
  assert.equal((await icon('有图标')).src, 'linkhaven://localhost/icon/kept.example');
  // A host with no kept icon went on past it to the public sources.
  await browser.waitUntil(async () => (await icon('无图标'))?.src !== 'linkhaven://localhost/icon/none.example', {
    timeout: 15000,
    timeoutMsg: 'the card stayed on the kept source of a host with none',
  });
});
