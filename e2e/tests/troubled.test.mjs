// The program on a troubled machine: the page's process dying, data folders that take no data, a
// database that can be read but not written. Everything here drives the real binary.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { closeSync, mkdirSync, mkdtempSync, openSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { alertText, invokeInPage, processesUnder, removeRoot, screenshot, startApp, waitForPage, xdgFolders } from '../lib/app.mjs';

const DB = 'sqlite:linkhaven.db';

/** Pids of this app's page processes. */
const pageProcesses = (dirs) => processesUnder(dirs.root, 'WebKitWebProcess');

async function killPage(dirs) {
  const pids = pageProcesses(dirs);
  assert.ok(pids.length > 0, 'no page process found');
  for (const pid of pids) process.kill(pid, 'SIGKILL');
}

async function until(condition, message, timeout = 20000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    if (await condition()) return;
    await new Promise((r) => setTimeout(r, 150));
  }
  throw new Error(message);
}

const logLines = (app, pattern) => app.driverLog().split('\n').filter((line) => pattern.test(line));

/** Presses Return in the application's window: the message's "重新加载" button has the focus. */
function pressReturnInWindow() {
  const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Linkhaven$'], { encoding: 'utf8' })
    .split('\n')
    .filter(Boolean);
  assert.ok(ids.length > 0, 'no Linkhaven window on the display');
  execFileSync('xdotool', ['windowfocus', '--sync', ids.at(-1)]);
  execFileSync('xdotool', ['key', '--window', ids.at(-1), 'Return']);
}

/** Saves the window as a person sees it, without asking the (possibly gone) page for anything. */
function windowPicture(name) {
  const folder = process.env.E2E_SCREENSHOTS ?? path.join(os.tmpdir(), 'linkhaven-e2e-screenshots');
  mkdirSync(folder, { recursive: true });
  const id = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Linkhaven$'], { encoding: 'utf8' })
    .split('\n')
    .filter(Boolean)
    .at(-1);
  const file = path.join(folder, `${name}.png`);
  execFileSync('import', ['-window', id, file], { stdio: ['ignore', 'ignore', 'pipe'], timeout: 30000 });
  return file;
}

