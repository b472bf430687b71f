// Tags in the real window: the editor's tag field with its completion, a card's tag chip filtering
// the board, the "#tag" search, the tag manager's rename (a merge) and delete, and how the chips
// look across themes and layouts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openedUrls, removeRoot, sql, startApp, waitForAlert, waitForBoardReady, waitForPage, xdgFolders } from '../lib/app.mjs';

let app;

const SEED = [
  ['前端框架', 'https://react.invalid/', '工作', ['frontend', 'framework', 'javascript', 'docs', 'ui']],
  ['样式手册', 'https://css.invalid/', '学习', ['frontend', 'css']],
  ['后端', 'https://server.invalid/', '工作', ['backend']],
  ['一个标题很长很长的书签，用来看看标签和截断', 'https://long.invalid/', '学习', ['一个很长很长很长的中文标签名字', 'frontend']],
];

async function waitFor(condition, message, timeout = 15000) {
  await app.browser.waitUntil(condition, { timeout, interval: 100, timeoutMsg: message });
}

const board = () =>
  app.browser.execute(() =>
    [...document.querySelectorAll('.bookmark-card')].map((card) => ({
      title: card.querySelector('.bookmark-title')?.textContent,
      tags: [...card.querySelectorAll('.bookmark-tag')].map((chip) => chip.textContent),
    })),
  );
const titles = async () => (await board()).map((card) => card.title);

const tagsOf = async (url) =>
  (
    await sql(
      app.browser,
      'select',
      'SELECT t.name FROM bookmark_tags bt JOIN tags t ON t.id = bt.tag_id JOIN bookmarks b ON b.id = bt.bookmark_id WHERE b.url = ? ORDER BY bt.position',
      [url],
    )
  ).map((row) => row.name);

async function windowShot(name) {
  const dir = process.env.E2E_SCREENSHOTS ?? path.join(os.tmpdir(), 'linkhaven-e2e-screenshots');
  mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `${name}.png`);
  const [x, y, w, h] = await app.browser.execute(() => [window.screenX, window.screenY, window.innerWidth, window.innerHeight]);
  execFileSync('import', ['-window', 'root', '-crop', `${w}x${h}+${x}+${y}`, '+repage', file]);
  return file;
}

before(async () => {
  app = await startApp();
  // The page has made the tag tables once the empty board shows.
  await waitFor(async () => (await app.browser.$$('.empty-state')).length === 1, 'the empty board did not appear');
  for (const [title, url, category, tags] of SEED) {
    await sql(app.browser, 'execute', 'INSERT INTO bookmarks (title, url, favicon_url, category) VALUES (?, ?, ?, ?)', [
      title,
      url,
      '',
      category,
    ]);
    for (const [position, name] of tags.entries()) {
      await sql(app.browser, 'execute', 'INSERT OR IGNORE INTO tags (name, key) VALUES (?, ?)', [name, name.toLowerCase()]);
      await sql(
        app.browser,
        'execute',
        'INSERT INTO bookmark_tags (bookmark_id, tag_id, position) SELECT b.id, t.id, ? FROM bookmarks b, tags t WHERE b.url = ? AND t.key = ?',
        [position, url, name.toLowerCase()],
      );
    }
  }
  await app.browser.refresh();
  await waitForPage(app.browser);
  await waitFor(async () => (await board()).length === SEED.length, 'the seeded cards did not show');
});

after(async () => {
  await app?.stop();
});

