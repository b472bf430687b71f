// Start-up against the real binary and a real SQLite file: schema creation, a second start, the
// migration of an older file, the UNIQUE address, and a database that cannot be opened.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { alertText, invokeInPage, removeRoot, sql, startApp, waitForAlert, waitForPage, xdgFolders } from '../lib/app.mjs';

const DB = 'sqlite:linkhaven.db';

async function exec(browser, query, values = []) {
  return invokeInPage(browser, 'plugin:sql|execute', { db: DB, query, values });
}

/** The main screen is up once the header exists; the content area then leaves its loading state. */
async function waitForMainScreen(browser) {
  await browser.waitUntil(
    () => browser.execute(() => !!document.querySelector('.app-header') && !document.querySelector('.loading-container')),
    { timeout: 20000, interval: 100, timeoutMsg: 'the main screen did not appear' },
  );
}

// Read through the DOM: cards fade in, and WebDriver reports no text for an element still transparent.
const text = (browser, selector) => browser.execute((s) => document.querySelector(s)?.textContent ?? null, selector);

const orderIndex = async (browser) =>
  (await sql(browser, 'select', "SELECT name FROM sqlite_master WHERE type = 'index' AND name = 'bookmarks_board_order'")).map((r) => r.name);

const WRITTEN_STACK =
  "Inter, -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, Oxygen, Ubuntu, Cantarell, 'Fira Sans', 'Droid Sans', 'Helvetica Neue', sans-serif";

const columns = async (browser) => (await sql(browser, 'select', "SELECT name FROM pragma_table_info('bookmarks')")).map((r) => r.name);

// The root's stack as used, and the width of one line set in it and in the written stack.
function measureStacks(written) {
  const width = (family) => {
    const probe = document.createElement('span');
    probe.style.cssText = `position:absolute;white-space:nowrap;font-size:17px;font-weight:700;font-family:${family}`;
    probe.textContent = '书签 Bookmark 0123 ✏️ ⋮⋮';
    document.body.append(probe);
    const w = probe.getBoundingClientRect().width;
    probe.remove();
    return w;
  };
  const used = getComputedStyle(document.documentElement).fontFamily;
  return { used, usedWidth: width(used), writtenWidth: width(written) };
}