/** A small tmpfs at `folder`, or null where this user may not mount (then the test is skipped). */
function mountSmall(folder, size) {
  mkdirSync(folder, { recursive: true });
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${size}`, 'tmpfs', folder], { stdio: 'pipe' });
    return folder;
  } catch {
    return null;
  }
}
const unmount = (folder) => execFileSync('umount', ['-l', folder], { stdio: 'pipe' });
const remount = (folder, mode) => execFileSync('mount', ['-o', `remount,${mode}`, folder], { stdio: 'pipe' });

/** Fills the file system holding `folder` to the last block. */
function fill(folder) {
  const filler = path.join(folder, 'filler');
  try {
    execFileSync('dd', ['if=/dev/zero', `of=${filler}`, 'bs=4k'], { stdio: 'pipe' });
  } catch {
    // dd stops with "No space left on device", which is the point
  }
  return filler;
}

const started = [];
async function start(options) {
  const app = await startApp(options);
  started.push(app);
  return app;
}
const mounts = [];
after(async () => {
  for (const app of started) await app.stop();
  for (const folder of mounts.reverse()) {
    try {
      unmount(folder);
    } catch {
      // already gone
    }
  }
});

// The driver's session does not outlive the page's process, so this part runs the production
// binary directly and looks at the window the way a person does: the screen before and after.
describe('the page process dies', () => {
  const root = mkdtempSync(path.join(os.tmpdir(), 'linkhaven-e2e-'));
  const dirs = xdgFolders(root);
  const binary = path.join(path.dirname(process.env.LINKHAVEN_BINARY ?? ''), 'linkhaven');
  let child;
  let log = '';
  after(async () => {
    if (child && child.exitCode === null) child.kill('SIGTERM');
    await removeRoot(root);
  });
  // The program may still be writing its start's schema steps (the tables, then the indexes and the
  // tags' tables) when the test writes beside it: the test waits for the lock instead of failing.
  const sql = (statement) =>
    execFileSync('sqlite3', ['-cmd', '.timeout 10000', dirs.database, statement], { encoding: 'utf8' }).trim();
  const lines = (pattern) => log.split('\n').filter((line) => pattern.test(line));
  /** Share of pixels that differ between two pictures of the window. */
  const difference = (a, b) => {
    // compare prints the count of differing pixels on standard error, whether it exits 0 (alike) or 1.
    const out = spawnSync('compare', ['-metric', 'AE', '-fuzz', '2%', a, b, 'null:'], { encoding: 'utf8' }).stderr;
    const [width, height] = execFileSync('identify', ['-format', '%w %h', a], { encoding: 'utf8' }).split(' ').map(Number);
    return Number.parseFloat(out) / (width * height);
  };
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  /**
   * A picture of the window once it has stopped changing (three pictures in a row alike): on a busy
   * machine the page may take many seconds to paint after a reload.
   */
  const steadyPicture = async (name) => {
    let previous = windowPicture(`${name}-a`);
    let alike = 0;
    for (let i = 0; i < 90; i++) {
      await pause(700);
      const next = windowPicture(`${name}-${i % 2 ? 'a' : 'b'}`);
      alike = difference(previous, next) < 0.001 ? alike + 1 : 0;
      if (alike === 2) return next;
      previous = next;
    }
    throw new Error(`the window kept changing: ${name}`);
  };

  test('the board comes back after one death; a second soon after shows the message, whose button brings the board back', async () => {
    child = spawn(binary, [], {
      env: { ...process.env, XDG_CONFIG_HOME: dirs.config, XDG_DATA_HOME: dirs.data, XDG_CACHE_HOME: dirs.cache },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    child.stderr.on('data', (chunk) => (log += chunk));
    await until(() => {
      try {
        return sql("SELECT COUNT(*) FROM categories WHERE name = '默认'") === '1';
      } catch {
        return false;
      }
    }, 'the program never set up its database', 30000);
    sql("INSERT INTO bookmarks (title, url, category) VALUES ('留下的书签', 'https://kept.example/', '工作')");
    // One reload of our own shows the stored bookmark; it is also the first death, which always reloads.
    const first = pageProcesses(dirs);
    await killPage(dirs);
    await until(() => lines(/web process crashed; reloading the page/).length === 1, 'no reload after the first death');
    await until(() => pageProcesses(dirs).some((pid) => !first.includes(pid)), 'no new page process');
    const board = await steadyPicture('troubled-page-back');

    await killPage(dirs);
    await until(
      () => lines(/showing a message in place of the page: 页面进程反复意外退出 原因: 页面进程崩溃/).length === 1,
      'no message after the second death',
    );
    assert.equal(lines(/reloading the page$/).length, 1, 'reloaded again instead of giving up');
    const message = await steadyPicture('troubled-page-died');
    assert.ok(difference(board, message) > 0.2, 'the window looks the same with the message as with the board');

    pressReturnInWindow();
    await until(() => lines(/reloading the page on request/).length === 1, 'the button did not reload');
    let again = 1;
    for (let i = 0; i < 60 && again >= 0.02; i++) {
      await pause(700);
      again = difference(board, windowPicture('troubled-page-back-again'));
    }
    assert.ok(again < 0.02, `the board did not come back as it was (${(again * 100).toFixed(1)} % of the window differs)`);
    assert.equal(child.exitCode, null, 'the program ended');
  });
});

describe('the page cannot start', () => {
  test('data folders on a full file system: the message names the folder and the reason; freed space and the button bring the page', async (t) => {
    const root = mkdtempSync(path.join(os.tmpdir(), 'linkhaven-e2e-'));
    const dirs = xdgFolders(root);
    const pageData = mountSmall(path.join(dirs.data, 'com.linkhaven.app'), '64k');
    if (!pageData) return t.skip('mounting a tmpfs is not allowed here');
    mounts.push(pageData);
    const filler = fill(pageData);

    const app = await start({ xdg: root, wait: false });
    await until(() => logLines(app, /the page cannot start: .*No space left on device/).length === 1, 'no start failure reported');
    const shown = logLines(app, /showing a message in place of the page: 页面无法启动/);
    assert.equal(shown.length, 1);
    assert.ok(shown[0].includes(pageData), shown[0]);
    windowPicture('troubled-page-cannot-start');

    rmSync(filler);
    pressReturnInWindow();
    await waitForPage(app.browser, 30000);
    await app.browser.$('.app-header').waitForExist({ timeout: 20000 });
    await app.stop();
    unmount(pageData);
    mounts.splice(mounts.indexOf(pageData), 1);
    await removeRoot(root);
  });
});

describe('a database that can be read but not written', () => {
  const root = mkdtempSync(path.join(os.tmpdir(), 'linkhaven-e2e-'));
  const dirs = xdgFolders(root);
  let folder;

  const count = async (app) => {
    const reply = await invokeInPage(app.browser, 'plugin:sql|select', { db: DB, query: 'SELECT COUNT(*) AS n FROM bookmarks', values: [] });
    assert.ok('ok' in reply, JSON.stringify(reply));
    return reply.ok[0].n;
  };
  const shell = (app) =>
    app.browser.execute(() => ({
      notice: document.querySelector('.save-blocked-banner')?.textContent ?? null,
      // ("error" as a key would make the driver report the answer as a failed command)
      failure: document.querySelector('.error-banner')?.textContent ?? null,
      cards: document.querySelectorAll('.bookmark-card').length,
      dialog: document.querySelector('[style*="z-index: 1000"] h2')?.textContent ?? null,
    }));
  async function addThroughEditor(app, url) {
    if ((await shell(app)).dialog === null) await app.browser.$('.add-bookmark-btn').click();
    const field = await app.browser.$('input[name="url"]');
    await field.setValue(url);
    await app.browser.$('button[type="submit"]').click();
  }

  test('a full disk: the bookmarks show under the banner, an add fails with the reason and changes nothing, and works once space returns', async (t) => {
    folder = mountSmall(dirs.appConfig, '1m');
    if (!folder) return t.skip('mounting a tmpfs is not allowed here');
    mounts.push(folder);
    const first = await start({ xdg: root });
    await first.browser.$('.app-header').waitForExist({ timeout: 20000 });
    for (const n of [1, 2, 3]) {
      const reply = await invokeInPage(first.browser, 'plugin:sql|execute', {
        db: DB,
        query: 'INSERT INTO bookmarks (title, url, category) VALUES (?, ?, ?)',
        values: [`书签${n}`, `https://b${n}.example/`, '工作'],
      });
      assert.ok('ok' in reply, JSON.stringify(reply));
    }
    await first.stop();

    const filler = fill(folder);
    const app = await start({ xdg: root });
    await until(async () => (await shell(app)).notice === '无法保存更改: 磁盘空间不足', 'no banner on a full disk');
    await until(async () => (await shell(app)).cards === 3, 'the stored bookmarks did not show');
    await screenshot(app.browser, 'troubled-full-disk-light');
    await app.browser.execute(() => document.body.classList.add('dark-theme'));
    await screenshot(app.browser, 'troubled-full-disk-dark');
    await app.browser.execute(() => document.body.classList.remove('dark-theme'));

    await addThroughEditor(app, 'https://new.example/');
    await until(async () => (await shell(app)).failure === '⚠️ 添加书签失败: 磁盘空间不足', 'the add did not fail with its reason');
    assert.equal((await shell(app)).dialog, '添加书签', 'the editor closed although nothing was saved');
    assert.equal(await count(app), 3);

    rmSync(filler);
    await addThroughEditor(app, 'https://new.example/');
    await until(async () => (await shell(app)).cards === 4, 'the add after freeing space did not show');
    const after = await shell(app);
    assert.equal(after.notice, null);
    assert.equal(after.failure, null);
    assert.equal(await count(app), 4);

    // Window-state writes on a full disk: each failed write is one line on standard error, and no
    // dialog opens (the first failures happened already while the disk was full above).
    fill(folder);
    assert.equal(await app.browser.execute(() => document.querySelector('[style*="z-index: 1000"]') === null), true);
    await app.stop();
    const stateLines = app.driverLog().split('\n').filter((line) => /window.state/i.test(line));
    assert.ok(stateLines.length >= 1, 'no failed window-state write was reported');
    for (const line of stateLines) assert.match(line, /WARNING \*\*: [\d:.]+: cannot save the window state: cannot write .*: No space left on device$/);
    rmSync(path.join(folder, 'filler'));
  });

  test('a read-only file system: the bookmarks show under the banner and an add fails with the reason', async (t) => {
    if (!folder) return t.skip('mounting a tmpfs is not allowed here');
    remount(folder, 'ro');
    const app = await start({ xdg: root });
    await until(async () => (await shell(app)).notice === '无法保存更改: 数据库文件是只读的', 'no banner on a read-only file system');
    await until(async () => (await shell(app)).cards === 4, 'the stored bookmarks did not show');
    await addThroughEditor(app, 'https://other.example/');
    await until(
      async () => (await shell(app)).failure === '⚠️ 添加书签失败: 数据库文件是只读的',
      'the add did not fail with its reason',
    );
    assert.equal(await count(app), 4);
    await app.stop();
    remount(folder, 'rw');
  });
});

