// A damaged database file, with the real binary: it is kept aside, the newest good copy comes back
// with whatever the damaged file still holds that the copy lacks, one message says so, and the empty
// board never shows in between.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { openSync, closeSync, readSync, writeSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { invokeInPage, openedUrls, removeRoot, screenshot, sql, startApp, xdgFolders } from '../lib/app.mjs';

const PAGE = 4096;
const OLD_ROWS = 2990;
const NEW_ROWS = 10;
const ALL_ROWS = OLD_ROWS + NEW_ROWS;

let seedRoot;
let liveTemplate; // ALL_ROWS bookmarks, the last NEW_ROWS newer than the copy
let copyTemplate; // the program's own copy made when it held OLD_ROWS
let indexRoot;
let indexPages; // the pages of the board's order index in liveTemplate

const pad = (n) => String(n).padStart(2, '0');
const localDate = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const yesterdaysCopy = () => `linkhaven-${localDate(new Date(Date.now() - 86400000))}.db`;

async function waitFor(condition, message, timeout = 20000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    if (await condition()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(message);
}

function overwrite(file, offset, length) {
  const fd = openSync(file, 'r+');
  try {
    writeSync(fd, Buffer.alloc(length, 0xa5), 0, length, offset);
  } finally {
    closeSync(fd);
  }
}
const damageMiddle = (file) => overwrite(file, Math.floor(readFileSync(file).length / 2 / PAGE) * PAGE, 2 * PAGE);
const damageFirstPage = (file) => overwrite(file, 0, PAGE);

// The pages of one b-tree, from its root down, read from the file itself.
function btreePages(file, root) {
  const data = readFileSync(file);
  const pages = [];
  const walk = (page) => {
    pages.push(page);
    const start = (page - 1) * PAGE + (page === 1 ? 100 : 0);
    const type = data[start];
    if (type !== 0x02 && type !== 0x05) return; // a leaf
    const cells = data.readUInt16BE(start + 3);
    for (let i = 0; i < cells; i++) walk(data.readUInt32BE((page - 1) * PAGE + data.readUInt16BE(start + 12 + 2 * i)));
    walk(data.readUInt32BE(start + 8));
  };
  walk(root);
  return pages;
}

// A start on a fresh folder holding `live` (and `copy` as yesterday's backup), damaged by `harm`.
async function startDamaged({ copy = null, harmLive, harmCopy }) {
  const root = mkdtempSync(path.join(os.tmpdir(), 'linkhaven-e2e-'));
  const dirs = xdgFolders(root);
  const backups = path.join(dirs.appConfig, 'backups');
  mkdirSync(backups, { recursive: true });
  copyFileSync(liveTemplate, dirs.database);
  harmLive(dirs.database);
  if (copy) {
    copyFileSync(copy, path.join(backups, yesterdaysCopy()));
    harmCopy?.(path.join(backups, yesterdaysCopy()));
  }
  const damaged = readFileSync(dirs.database);
  const app = await startApp({ xdg: root });
  return { app, root, dirs, backups, damaged };
}

const notice = (app) =>
  app.browser.execute(() => {
    // The topmost dialog: the message lies over an editor that was open when the damage was found.
    const dialog = [...document.querySelectorAll('[role="dialog"]')].pop();
    return {
      title: dialog?.querySelector('h2')?.textContent ?? null,
      text: dialog?.textContent ?? '',
      buttons: [...(dialog?.querySelectorAll('button') ?? [])].map((b) => b.textContent),
      emptyState: !!document.querySelector('.empty-state'),
      cards: document.querySelectorAll('.bookmark-card').length,
      banner: document.querySelector('.error-banner')?.textContent ?? null,
    };
  });

async function waitForNotice(app) {
  // The empty state is looked for on every poll until the message is up, not only at the end.
  let seen;
  await waitFor(async () => {
    seen = await notice(app);
    assert.equal(seen.emptyState, false, 'the empty state showed for a damaged database');
    return seen.title === '书签数据库已修复' || seen.title === '书签数据库已损坏';
  }, 'no recovery message appeared');
  return seen;
}

// The damaged file sits in the backup folder under its dated name, byte for byte as it was.
function assertKept(backups, damaged, text) {
  const kept = readdirSync(backups).filter((name) => /^linkhaven-damaged-\d{4}-\d{2}-\d{2}-\d{6}\.db$/.test(name));
  assert.equal(kept.length, 1, `kept files: ${readdirSync(backups)}`);
  assert.ok(readFileSync(path.join(backups, kept[0])).equals(damaged), 'the kept file is not the damaged one');
  assert.ok(text.includes(path.join(backups, kept[0])), `the message does not say where: ${text}`);
}

const countRows = async (app) => (await sql(app.browser, 'select', 'SELECT COUNT(*) AS n FROM bookmarks'))[0].n;

before(async () => {
  seedRoot = mkdtempSync(path.join(os.tmpdir(), 'linkhaven-e2e-seed-'));
  const app = await startApp({ xdg: seedRoot });
  try {
    await waitFor(async () => (await app.browser.$$('.empty-state')).length === 1, 'the empty board did not appear');
    const insert = (from, to, stamp) =>
      sql(
        app.browser,
        'execute',
        `WITH RECURSIVE n(i) AS (SELECT CAST(? AS INTEGER) UNION ALL SELECT i + 1 FROM n WHERE i < ?)
         INSERT INTO bookmarks (title, url, favicon_url, category, description, sort_order, created_at, updated_at)
         SELECT '站点' || i, 'https://site' || i || '.example/', '', '工作', printf('%.300c', 'x'), i, ?, ? FROM n`,
        [from, to, stamp, stamp],
      );
    await insert(1, OLD_ROWS, '2026-01-01 00:00:00');
    const made = await invokeInPage(app.browser, 'backup_now');
    assert.ok('ok' in made, JSON.stringify(made));
    copyTemplate = path.join(seedRoot, 'copy.db');
    copyFileSync(path.join(xdgFolders(seedRoot).appConfig, 'backups', made.ok.name), copyTemplate);
    await insert(OLD_ROWS + 1, ALL_ROWS, '2026-06-01 00:00:00');
    const [{ rootpage }] = await sql(app.browser, 'select', "SELECT rootpage FROM sqlite_master WHERE name = 'bookmarks_board_order'");
    indexRoot = rootpage;
  } finally {
    await app.stop();
  }
  liveTemplate = path.join(seedRoot, 'live.db');
  copyFileSync(xdgFolders(seedRoot).database, liveTemplate);
  indexPages = btreePages(liveTemplate, indexRoot);
});

after(async () => {
  if (seedRoot) await removeRoot(seedRoot);
});

describe('a damaged database at start', () => {
  const cases = [
    {
      name: 'damaged in the middle, with a good backup: the copy and the newer rows come back',
      harmLive: damageMiddle,
      copy: () => copyTemplate,
      title: '书签数据库已修复',
      lines: [`恢复了 ${OLD_ROWS} 个书签`, `找回了 ${NEW_ROWS} 个比备份更新或备份中没有的书签`],
      rows: ALL_ROWS,
    },
    {
      name: 'not a database any more, with a good backup: the copy comes back',
      harmLive: damageFirstPage,
      copy: () => copyTemplate,
      title: '书签数据库已修复',
      lines: [`恢复了 ${OLD_ROWS} 个书签`, '损坏的文件中没有比备份更新的书签可以找回'],
      rows: OLD_ROWS,
    },
    {
      name: 'damaged in the index only, with only a damaged backup: every row is read back',
      harmLive: (file) => indexPages.forEach((page) => overwrite(file, (page - 1) * PAGE, PAGE)),
      copy: () => copyTemplate,
      harmCopy: damageMiddle,
      title: '书签数据库已修复',
      lines: ['没有找到完好的备份', `从损坏的文件中找回了 ${ALL_ROWS} 个书签`],
      rows: ALL_ROWS,
    },
    {
      name: 'damaged in the middle, with no backup: the readable rows come back',
      harmLive: damageMiddle,
      title: '书签数据库已修复',
      lines: ['没有找到完好的备份'],
      rows: null, // all but the rows of two pages; the message and the file must agree
    },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const { app, root, backups, damaged } = await startDamaged({ copy: c.copy?.(), harmLive: c.harmLive, harmCopy: c.harmCopy });
      try {
        const seen = await waitForNotice(app);
        assert.equal(seen.title, c.title);
        for (const line of c.lines) assert.ok(seen.text.includes(line), `"${line}" missing from: ${seen.text}`);
        assert.deepEqual(seen.buttons, ['知道了']);
        assertKept(backups, damaged, seen.text);
        const rows = await countRows(app);
        if (c.rows !== null) assert.equal(rows, c.rows);
        else {
          assert.ok(rows > ALL_ROWS - 100 && rows < ALL_ROWS, `${rows} rows read back`);
          assert.ok(seen.text.includes(`从损坏的文件中找回了 ${rows} 个书签`), seen.text);
        }
        await waitFor(async () => (await notice(app)).cards > 0, 'the board shows no cards');
        if (c === cases[0]) await screenshot(app.browser, 'recovery-message');
        await app.browser.$('button=知道了').click();
        await waitFor(async () => (await notice(app)).title === null, 'the message did not close');
        const after = await notice(app);
        assert.equal(after.emptyState, false);
        assert.equal(after.banner, null);
      } finally {
        await app.stop();
        await removeRoot(root);
      }
    });
  }

  test('not a database any more, with only a damaged backup: the message says so and opens the backup folder', async () => {
    const root = mkdtempSync(path.join(os.tmpdir(), 'linkhaven-e2e-'));
    const dirs = xdgFolders(root);
    // Folders open with a recorder of their own, set up machine-wide for this start (the harness
    // rewrites the user's own settings when the program starts), so no file manager starts.
    const machine = path.join(root, 'machine');
    mkdirSync(path.join(machine, 'applications'), { recursive: true });
    mkdirSync(path.join(machine, 'xdg'), { recursive: true });
    writeFileSync(
      path.join(machine, 'applications', 'folder-recorder.desktop'),
      ['[Desktop Entry]', 'Type=Application', 'Name=Folder recorder', `Exec=${path.join(root, 'record-url.sh')} %u`,
        'NoDisplay=true', 'MimeType=inode/directory;', ''].join('\n'),
    );
    writeFileSync(path.join(machine, 'xdg', 'mimeapps.list'), '[Default Applications]\ninode/directory=folder-recorder.desktop\n');
    const env = {
      XDG_CONFIG_DIRS: path.join(machine, 'xdg'),
      XDG_DATA_DIRS: [machine, process.env.XDG_DATA_DIRS || '/usr/local/share:/usr/share'].join(':'),
    };
    const backups = path.join(dirs.appConfig, 'backups');
    mkdirSync(backups, { recursive: true });
    copyFileSync(liveTemplate, dirs.database);
    damageFirstPage(dirs.database);
    copyFileSync(copyTemplate, path.join(backups, yesterdaysCopy()));
    damageMiddle(path.join(backups, yesterdaysCopy()));
    const damaged = readFileSync(dirs.database);
    const app = await startApp({ xdg: root, env });
    try {
      const seen = await waitForNotice(app);
      assert.equal(seen.title, '书签数据库已损坏');
      assert.ok(seen.text.includes('没有找到完好的备份') && seen.text.includes('损坏的文件中没有能读出的书签'), seen.text);
      assert.deepEqual(seen.buttons, ['打开备份文件夹', '知道了']);
      assertKept(backups, damaged, seen.text);
      assert.equal(await countRows(app), 0);
      await app.browser.$('button=打开备份文件夹').click();
      await waitFor(() => openedUrls(dirs).length > 0, 'the folder was not opened');
      // The handler gets the folder as a path or as its file: address, as its entry asks.
      assert.deepEqual(openedUrls(dirs).map((url) => url.replace(/^file:\/\//, '')), [backups]);
    } finally {
      await app.stop();
      await removeRoot(root);
    }
  });
});

describe('a damaged database during a session', () => {
  test('a write that meets the damage brings back the day\'s copy, and the entry can be saved again', async () => {
    const root = mkdtempSync(path.join(os.tmpdir(), 'linkhaven-e2e-'));
    const dirs = xdgFolders(root);
    mkdirSync(dirs.appConfig, { recursive: true });
    copyFileSync(liveTemplate, dirs.database);
    const app = await startApp({ xdg: root });
    try {
      const backups = path.join(dirs.appConfig, 'backups');
      const today = `linkhaven-${localDate(new Date())}.db`;
      await waitFor(() => existsSync(path.join(backups, today)), 'no daily copy was made at start');
      await waitFor(async () => (await notice(app)).cards > 0, 'the board shows no cards');

      // Every page but the first is overwritten while the program runs, and the file's change
      // counter moves on, as another writer's would, so the program reads the pages again.
      const size = readFileSync(dirs.database).length;
      overwrite(dirs.database, PAGE, size - PAGE);
      const fd = openSync(dirs.database, 'r+');
      const header = Buffer.alloc(4);
      readSync(fd, header, 0, 4, 24);
      header.writeUInt32BE(header.readUInt32BE(0) + 1);
      writeSync(fd, header, 0, 4, 24);
      closeSync(fd);
      const damaged = readFileSync(dirs.database);

      await app.browser.$('.add-bookmark-btn').click();
      await app.browser.$('input[name="url"]').setValue('https://during.example/');
      await app.browser.$('input[name="title"]').setValue('会话中');
      await app.browser.$('button[type="submit"]').click();

      const seen = await waitForNotice(app);
      assert.equal(seen.title, '书签数据库已修复');
      assert.ok(seen.text.includes(`恢复了 ${ALL_ROWS} 个书签`), seen.text);
      assertKept(backups, damaged, seen.text);
      assert.equal(await countRows(app), ALL_ROWS);
      await app.browser.$('button=知道了').click();
      // The entry is still in the editor; saving it again now works.
      await waitFor(async () => (await notice(app)).title === '添加书签', 'the editor did not keep the entry');
      await app.browser.$('button[type="submit"]').click();
      await waitFor(async () => (await countRows(app)) === ALL_ROWS + 1, 'the entry was not saved after the recovery');
    } finally {
      await app.stop();
      await removeRoot(root);
    }
  });
});
