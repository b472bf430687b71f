// What a screen reader receives: the window's accessible tree as the desktop's accessibility bus
// serves it, read with the same library screen readers use. The suite's runner turns the bridge to
// that bus off for every other test (NO_AT_BRIDGE=1); this program is started with it on, and the
// bus itself is started on demand by the session bus the runner provides.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { sql, startApp, waitForPage } from '../lib/app.mjs';

const READER = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'lib', 'atspi_tree.py');
// Debian's own interpreter: the library is a Debian package, not on another Python's path.
const PYTHON = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';

const HEADER_NAMES = ['切换主题', '设置计时器', '按分类排序', '导入/导出', '检查失效链接', '打开项目主页', '添加书签'];
const TITLES = ['开发文档', '设计灵感', '新闻速递'];

function readTree(pid) {
  return new Promise((resolve, reject) => {
    execFile(PYTHON, [READER, String(pid)], { maxBuffer: 64 * 1024 * 1024, timeout: 60000 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${error.message}\n${stderr}`));
      else resolve(JSON.parse(stdout || '[]'));
    });
  });
}

/** Reads the tree until `ready` holds for it (the web process fills its part in lazily). */
async function treeWhen(pid, ready, what) {
  const deadline = Date.now() + 30000;
  let tree = [];
  while (Date.now() < deadline) {
    tree = await readTree(pid);
    if (ready(tree)) return tree;
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
  const sample = tree
    .filter((n) => n.name)
    .slice(0, 80)
    .map((n) => `${n.role}:${n.name}`);
  assert.fail(`${what}; the tree held ${tree.length} objects, named ones: ${sample.join(' | ')}`);
}

const named = (tree, name, roles) => tree.filter((n) => n.name === name && (!roles || roles.includes(n.role)));

describe('the accessibility bus', () => {
  let app;
  let browser;
  before(async () => {
    app = await startApp({ env: { NO_AT_BRIDGE: '0' } });
    browser = app.browser;
    await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.app-header')), { timeout: 20000 });
    for (const [i, title] of TITLES.entries()) {
      await sql(
        browser,
        'execute',
        "INSERT INTO bookmarks (title, url, favicon_url, category, description, sort_order) VALUES (?, ?, '', '工作', '', ?)",
        [title, `https://site${i}.invalid/`, i],
      );
    }
    await browser.refresh();
    await waitForPage(browser);
    await browser.waitUntil(() => browser.execute(() => document.querySelectorAll('[data-bookmark-id]').length === 3), {
      timeout: 20000,
    });
  });
  after(async () => {
    await app?.stop();
  });

  it('holds the header controls by their Chinese names, one object per card named by its title, and the open dialog by its name', async () => {
    const pid = app.appPid();
    assert.ok(pid, 'the application is not running');
    const buttons = (tree) => tree.filter((n) => n.role === 'push button' || n.role === 'toggle button');
    const board = await treeWhen(
      pid,
      (tree) => HEADER_NAMES.every((name) => buttons(tree).some((b) => b.name === name)) && TITLES.every((t) => named(tree, t).length > 0),
      'the header buttons and the cards did not appear on the bus',
    );
    assert.ok(
      buttons(board).some((b) => b.name.startsWith('切换布局，当前布局: 卡片')),
      'the layout button is not named by its layout',
    );
    // No header button is known by its emoji alone.
    assert.deepEqual(
      buttons(board).filter((b) => /^\p{Extended_Pictographic}/u.test(b.name)).map((b) => b.name),
      [],
    );
    for (const title of TITLES) {
      const cards = board.filter((n) => n.name === title && n.role !== 'heading' && n.role !== 'static' && n.role !== 'label');
      assert.equal(cards.length, 1, `card ${title}: ${JSON.stringify(named(board, title))}`);
      assert.match(cards[0].description, /site\d\.invalid.*工作/, `card ${title} is not described by its host and category`);
    }

    await browser.execute(() => document.querySelector('.app-actions button[aria-label="添加书签"]').click());
    const withDialog = await treeWhen(
      pid,
      (tree) => tree.some((n) => n.role === 'dialog' && n.name === '添加书签'),
      'no dialog named 添加书签 on the bus',
    );
    assert.ok(withDialog.some((n) => n.role === 'entry' && n.name === '网址'), 'the address field is not named');
  });
});
