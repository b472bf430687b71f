// The dead-link check in the real window, against a server of our own on loopback: the verdicts on
// the cards, the broken-links chip, taking over a moved address in the editor, and a check of slow
// addresses stopped half-way.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, test } from 'node:test';
import { screenshot, sql, startApp, waitForPage } from '../lib/app.mjs';

const SLOW_MS = 1500;
const SLOW_COUNT = 24;

let server;
let base;
let app;
const open = new Set();

before(async () => {
  server = http.createServer((request, response) => {
    const path = request.url.split('?')[0];
    const answer = (status, headers = {}) => {
      response.writeHead(status, { 'Content-Length': '2', ...headers });
      response.end(request.method === 'HEAD' ? undefined : 'ok');
    };
    if (path === '/ok' || path === '/new-home') answer(200);
    else if (path === '/moved') answer(301, { Location: '/new-home' });
    else if (path === '/gone') answer(404);
    else if (path === '/removed') answer(410);
    else if (path === '/private') answer(403);
    else if (path === '/slow') setTimeout(() => answer(200), SLOW_MS);
    else answer(404);
  });
  server.on('connection', (socket) => {
    open.add(socket);
    socket.on('close', () => open.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  app = await startApp();
});

after(async () => {
  await app?.stop();
  for (const socket of open) socket.destroy();
  server?.close();
});

async function until(browser, condition, message, timeout = 15000) {
  await browser.waitUntil(condition, { timeout, interval: 100, timeoutMsg: message });
}

const badges = (browser) =>
  browser.execute(() =>
    Object.fromEntries(
      [...document.querySelectorAll('.bookmark-card')].map((card) => {
        const badge = card.querySelector('.link-badge');
        return [card.querySelector('.bookmark-title').textContent, badge ? `${badge.textContent}|${badge.title}` : ''];
      }),
    ),
  );

const chipText = (browser) =>
  browser.execute(() => document.querySelector('.broken-links-chip .category-chip-name')?.textContent ?? null);

async function startCheck(browser) {
  await (await browser.$('button[title="检查失效链接"]')).click();
  await (await browser.$('.link-check-start')).click();
}

test('a check marks broken and moved bookmarks, counts them in a chip, and a moved one is taken over on a click', async () => {
  const { browser } = app;
  await until(browser, () => browser.execute(() => !!document.querySelector('.app-header')), 'main screen', 20000);
  const rows = [
    ['正常', `${base}/ok`],
    ['搬家了', `${base}/moved`],
    ['不见了', `${base}/gone`],
    ['删掉了', `${base}/removed`],
    ['要登录', `${base}/private`],
    ['没这域名', 'http://no-such-site.invalid/'],
    ['写信', 'mailto:someone@example.org'],
  ];
  await sql(
    browser,
    'execute',
    `INSERT INTO bookmarks (title, url, favicon_url, category, sort_order) VALUES ${rows.map(() => "(?, ?, '', '工作', ?)").join(', ')}`,
    rows.flatMap(([title, url], i) => [title, url, i]),
  );
  await browser.refresh();
  await waitForPage(browser);
  await until(browser, async () => (await browser.$$('.bookmark-card')).length === rows.length, 'board shows the rows');

  // The dialog before any check.
  await (await browser.$('button[title="检查失效链接"]')).click();
  assert.equal(await (await browser.$('.link-check-summary')).getText(), '还没有检查过链接');
  await (await browser.$('.link-check-start')).click();

  await until(browser, async () => (await chipText(browser)) === '失效链接 (3)', `chip shows 3; it shows ${await chipText(browser)}`);
  await until(browser, async () => Object.values(await badges(browser)).filter(Boolean).length === 5, 'five badges');
  assert.deepEqual(await badges(browser), {
    正常: '',
    搬家了: `已跳转|已跳转到 ${base}/new-home`,
    不见了: '失效|404 未找到',
    删掉了: '失效|410 已删除',
    要登录: '需登录|可能需要登录 (403)',
    没这域名: '失效|域名无法解析',
    写信: '',
  });
  const stored = await sql(browser, 'select', 'SELECT title, link_status, link_final_url FROM bookmarks ORDER BY sort_order');
  assert.deepEqual(
    stored.map((r) => [r.title, r.link_status]),
    [
      ['正常', 'ok'],
      ['搬家了', 'moved'],
      ['不见了', 'broken:404'],
      ['删掉了', 'broken:410'],
      ['要登录', 'login:403'],
      ['没这域名', 'broken:dns'],
      ['写信', 'unchecked'],
    ],
  );
  await screenshot(browser, 'linkcheck-badges');

  // The chip narrows the board to the broken ones; nothing was deleted.
  await (await browser.$('.broken-links-chip')).click();
  await until(browser, async () => (await browser.$$('.bookmark-card')).length === 3, 'three broken cards');
  await (await browser.$('.broken-links-chip')).click();
  await until(browser, async () => (await browser.$$('.bookmark-card')).length === rows.length, 'all cards back');

  // The dialog's summary now.
  await (await browser.$('button[title="检查失效链接"]')).click();
  assert.match(await (await browser.$('.link-check-summary')).getText(), /^上次检查: .+，失效 3 个，跳转 1 个$/);
  await (await browser.$('.link-check-cancel')).click();

  // The moved one, taken over in the editor: the stored address changes and its verdict goes.
  const movedCard = await browser.$('[data-bookmark-id] .link-badge-moved');
  await movedCard.waitForExist();
  await browser.execute(() => {
    const card = document.querySelector('.link-badge-moved').closest('.bookmark-card');
    card.querySelector('.edit-btn').click();
  });
  await (await browser.$('button=改用新地址')).click();
  await until(browser, async () => {
    const [row] = await sql(browser, 'select', "SELECT url, link_status FROM bookmarks WHERE title = '搬家了'");
    return row.url === `${base}/new-home` && row.link_status === null;
  }, 'the moved address was taken over and its verdict cleared');
  await until(browser, async () => (await badges(browser))['搬家了'] === '', 'the moved badge went');
});

test('a check of slow addresses shows its progress, and a stop ends it half-way', async () => {
  const { browser } = app;
  await sql(browser, 'execute', 'DELETE FROM bookmarks');
  await sql(
    browser,
    'execute',
    `INSERT INTO bookmarks (title, url, favicon_url, category, sort_order) VALUES ${Array.from({ length: SLOW_COUNT }, () => "(?, ?, '', '工作', ?)").join(', ')}`,
    Array.from({ length: SLOW_COUNT }, (_, i) => [`慢站 ${i}`, `${base}/slow?${i}`, i]).flat(),
  );
  await browser.refresh();
  await waitForPage(browser);
  await until(browser, async () => (await browser.$$('.bookmark-card')).length === SLOW_COUNT, 'board shows the slow rows');

  await startCheck(browser);
  const bar = await browser.$('.link-check-bar');
  await bar.waitForExist({ timeout: 5000 });
  assert.match(await bar.getText(), new RegExp(`已检查 0 / ${SLOW_COUNT}`));
  // Two at a time on one host, 1.5 s each: four done after about three seconds.
  await until(browser, async () => {
    const match = /已检查 (\d+) \//.exec(await bar.getText());
    return match && Number(match[1]) >= 4;
  }, 'progress reached four');
  // The board stays usable meanwhile: the search narrows it.
  await (await browser.$('.search-input')).click();
  await browser.keys('slow?2');
  await until(browser, async () => (await browser.$$('.bookmark-card')).length < SLOW_COUNT, 'search works during the check');
  await browser.keys(['Control', 'a']);
  await browser.keys(['Backspace']);
  await screenshot(browser, 'linkcheck-progress');

  await (await browser.$('.link-check-stop')).click();
  await until(browser, async () => !(await browser.$('.link-check-bar').isExisting()), 'the bar went away');
  const countChecked = async () =>
    (await sql(browser, 'select', 'SELECT COUNT(*) AS n FROM bookmarks WHERE link_status IS NOT NULL'))[0].n;
  const atStop = await countChecked();
  assert.ok(atStop >= 4 && atStop < SLOW_COUNT, `stopped half-way: ${atStop} of ${SLOW_COUNT} checked`);
  await browser.pause(SLOW_MS * 2);
  assert.equal(await countChecked(), atStop, 'nothing more was stored after the stop');
});
