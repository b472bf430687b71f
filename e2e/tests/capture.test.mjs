// Page information in the real window: the editor fills itself from the page, keeps what the user
// wrote, fetches local addresses only on the button, and bulk titles fill only bare titles.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot, sql, startApp, waitForPage } from '../lib/app.mjs';
import { startPageServer } from '../lib/pageServer.mjs';

let app;
let pages;

before(async () => {
  pages = await startPageServer();
  app = await startApp({ env: { LINKHAVEN_TEST_PAGE_SERVER: pages.endpoint } });
});

after(async () => {
  await app?.stop();
  await pages?.close();
});

const field = (name) => app.browser.$(`[name="${name}"]`);
const value = (name) => app.browser.execute((n) => document.querySelector(`[name="${n}"]`)?.value ?? null, name);
const statusLine = () =>
  app.browser.execute(() => document.querySelector('.page-info-status')?.textContent || null);

async function waitFor(condition, message, timeout = 15000) {
  await app.browser.waitUntil(condition, { timeout, interval: 50, timeoutMsg: message });
}

async function openAdd() {
  await app.browser.$('.add-bookmark-btn').click();
  await field('url').waitForExist();
}

async function cancelDialog() {
  await app.browser.$('button=取消').click();
  await waitFor(async () => !(await app.browser.$('[name="url"]').isExisting()), 'the dialog closed');
}

/** Waits until the editor's fetch for `path` has been served and its answer handled. */
async function fetched(path, host) {
  await waitFor(async () => pages.asked(path, host).length > 0, `the page ${path} was never asked for`);
  await waitFor(async () => (await statusLine()) !== '正在获取网页信息…', 'the fetch never ended');
}

describe('the editor fills itself', () => {
  test('typing a public address fills title and note from the page, in its charset', async () => {
    await openAdd();
    await field('url').addValue('http://news.example.com/gbk');
    await waitFor(async () => (await value('title')) === '中文标题', 'the title was never filled');
    assert.equal(await value('description'), '说明');

    // A different address replaces what the earlier fill wrote.
    await field('url').clearValue();
    await field('url').addValue('http://news.example.com/utf8');
    await waitFor(async () => (await value('title')) === '开放 & 图谱', 'the second fill never replaced the first');
    assert.equal(await value('description'), '一段 描述');
    await screenshot(app.browser, 'capture-filled');
    await cancelDialog();
  });

  test('a typed title is kept and an emptied note stays empty', async () => {
    await openAdd();
    await field('title').addValue('我自己的标题');
    await field('description').addValue('x');
    await field('description').addValue('\uE003'); // Backspace: the user emptied it
    await field('url').addValue('http://kept.example.com/big5');
    await fetched('/big5', 'kept.example.com');
    assert.equal(await value('title'), '我自己的标题');
    assert.equal(await value('description'), '');

    // Pressing the button offers the page's title for the field the user wrote.
    await app.browser.$('button=获取网页信息').click();
    await waitFor(
      async () => (await app.browser.$('.page-info-offer').isExisting()) === true,
      'the page title was never offered',
    );
    const offered = await app.browser.execute(() => document.querySelector('.page-info-offer-text')?.textContent);
    assert.equal(offered, '网页标题: 繁體標題');
    await app.browser.$('.page-info-offer button').click();
    assert.equal(await value('title'), '繁體標題');
    await cancelDialog();
  });

  test('a local-network address is fetched only when the button is pressed; failures say why', async () => {
    await openAdd();
    await field('url').addValue('http://192.168.1.20/private');
    // Well past the settling time: nothing may have gone out by itself.
    await app.browser.pause(1500);
    assert.equal(pages.asked('/private').length, 0, 'the local address was fetched unasked');
    assert.equal(await value('title'), '');

    await app.browser.$('button=获取网页信息').click();
    await waitFor(async () => (await value('title')) === '路由器设置', 'the button did not fetch the local page');
    assert.equal(pages.asked('/private', '192.168.1.20').length, 1);
    assert.equal(await value('description'), '局域网页面');

    await field('url').clearValue();
    await field('url').addValue('http://news.example.com/image');
    await app.browser.$('button=获取网页信息').click();
    await waitFor(async () => (await statusLine()) === '无法获取网页信息: 不是网页（image/png）', 'no failure line');
    assert.equal(await value('title'), '路由器设置', 'a failure changed nothing');
    await screenshot(app.browser, 'capture-failed');
    await cancelDialog();
  });

  test('saving does not wait for a slow page', async () => {
    pages.setDelay(3000);
    try {
      await openAdd();
      await field('url').addValue('http://slow.example.com/utf8');
      await waitFor(async () => (await statusLine()) === '正在获取网页信息…', 'the fetch never started');
      await app.browser.$('button=添加').click();
      await waitFor(async () => !(await app.browser.$('[name="url"]').isExisting()), 'saving waited for the page');
      const [row] = await sql(app.browser, 'select', 'SELECT title FROM bookmarks WHERE url = ?', [
        'http://slow.example.com/utf8',
      ]);
      assert.equal(row.title, 'http://slow.example.com/utf8');
    } finally {
      pages.setDelay(0);
    }
  });

  test('while editing, the page title is offered, never written by itself', async () => {
    await sql(app.browser, 'execute', 'DELETE FROM bookmarks');
    await sql(
      app.browser,
      'execute',
      "INSERT INTO bookmarks (title, url, favicon_url, category, description, sort_order) VALUES ('旧标题', 'http://edit.example.com/utf8', '', '工作', '旧备注', 0)",
    );
    await app.browser.refresh();
    await waitForPage(app.browser);
    const card = await app.browser.$('.bookmark-card');
    await card.moveTo();
    await app.browser.$('.bookmark-card button[title="编辑"]').click();
    await field('title').waitForExist();
    await app.browser.$('button=获取网页信息').click();
    await waitFor(async () => (await app.browser.$$('.page-info-offer').length) === 2, 'no offers while editing');
    assert.equal(await value('title'), '旧标题');
    assert.equal(await value('description'), '旧备注');
    await screenshot(app.browser, 'capture-offers');
    await app.browser.$$('.page-info-offer button')[1].click(); // the description only
    assert.equal(await value('description'), '一段 描述');
    assert.equal(await value('title'), '旧标题');
    await cancelDialog();
  });
});

