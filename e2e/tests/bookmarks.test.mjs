// Adding, editing, opening, reading and deleting bookmarks with real clicks in the real window.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { invokeInPage, openedUrls, removeRoot, screenshot, startApp, waitForAlert, waitForBoardReady, xdgFolders } from '../lib/app.mjs';
import { startPageServer } from '../lib/pageServer.mjs';

const DB = 'sqlite:linkhaven.db';
let app;
let root;
let fixtureBrowser;
let fixtureArgs;
let pages;

async function rows(query, values = []) {
  const reply = await invokeInPage(app.browser, 'plugin:sql|select', { db: DB, query, values });
  assert.ok('ok' in reply, JSON.stringify(reply));
  return reply.ok;
}

async function waitFor(condition, message, timeout = 10000) {
  await app.browser.waitUntil(condition, { timeout, interval: 100, timeoutMsg: message });
}

const pageState = () =>
  app.browser.execute(() => ({
    dialog: document.querySelector('[style*="z-index: 1000"] h2')?.textContent ?? null,
    banner: document.querySelector('.error-banner')?.textContent ?? null,
    titles: [...document.querySelectorAll('.bookmark-card .bookmark-title')].map((e) => e.textContent),
    loading: !!document.querySelector('.loading-container'),
  }));

// Everything on screen that can say why a save did not happen, for a failure's message.
const pageDetails = () =>
  app.browser.execute(() => {
    const url = document.querySelector('input[name="url"]');
    return {
      url: url ? { value: url.value, valid: url.validity.valid, message: url.validationMessage } : null,
      editorFailure: document.querySelector('.editor-failure')?.textContent ?? null,
      alerts: [...document.querySelectorAll('[role="alert"], [role="status"]')].map((e) => e.textContent),
      focused: document.activeElement ? `${document.activeElement.tagName}.${document.activeElement.className}` : null,
      cards: document.querySelectorAll('.bookmark-card').length,
    };
  });

async function waitForBoard(titles) {
  let last = null;
  try {
    await waitFor(async () => {
      last = await pageState();
      return !last.loading && JSON.stringify(last.titles) === JSON.stringify(titles);
    }, 'board');
  } catch {
    // What the page showed instead says whether the save failed, hung or never started.
    const details = await pageDetails().catch((error) => String(error));
    throw new Error(`board never showed ${JSON.stringify(titles)}; it showed ${JSON.stringify(last)}; ${JSON.stringify(details)}`);
  }
}

/** The card with this title, hovered so that its action buttons show, as a person would. */
async function hoverCard(title) {
  const card = await app.browser.$(`//div[contains(@class,"bookmark-card")][.//h3[text()=${JSON.stringify(title)}]]`);
  await card.moveTo();
  await app.browser.pause(300);
  return card;
}

before(async () => {
  root = mkdtempSync(path.join(os.tmpdir(), 'linkhaven-e2e-'));
  const dirs = xdgFolders(root);
  // A browser installed for this user only: a script that writes the arguments it was started with.
  fixtureBrowser = path.join(root, 'fixture-browser.sh');
  fixtureArgs = path.join(root, 'fixture-browser-args.txt');
  writeFileSync(fixtureBrowser, `#!/bin/sh\nprintf '%s\\n' "$@" > '${fixtureArgs}'\n`);
  chmodSync(fixtureBrowser, 0o755);
  // Browsers are looked up machine-wide (the system data folders), so the fixture's entry goes into
  // a folder put first on XDG_DATA_DIRS for the application started below.
  const machine = path.join(root, 'machine');
  mkdirSync(path.join(machine, 'applications'), { recursive: true });
  writeFileSync(
    path.join(machine, 'applications', 'fixture-browser.desktop'),
    ['[Desktop Entry]', 'Type=Application', 'Name=Fixture Browser', `Exec=${fixtureBrowser} %u`, 'Categories=Network;WebBrowser;', ''].join('\n'),
  );
  process.env.XDG_DATA_DIRS = [machine, process.env.XDG_DATA_DIRS || '/usr/local/share:/usr/share'].join(':');
  // The editor asks for a typed address's page by itself: here it reaches a loopback server that
  // knows none of these pages, never the machine's network.
  pages = await startPageServer();
  app = await startApp({ xdg: root, env: { LINKHAVEN_TEST_PAGE_SERVER: pages.endpoint } });
  await waitFor(async () => (await app.browser.$$('.empty-state')).length === 1, 'the empty board did not appear', 20000);
  // These tests are about the dialogs, not the start: a person's first press comes a moment after
  // the board shows, once the start's own late work (browsers found, address keys) is done. A press
  // at any moment after the first frame is the steady-board test's subject.
  await waitForBoardReady(app.browser);
  await app.browser.pause(1500);
});

after(async () => {
  await app?.stop();
  await pages?.close();
  if (root) await removeRoot(root);
});