describe('tags', () => {
  test('a card shows up to three tags and "+N"; the chip row lists them, most used first', async () => {
    const cards = await board();
    assert.deepEqual(cards.find((card) => card.title === '前端框架').tags, ['#frontend', '#framework', '#javascript', '+2']);
    const row = await app.browser.execute(() => [...document.querySelectorAll('.tag-chip')].map((chip) => chip.textContent));
    assert.equal(row[0], '#frontend3');
    assert.equal(row.length, 8);
  });

  test('the editor adds tags with completion, Enter, comma and Backspace, and stores them', async () => {
    await app.browser.$('button[title="添加书签"]').click();
    await app.browser.$('input[name="url"]').waitForDisplayed();
    await app.browser.$('input[name="url"]').setValue('https://new.invalid/');
    const field = app.browser.$('input[aria-label="标签"]');
    await field.click();
    await field.addValue('FR');
    await waitFor(
      async () => (await app.browser.$$('.tag-suggestion')).length === 2,
      'the completion did not offer the two tags starting with "fr"',
    );
    const offered = await app.browser.execute(() => [...document.querySelectorAll('.tag-suggestion')].map((s) => s.firstChild.textContent));
    assert.deepEqual(offered, ['#frontend', '#framework']);
    await app.browser.keys(['ArrowDown', 'Enter']);
    // A comma ends a tag too; Backspace in the empty field takes the last one back.
    await field.addValue('临时,');
    await app.browser.keys(['Backspace']);
    await field.addValue('新标签');
    await app.browser.keys(['Enter']);
    const chosen = await app.browser.execute(() => [...document.querySelectorAll('.tag-input-chip')].map((c) => c.textContent.replace('×', '')));
    assert.deepEqual(chosen, ['#frontend', '#新标签']);
    await field.addValue('ja');
    await waitFor(async () => (await app.browser.$$('.tag-suggestion')).length === 1, 'no completion for "ja"');
    await windowShot('tags-editor');
    // One key per call: the driver sends a repeated key in one call as a single press.
    for (let i = 0; i < 2; i++) await app.browser.keys(['Backspace']);
    assert.equal(await field.getValue(), '');
    await app.browser.$('button[type="submit"]').click();
    await waitFor(async () => (await board()).length === SEED.length + 1, 'the new card did not show');
    await app.browser.$('form').waitForExist({ reverse: true });
    assert.deepEqual(await tagsOf('https://new.invalid/'), ['frontend', '新标签']);
    assert.deepEqual((await board()).find((card) => card.title === 'https://new.invalid/').tags, ['#frontend', '#新标签']);
  });

  test('a card\'s tag chip filters the board, the "#" search narrows it, and the chip clears it', async () => {
    const chip = await app.browser.$('.bookmark-tag=#css');
    await chip.click();
    await waitFor(async () => (await titles()).length === 1, 'the board was not filtered by the tag');
    assert.deepEqual(await titles(), ['样式手册']);
    // The chip's text as the page holds it: the driver's visible-text rule leaves out text in a
    // box that clips its overflow (the name's ellipsis), though it is drawn in full.
    const selected = await app.browser.$('.tag-chip.selected').getProperty('textContent');
    assert.equal(String(selected).replace(/\s/g, ''), '#css1');
    // A real click (the driver's, at the chip's place) filtered; it did not open the address.
    assert.deepEqual(openedUrls(app.dirs), []);
    await app.browser.$('.tag-chip.selected').click();
    await waitFor(async () => (await titles()).length === SEED.length + 1, 'the board did not come back');

    await app.browser.$('.search-input').addValue('#Frontend #新标签');
    await waitFor(async () => (await titles()).length === 1, 'the search did not apply both tags');
    assert.deepEqual(await titles(), ['https://new.invalid/']);
    await app.browser.$('button[title="清除搜索"]').click();
    await waitFor(async () => (await titles()).length === SEED.length + 1, 'the board did not come back');
  });

  test('the manager renames a tag onto another (a merge) and deletes one after naming its count', async () => {
    await app.browser.$('.tag-chip-more').click();
    await app.browser.$('.tag-manager').waitForDisplayed();
    await app.browser.$('li[data-tag="framework"] .tag-manager-rename').click();
    const name = app.browser.$('.tag-manager-name-field');
    await name.setValue('Frontend');
    await waitFor(
      async () => (await app.browser.$('.tag-manager-edit button[type="submit"]').getText()) === '合并',
      `no merge offered for "${await name.getValue()}"`,
    );
    assert.match(await app.browser.$('.tag-manager-hint').getText(), /将合并到已有标签 #frontend（4 个书签）/);
    await app.browser.$('.tag-manager-edit button[type="submit"]').click();
    await waitFor(async () => !(await app.browser.$('li[data-tag="framework"]').isExisting()), 'the merged tag stayed listed');
    assert.deepEqual(await tagsOf('https://react.invalid/'), ['Frontend', 'javascript', 'docs', 'ui']);
    assert.deepEqual(await tagsOf('https://css.invalid/'), ['Frontend', 'css']);
    const [{ n }] = await sql(app.browser, 'select', "SELECT COUNT(*) AS n FROM tags WHERE key = 'framework'");
    assert.equal(n, 0);
    assert.deepEqual((await board()).find((card) => card.title === '前端框架').tags, ['#Frontend', '#javascript', '#docs', '+1']);

    await app.browser.$('li[data-tag="新标签"] .tag-manager-delete').click();
    assert.equal(await waitForAlert(app.browser, 5000), '确定要从 1 个书签上删除标签 "新标签" 吗？');
    await app.browser.acceptAlert();
    await waitFor(async () => !(await app.browser.$('li[data-tag="新标签"]').isExisting()), 'the deleted tag stayed listed');
    assert.deepEqual(await tagsOf('https://new.invalid/'), ['Frontend']);
    await windowShot('tags-manager');
    await app.browser.$('.tag-manager .transfer-footer button').click();
  });

  test('the chips look right across themes and layouts (screenshots)', async () => {
    const shots = [];
    for (const theme of ['light', 'dark', 'purple', 'cyberpunk']) {
      await app.browser.execute((id) => localStorage.setItem('theme', id), theme);
      await app.browser.refresh();
      await waitForPage(app.browser);
      await waitFor(async () => (await board()).length === SEED.length + 1, 'the board did not show');
      await app.browser.pause(800);
      shots.push(await windowShot(`tags-${theme}`));
    }
    for (let i = 1; i < 9; i++) {
      await app.browser.$('button[title^="当前布局"]').click();
      await app.browser.pause(1200);
      const layout = await app.browser.execute(() => document.querySelector('button[title^="当前布局"]').title);
      shots.push(await windowShot(`tags-layout-${i}-${layout.replace('当前布局: ', '')}`));
    }
    assert.equal(shots.length, 12);
  });
});

describe('a backup made before tags', () => {
  // The shape an early version wrote: no tag tables, no categories table, none of the later columns;
  // its import put a link's tags on the note's last line.
  const OLD_FILE = `CREATE TABLE bookmarks (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, url TEXT NOT NULL UNIQUE,
      favicon_url TEXT, category TEXT NOT NULL DEFAULT '默认', description TEXT,
      created_at DATETIME DEFAULT CURRENT_TIMESTAMP, updated_at DATETIME DEFAULT CURRENT_TIMESTAMP);
    INSERT INTO bookmarks (title, url, favicon_url, category, description) VALUES
      ('旧的一个', 'https://old-one.invalid/', '', '工作', '第一行' || char(10) || '标签: 旧标签, 另一个'),
      ('旧的两个', 'https://old-two.invalid/', '', '学习', NULL);`;
  let restored;
  let root;

  after(async () => {
    await restored?.stop();
    if (root) await removeRoot(root);
  });

  test('restores through the dialog with its bookmarks, and its note\'s tag line becomes tags', async () => {
    root = mkdtempSync(path.join(os.tmpdir(), 'linkhaven-e2e-'));
    const dirs = xdgFolders(root);
    const backups = path.join(dirs.appConfig, 'backups');
    mkdirSync(backups, { recursive: true });
    execFileSync('sqlite3', [path.join(backups, 'linkhaven-2026-01-02.db'), OLD_FILE]);
    restored = await startApp({ xdg: root });
    const { browser } = restored;
    await waitForBoardReady(browser);

    await browser.$('button[aria-label="导入/导出"]').click();
    await browser.$('button*=备份与恢复').click();
    const row = await browser.$('li.backup-row[data-name="linkhaven-2026-01-02.db"]');
    await row.waitForExist({ timeout: 10000 });
    await row.$('button*=恢复').click();
    assert.match(await waitForAlert(browser), /^确定要恢复 .* 的备份吗？/);
    await browser.acceptAlert();

    await browser.waitUntil(
      async () =>
        (await browser.execute(() => [...document.querySelectorAll('.bookmark-card .bookmark-title')].map((e) => e.textContent).join())) ===
        '旧的一个,旧的两个',
      { timeout: 15000, timeoutMsg: 'the restored bookmarks did not show' },
    );
    const rows = await sql(
      browser,
      'select',
      `SELECT b.url, b.description,
         (SELECT group_concat(name, ',') FROM (SELECT t.name FROM bookmark_tags bt JOIN tags t ON t.id = bt.tag_id
           WHERE bt.bookmark_id = b.id ORDER BY bt.position)) AS tags
       FROM bookmarks b ORDER BY b.url`,
    );
    assert.deepEqual(rows, [
      { url: 'https://old-one.invalid/', description: '第一行', tags: '旧标签,另一个' },
      { url: 'https://old-two.invalid/', description: null, tags: null },
    ]);
    const chips = await browser.execute(() => [...document.querySelectorAll('.bookmark-tag')].map((chip) => chip.textContent));
    assert.deepEqual(chips.sort(), ['#另一个', '#旧标签'].sort());
  });
});