describe('bulk titles', () => {
  test('only titles that are still the address are filled, and only empty notes', async () => {
    await sql(app.browser, 'execute', 'DELETE FROM bookmarks');
    const rows = [
      ['http://bulk.example.com/titled/one', 'http://bulk.example.com/titled/one', ''],
      ['http://bulk.example.com/titled/two', 'http://bulk.example.com/titled/two', '我的备注'],
      ['自己起的名字', 'http://bulk.example.com/titled/three', ''],
      ['http://bulk.example.com/missing', 'http://bulk.example.com/missing', ''],
    ];
    for (const [i, [title, url, description]] of rows.entries()) {
      await sql(
        app.browser,
        'execute',
        "INSERT INTO bookmarks (title, url, favicon_url, category, description, sort_order) VALUES (?, ?, '', '工作', ?, ?)",
        [title, url, description, i],
      );
    }
    await app.browser.refresh();
    await waitForPage(app.browser);
    await app.browser.$('button[title="补全网页标题"]').click();
    await waitFor(async () => (await app.browser.$('.bulk-titles-scope').isExisting()) === true, 'no dialog');
    assert.equal(await app.browser.$('.bulk-titles-scope').getText(), '有 3 个书签的标题还是网址。');
    await app.browser.$('button=获取标题').click();
    await waitFor(
      async () => /已为 2 个书签填上网页标题，1 个网页无法获取/.test((await app.browser.$('.bulk-titles-bar').getText()) ?? ''),
      'the run never ended with its summary',
    );
    const stored = await sql(app.browser, 'select', 'SELECT title, url, description FROM bookmarks ORDER BY sort_order');
    assert.deepEqual(stored, [
      { title: '页面 one', url: 'http://bulk.example.com/titled/one', description: '关于 one' },
      { title: '页面 two', url: 'http://bulk.example.com/titled/two', description: '我的备注' },
      { title: '自己起的名字', url: 'http://bulk.example.com/titled/three', description: '' },
      { title: 'http://bulk.example.com/missing', url: 'http://bulk.example.com/missing', description: '' },
    ]);
    assert.equal(pages.asked('/titled/three').length, 0, 'a titled bookmark was fetched');
    // The board shows the new titles without a reload.
    const titles = await app.browser.execute(() =>
      [...document.querySelectorAll('.bookmark-card .bookmark-title')].map((e) => e.textContent),
    );
    assert.ok(titles.includes('页面 one') && titles.includes('页面 two'), JSON.stringify(titles));
    await screenshot(app.browser, 'capture-bulk');
  });
});