// A file written by an earlier version: no link-check columns, no index of the board's order.
const OLDER_SCHEMA = `
CREATE TABLE bookmarks (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, url TEXT NOT NULL UNIQUE,
  favicon_url TEXT, category TEXT DEFAULT 'default', description TEXT, sort_order INTEGER DEFAULT 0,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP, updated_at DATETIME DEFAULT CURRENT_TIMESTAMP, preferred_browser TEXT);
CREATE TABLE categories (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, color TEXT DEFAULT '#3b82f6', icon TEXT);
INSERT INTO categories (name, color, icon) VALUES ('默认', '#3b82f6', '📌');
INSERT INTO bookmarks (title, url, category, description, sort_order) VALUES
  ('旧一', 'https://old1.example/', '学习', '旧的备注', 1),
  ('旧二', 'https://old2.example/', '工作', '', 0),
  ('旧三', 'https://old3.example/', '工作', NULL, 2);`;

describe('an older database that cannot be written', () => {
  const sqlite = (file, statement) => execFileSync('sqlite3', [file, statement], { encoding: 'utf8' }).trim();
  const schemaOf = (file) => ({
    columns: sqlite(file, "SELECT group_concat(name, ',') FROM pragma_table_info('bookmarks')"),
    index: sqlite(file, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'bookmarks_board_order'"),
  });
  const OLD_COLUMNS = 'id,title,url,favicon_url,category,description,sort_order,created_at,updated_at,preferred_browser';
  const board = (app) =>
    app.browser.execute(() => ({
      notice: document.querySelector('.save-blocked-banner')?.textContent ?? null,
      titles: [...document.querySelectorAll('.bookmark-card .bookmark-title')].map((e) => e.textContent),
      initialising: !!document.querySelector('.app-loading'),
    }));

  /** Starts on the older file, unwritable by `block`; then again once `unblock` has run. */
  async function opensThenMigrates(t, name, block, unblock, { mount = true } = {}) {
    const root = mkdtempSync(path.join(os.tmpdir(), 'linkhaven-e2e-'));
    const dirs = xdgFolders(root);
    let folder = dirs.appConfig;
    if (mount) {
      folder = mountSmall(dirs.appConfig, '1m');
      if (!folder) return t.skip('mounting a tmpfs is not allowed here');
      mounts.push(folder);
    } else mkdirSync(folder, { recursive: true });
    sqlite(dirs.database, OLDER_SCHEMA);
    block(folder);

    const app = await start({ xdg: root, wait: false });
    try {
      await until(async () => {
        if ((await alertText(app.browser)) !== null) throw new Error(`an alert: ${await alertText(app.browser)}`);
        const shown = await board(app).catch(() => null);
        return shown?.titles.length === 3;
      }, `the older file's bookmarks did not show (${name})`);
      const shown = await board(app);
      assert.deepEqual(shown.titles, ['旧二', '旧一', '旧三']);
      await until(async () => (await board(app)).notice !== null, `no banner (${name})`);
      assert.equal((await board(app)).notice, `无法保存更改: ${name}`);
      await screenshot(app.browser, `troubled-older-${t.name.split(' ').slice(0, 4).join('-')}`);
      assert.deepEqual(schemaOf(dirs.database), { columns: OLD_COLUMNS, index: '0' });
    } finally {
      await app.stop();
    }

    unblock(folder);
    const again = await start({ xdg: root });
    try {
      await until(async () => (await board(again)).titles.length === 3, 'the bookmarks did not show after the migration');
      assert.equal((await board(again)).notice, null);
      assert.deepEqual(schemaOf(dirs.database), { columns: `${OLD_COLUMNS},link_status,link_checked_at,link_final_url`, index: '1' });
      assert.equal(sqlite(dirs.database, "SELECT group_concat(title || ':' || ifnull(description, '-'), ' ') FROM bookmarks ORDER BY id"), '旧一:旧的备注 旧二: 旧三:-');
    } finally {
      await again.stop();
      if (mount) {
        unmount(folder);
        mounts.splice(mounts.indexOf(folder), 1);
      }
      await removeRoot(root);
    }
  }

  test('on a full disk it opens with its bookmarks under the banner, and is migrated at the next start that can write', (t) =>
    opensThenMigrates(t, '磁盘空间不足', (folder) => fill(folder), (folder) => rmSync(path.join(folder, 'filler'))));

  test('on a read-only file system the same', (t) =>
    opensThenMigrates(t, '数据库文件是只读的', (folder) => remount(folder, 'ro'), (folder) => remount(folder, 'rw')));

  // Where nothing may be mounted, and root writes any file whatever its mode: a write version above 2
  // in the file's header (byte 18) makes SQLite itself treat the file as read-only.
  const writeVersion = (folder, version) => {
    const fd = openSync(path.join(folder, 'linkhaven.db'), 'r+');
    writeSync(fd, Buffer.from([version]), 0, 1, 18);
    closeSync(fd);
  };
  test('a file SQLite must treat as read-only the same, without mounting anything', (t) =>
    opensThenMigrates(t, '数据库文件是只读的', (folder) => writeVersion(folder, 3), (folder) => writeVersion(folder, 1), { mount: false }));
});