describe('bookmarks in the real window', () => {
  const address = 'https://add.example/page';

  test('adding with an empty title stores the address as the title and shows its card', async () => {
    await app.browser.$('.add-bookmark-btn').click();
    await waitFor(async () => (await pageState()).dialog === '添加书签', 'the add dialog did not open');
    await app.browser.$('input[name="url"]').setValue(address);
    assert.equal(await app.browser.$('input[name="url"]').getValue(), address, 'the address field does not hold what was typed');
    await screenshot(app.browser, 'editor-add');
    await app.browser.$('button[type="submit"]').click();
    await waitForBoard([address]);
    assert.equal((await pageState()).dialog, null);
    assert.deepEqual(await rows('SELECT title, url, favicon_url, category, description, preferred_browser FROM bookmarks'), [
      { title: address, url: address, favicon_url: '', category: '工作', description: '', preferred_browser: null },
    ]);
    assert.equal(await app.browser.execute(() => document.querySelector('.bookmark-url').textContent), 'add.example');
  });

  test('opening a card without a chosen browser hands the address to the system opener', async () => {
    // The card's light sweep lies over its text, so a press lands on the card element itself.
    await app.browser.$('.bookmark-card').click();
    await waitFor(async () => openedUrls(app.dirs).includes(address), 'the opener never received the address');
  });

  test('an address already stored keeps the dialog open with its entries, says so in plain words and opens the stored one\'s editor', async () => {
    await app.browser.$('.add-bookmark-btn').click();
    await app.browser.$('input[name="url"]').setValue(address);
    await app.browser.$('input[name="title"]').setValue('重复');
    await app.browser.$('button[type="submit"]').click();
    const said = `添加书签失败: 这个网址已经收藏过了「${address}」编辑已有书签`;
    await waitFor(async () => (await pageState()).banner === `⚠️ ${said}`, 'no failure banner in plain words');
    assert.equal(await app.browser.execute(() => document.querySelector('.editor-failure')?.textContent), said);
    await screenshot(app.browser, 'editor-duplicate-address');
    assert.equal((await pageState()).dialog, '添加书签');
    assert.equal(await app.browser.$('input[name="title"]').getValue(), '重复');
    assert.equal((await rows('SELECT COUNT(*) AS n FROM bookmarks'))[0].n, 1);
    await app.browser.$('.editor-failure button').click();
    await waitFor(async () => (await pageState()).dialog === '编辑书签', 'the stored bookmark\'s editor did not open');
    assert.equal(await app.browser.$('input[name="url"]').getValue(), address);
    assert.equal(await app.browser.$('input[name="title"]').getValue(), address);
    await app.browser.$('button=取消').click();
    await waitFor(async () => (await pageState()).dialog === null, 'the dialog did not close');
  });

  test('editing keeps the address, stores an emptied title as the address and an emptied note as empty; the chosen browser opens it', async () => {
    const id = (await rows('SELECT id FROM bookmarks'))[0].id;
    await invokeInPage(app.browser, 'plugin:sql|execute', {
      db: DB,
      query: 'UPDATE bookmarks SET title = ?, description = ? WHERE id = ?',
      values: ['临时标题', '旧备注', id],
    });
    await app.browser.refresh();
    await waitForBoard(['临时标题']);

    const editing = await hoverCard('临时标题');
    await editing.$('.edit-btn').click();
    await waitFor(async () => (await pageState()).dialog === '编辑书签', 'the edit dialog did not open');
    const url = await app.browser.$('input[name="url"]');
    assert.equal(await url.isEnabled(), false);
    assert.equal(await url.getValue(), address);
    const detected = (await invokeInPage(app.browser, 'detect_browsers')).ok;
    assert.ok(detected.some((b) => b.path === fixtureBrowser), JSON.stringify(detected));
    const browserLabel = await app.browser.execute(() => [...document.querySelectorAll('form label')].pop().textContent);
    assert.equal(browserLabel, `指定浏览器 （检测到 ${detected.length} 个浏览器）`);
    await app.browser.$('input[name="title"]').clearValue();
    await app.browser.$('textarea[name="description"]').clearValue();
    await app.browser.$('select[name="preferred_browser"]').selectByAttribute('value', fixtureBrowser);
    await screenshot(app.browser, 'editor-edit');
    await app.browser.$('button=更新').click();
    await waitForBoard([address]);
    assert.deepEqual(await rows('SELECT title, url, description, preferred_browser FROM bookmarks'), [
      { title: address, url: address, description: '', preferred_browser: fixtureBrowser },
    ]);
    assert.equal((await pageState()).banner, null, 'the successful reload cleared the earlier failure');

    await app.browser.$('.bookmark-card').click();
    await waitFor(async () => existsSync(fixtureArgs), 'the fixture browser was not started');
    assert.deepEqual(readFileSync(fixtureArgs, 'utf8').split('\n').filter(Boolean), [address]);
  });

  test('an edit that leaves the browser alone keeps the stored browser', async () => {
    await app.browser.refresh();
    await waitForBoard([address]);
    const editing = await hoverCard(address);
    await editing.$('.edit-btn').click();
    await waitFor(async () => (await pageState()).dialog === '编辑书签', 'the edit dialog did not open');
    const select = await app.browser.$('select[name="preferred_browser"]');
    await waitFor(async () => (await select.getValue()) === fixtureBrowser, 'the stored browser is not selected');
    await app.browser.$('textarea[name="description"]').setValue('只改备注');
    await app.browser.$('button=更新').click();
    await waitFor(async () => (await pageState()).dialog === null, 'the edit dialog did not close');
    await waitForBoard([address]);
    assert.deepEqual(await rows('SELECT description, preferred_browser FROM bookmarks'), [
      { description: '只改备注', preferred_browser: fixtureBrowser },
    ]);
  });

  test('the note viewer shows a long note with its line breaks', async () => {
    const note = ['第一行：一个很长的备注', '第二行', '', '第四行 ' + 'x'.repeat(120)].join('\n');
    await app.browser.$('.add-bookmark-btn').click();
    await app.browser.$('input[name="url"]').setValue('https://note.example/');
    await app.browser.$('input[name="title"]').setValue('带备注');
    // Typed as a person would: the line breaks are presses of the Enter key.
    await app.browser.$('textarea[name="description"]').setValue(note.split('\n').join('\uE007'));
    await app.browser.$('button*=学习').click();
    await app.browser.$('button[type="submit"]').click();
    await waitFor(async () => (await pageState()).titles.includes('带备注'), 'the second card did not appear');
    assert.equal((await rows("SELECT description, category FROM bookmarks WHERE title = '带备注'"))[0].description, note);
    await app.browser.pause(700); // let the entrance animation finish
    await screenshot(app.browser, 'main-screen');

    const noted = await hoverCard('带备注');
    await noted.$('.view-note-btn').click();
    await waitFor(async () => (await pageState()).dialog === '查看备注', 'the note viewer did not open');
    const shown = await app.browser.execute(() => {
      const box = document.querySelector('[style*="pre-wrap"]');
      return { text: box.textContent, lines: box.innerText.split('\n').length };
    });
    assert.equal(shown.text, note);
    assert.ok(shown.lines >= 4, `rendered ${shown.lines} lines`);
    await screenshot(app.browser, 'note-viewer');
    await app.browser.$('button=关闭').click();
    await waitFor(async () => (await pageState()).dialog === null, 'the note viewer did not close');
  });

  test('deleting asks with the title in quotes; cancel keeps the card, OK removes it', async () => {
    // Both rows share position key 0, so the newer one comes first.
    await waitForBoard(['带备注', address]);
    let card = await hoverCard('带备注');
    await card.$('.delete-btn').click();
    assert.equal(await waitForAlert(app.browser), '确定要删除 "带备注" 吗？');
    await app.browser.dismissAlert();
    await app.browser.pause(300);
    assert.deepEqual((await pageState()).titles, ['带备注', address]);

    card = await hoverCard('带备注');
    await card.$('.delete-btn').click();
    await waitForAlert(app.browser);
    await app.browser.acceptAlert();
    await waitForBoard([address]);
    assert.equal((await rows('SELECT COUNT(*) AS n FROM bookmarks'))[0].n, 1);
  });

  test('nine presses of the layout button return to "卡片"', async () => {
    const seen = [];
    for (let i = 0; i < 9; i++) {
      await app.browser.$('.app-actions button').click();
      seen.push(await app.browser.$('.app-actions button').getAttribute('title'));
    }
    assert.deepEqual(seen, ['轮播', '时间线', '蜂巢', '瀑布流', '网格', '3D立方体', '杂志', '看板', '卡片'].map((l) => `当前布局: ${l}`));
    assert.equal((await app.browser.$$('.bookmarks-cards')).length, 1);
  });

  test('a custom category made through the prompts survives a restart', async () => {
    await app.browser.$('.add-bookmark-btn').click();
    await app.browser.$('button=新建').click();
    assert.equal(await waitForAlert(app.browser), '输入新分类名称:');
    await app.browser.sendAlertText(' 阅读 ');
    await app.browser.acceptAlert();
    assert.equal(await waitForAlert(app.browser), '输入分类图标 (emoji):');
    await app.browser.acceptAlert();
    assert.equal(await waitForAlert(app.browser), '输入分类颜色 (hex):');
    await app.browser.dismissAlert();
    await waitFor(async () => (await app.browser.$$('.category-btn')).length === 11, 'no new category button');
    assert.equal(await app.browser.$('input[name="category"]').getValue(), '阅读');
    await app.browser.$('button=取消').click();

    await app.stop();
    app = await startApp({ xdg: root, env: { LINKHAVEN_TEST_PAGE_SERVER: pages.endpoint } });
    await waitFor(async () => (await pageState()).titles.length === 1, 'the board did not come back', 20000);
    await app.browser.$('.add-bookmark-btn').click();
    const names = await app.browser.execute(() => [...document.querySelectorAll('.category-btn')].map((b) => b.textContent));
    assert.equal(names.length, 11);
    assert.equal(names[10], '📁阅读');
    const stored = await app.browser.execute(() => localStorage.getItem('customCategories'));
    assert.equal(stored, '[{"name":"阅读","icon":"📁","color":"#3b82f6"}]');
  });
});
