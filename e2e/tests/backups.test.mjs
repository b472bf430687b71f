// Daily backups at start, their rotation, and restoring one through the host's commands, with the
// real binary on a real database file.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { invokeInPage, removeRoot, startApp, waitForPage, xdgFolders } from '../lib/app.mjs';

const DB = 'sqlite:linkhaven.db';
let root;
let dirs;
let app;

const pad = (n) => String(n).padStart(2, '0');
const localDate = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const dailyName = (daysAgo) => `linkhaven-${localDate(new Date(Date.now() - daysAgo * 86400000))}.db`;

async function ok(cmd, args = {}) {
  const reply = await invokeInPage(app.browser, cmd, args);
  assert.ok('ok' in reply, `${cmd}: ${JSON.stringify(reply)}`);
  return reply.ok;
}
const titles = async () =>
  (await ok('plugin:sql|select', { db: DB, query: 'SELECT title FROM bookmarks ORDER BY id', values: [] })).map((r) => r.title);
const backupFiles = () => (existsSync(path.join(dirs.appConfig, 'backups')) ? readdirSync(path.join(dirs.appConfig, 'backups')).sort() : []);

async function waitFor(condition, message, timeout = 15000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    if (await condition()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(message);
}

before(async () => {
  root = mkdtempSync(path.join(os.tmpdir(), 'linkhaven-e2e-'));
  dirs = xdgFolders(root);
  // The first start creates the database; there is nothing to back up yet.
  app = await startApp({ xdg: root });
  await waitFor(async () => (await app.browser.$$('.empty-state')).length === 1, 'the empty board did not appear');
  for (const title of ['one', 'two'])
    await ok('plugin:sql|execute', {
      db: DB,
      query: 'INSERT INTO bookmarks (title, url, favicon_url, category) VALUES (?, ?, ?, ?)',
      values: [title, `https://${title}.example/`, '', '工作'],
    });
  await app.stop();
});

after(async () => {
  await app?.stop();
  if (root) await removeRoot(root);
});

describe('backups', () => {
  test('a start makes the day\'s copy and keeps only the last seven daily copies', async () => {
    // Whatever the first start made of the empty database goes; eight older daily copies come in,
    // as if the program had run on eight earlier days.
    const folder = path.join(dirs.appConfig, 'backups');
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    for (let day = 1; day <= 8; day++) copyFileSync(dirs.database, path.join(folder, dailyName(day)));
    writeFileSync(path.join(folder, 'notes.txt'), 'not a backup');

    app = await startApp({ xdg: root });
    await waitFor(() => backupFiles().includes(dailyName(0)), 'no daily copy was made at start');
    await waitFor(() => backupFiles().length === 8, `rotation did not finish: ${backupFiles()}`);
    const expected = [0, 1, 2, 3, 4, 5, 6].map(dailyName).concat('notes.txt').sort();
    assert.deepEqual(backupFiles(), expected);

    const listed = await ok('list_backups');
    assert.equal(listed.length, 7);
    assert.deepEqual(listed[0], { ...listed[0], name: dailyName(0), kind: 'daily', bookmarks: 2 });
  });

  test('restoring brings back the copy\'s rows and keeps the replaced rows as one more backup', async () => {
    await ok('plugin:sql|execute', { db: DB, query: 'DELETE FROM bookmarks WHERE title = ?', values: ['one'] });
    await ok('plugin:sql|execute', {
      db: DB,
      query: 'INSERT INTO bookmarks (title, url, favicon_url, category) VALUES (?, ?, ?, ?)',
      values: ['three', 'https://three.example/', '', '工作'],
    });
    const manual = await ok('backup_now');
    assert.equal(manual.kind, 'manual');
    assert.equal(manual.bookmarks, 2);

    const { before: kept } = await ok('restore_backup', { name: dailyName(0) });
    assert.deepEqual(await titles(), ['one', 'two']);
    const listed = await ok('list_backups');
    const keptEntry = listed.find((b) => b.name === kept);
    assert.equal(keptEntry?.kind, 'beforeRestore');
    assert.equal(keptEntry?.bookmarks, 2);

    // The replaced state is a backup like any other: restoring it undoes the restore.
    await ok('restore_backup', { name: kept });
    assert.deepEqual(await titles(), ['two', 'three']);

    const refused = await invokeInPage(app.browser, 'restore_backup', { name: '../linkhaven.db' });
    assert.deepEqual(refused, { err: '不是备份文件名: ../linkhaven.db' });
    await app.browser.refresh();
    await waitForPage(app.browser);
    assert.deepEqual(await titles(), ['two', 'three']);
  });
});