describe('start-up', () => {
  test('a fresh start creates the schema and seed; a second start keeps everything and adds nothing', async () => {
    let fonts;
    const first = await startApp({ keepXdg: true });
    try {
      await waitForMainScreen(first.browser);
      assert.deepEqual(await columns(first.browser), [
        'id',
        'title',
        'url',
        'favicon_url',
        'category',
        'description',
        'sort_order',
        'created_at',
        'updated_at',
        'preferred_browser',
        'link_status',
        'link_checked_at',
        'link_final_url',
      ]);
      assert.deepEqual(await sql(first.browser, 'select', 'SELECT name, color, icon FROM categories'), [
        { name: '默认', color: '#3b82f6', icon: '📌' },
      ]);
      assert.equal(await text(first.browser, '.empty-state h2'), '还没有书签');
      assert.deepEqual(await orderIndex(first.browser), ['bookmarks_board_order']);
      // The root's stack keeps only the families this machine has: text is drawn exactly as with the
      // written stack.
      fonts = await first.browser.execute(measureStacks, WRITTEN_STACK);
      assert.equal(fonts.usedWidth, fonts.writtenWidth, JSON.stringify(fonts));
      assert.ok(fonts.usedWidth > 0);
      const inserted = await exec(
        first.browser,
        'INSERT INTO bookmarks (title, url, favicon_url, category, description, preferred_browser) VALUES (?, ?, ?, ?, ?, ?)',
        ['保留', 'https://keep.example/', '', '工作', '', null],
      );
      assert.ok('ok' in inserted, JSON.stringify(inserted));
    } finally {
      await first.stop();
    }

    const second = await startApp({ xdg: first.dirs.root });
    try {
      await waitForMainScreen(second.browser);
      // The pruned stack is taken from the first start instead of probed again, and draws the same.
      const again = await second.browser.execute(measureStacks, WRITTEN_STACK);
      assert.equal(again.used, fonts.used);
      assert.equal(again.usedWidth, again.writtenWidth, JSON.stringify(again));
      assert.equal((await columns(second.browser)).length, 13);
      assert.equal((await sql(second.browser, 'select', 'SELECT COUNT(*) AS n FROM categories'))[0].n, 1);
      assert.equal(await text(second.browser, '.bookmark-title'), '保留');
      // The layout is not remembered.
      assert.equal(await second.browser.$('.app-actions button').getAttribute('title'), '当前布局: 卡片');
    } finally {
      await second.stop();
      await removeRoot(first.dirs.root);
    }
  });

  test('an older table without the newer columns gains them and keeps its rows; a stored address is refused', async () => {
    const app = await startApp();
    try {
      await waitForMainScreen(app.browser);
      // Replace the table by the older shape, as an earlier version created it, with two rows.
      for (const statement of [
        'DROP TABLE bookmarks',
        `CREATE TABLE bookmarks (
           id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, url TEXT NOT NULL UNIQUE,
           favicon_url TEXT, category TEXT DEFAULT 'default', description TEXT,
           created_at DATETIME DEFAULT CURRENT_TIMESTAMP, updated_at DATETIME DEFAULT CURRENT_TIMESTAMP)`,
        "INSERT INTO bookmarks (title, url, favicon_url, category, description) VALUES ('旧一', 'https://old1.example/', '', '学习', '笔记')",
        "INSERT INTO bookmarks (title, url, favicon_url, category, description) VALUES ('旧二', 'https://old2.example/', '', '工作', '')",
      ]) {
        const reply = await exec(app.browser, statement);
        assert.ok('ok' in reply, `${statement}: ${JSON.stringify(reply)}`);
      }
      await app.browser.refresh();
      await waitForPage(app.browser);
      await waitForMainScreen(app.browser);
      const cols = await columns(app.browser);
      assert.deepEqual(cols.slice(-5), ['sort_order', 'preferred_browser', 'link_status', 'link_checked_at', 'link_final_url']);
      assert.deepEqual(await orderIndex(app.browser), ['bookmarks_board_order']);
      assert.deepEqual(
        await sql(app.browser, 'select', 'SELECT title, url, category, description, sort_order, preferred_browser FROM bookmarks ORDER BY id'),
        [
          { title: '旧一', url: 'https://old1.example/', category: '学习', description: '笔记', sort_order: 0, preferred_browser: null },
          { title: '旧二', url: 'https://old2.example/', category: '工作', description: '', sort_order: 0, preferred_browser: null },
        ],
      );
      assert.equal((await app.browser.$$('.bookmark-card')).length, 2);

      const duplicate = await exec(
        app.browser,
        'INSERT INTO bookmarks (title, url, favicon_url, category, description, preferred_browser) VALUES (?, ?, ?, ?, ?, ?)',
        ['又一', 'https://old1.example/', '', '工作', '', null],
      );
      assert.match(duplicate.err ?? '', /UNIQUE/);
      assert.equal((await sql(app.browser, 'select', 'SELECT COUNT(*) AS n FROM bookmarks'))[0].n, 2);
    } finally {
      await app.stop();
    }
  });

  // Permissions would not do here: the tests run as root. (A file that is no database is mended
  // from the backups instead: see the recovery tests.)
  const unusable = [
    {
      // The database cannot be opened at all: the program still starts and the page reports it.
      name: 'a configuration folder that cannot be created',
      prepare(dirs) {
        mkdirSync(path.dirname(dirs.appConfig), { recursive: true });
        writeFileSync(dirs.appConfig, '');
      },
    },
  ];
  for (const { name, prepare } of unusable) test(`${name}: one alert, and the initialising screen stays`, async () => {
    const root = mkdtempSync(path.join(os.tmpdir(), 'linkhaven-e2e-'));
    const dirs = xdgFolders(root);
    prepare(dirs);
    const app = await startApp({ xdg: root, wait: false });
    try {
      assert.match(await waitForAlert(app.browser, 20000), /^数据库初始化失败: /);
      await app.browser.acceptAlert();
      await new Promise((r) => setTimeout(r, 1000));
      const screen = await app.browser.execute(() => ({
        loading: document.querySelector('.app-loading p')?.textContent ?? null,
        header: !!document.querySelector('.app-header'),
      }));
      assert.deepEqual(screen, { loading: '正在初始化数据库...', header: false });
      assert.equal(await alertText(app.browser), null, 'the failure is reported once');
    } finally {
      await app.stop();
      await removeRoot(root);
    }
  });
});
