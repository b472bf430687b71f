// Importing and exporting bookmark files and the backups list, through the dialog in the real
// window. The desktop's file dialogs are answered by the automation flavour from a file the test
// writes (LINKHAVEN_AUTOMATION_FILE_CHOICE), so every other part is the real program.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { invokeInPage, screenshot, startApp, waitForAlert, waitForPage } from '../lib/app.mjs';

const DB = 'sqlite:linkhaven.db';
let app;
let work;
let choice;

// Written the way a browser that writes attributes in upper case exports.
const UPPER_CASE_STYLE = `<!DOCTYPE NETSCAPE-Bookmark-file-1>
<!-- This is an automatically generated file.
     It will be read and overwritten.
     DO NOT EDIT! -->
<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">
<TITLE>Bookmarks</TITLE>
<H1>Bookmarks</H1>
<DL><p>
    <DT><H3 ADD_DATE="1700000000" LAST_MODIFIED="1700000100" PERSONAL_TOOLBAR_FOLDER="true">Bookmarks bar</H3>
    <DL><p>
        <DT><A HREF="https://bar.example/" ADD_DATE="1700000000">Bar &amp; Co</A>
        <DT><H3 ADD_DATE="1700000000" LAST_MODIFIED="0">开发</H3>
        <DL><p>
            <DT><A HREF="https://dev.example/?a=1&amp;b=2" ADD_DATE="1700000001">It&#39;s 🚀</A>
        </DL><p>
        <DT><A HREF="javascript:alert(1)" ADD_DATE="1700000002">Bookmarklet</A>
    </DL><p>
    <DT><A HREF="https://top.example/" ADD_DATE="1700000003"></A>
    <DT><A HREF="https://bar.example/">Repeat</A>
</DL><p>
`;

// Written the way a browser with tags and notes exports.
const TAGS_STYLE = `<!DOCTYPE NETSCAPE-Bookmark-file-1>
<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">
<TITLE>Bookmarks</TITLE>
<H1>Bookmarks Menu</H1>
<DL><p>
    <DT><H3 ADD_DATE="1700000000">阅读</H3>
    <DD>Folder description
    <DL><p>
        <DT><A HREF="https://read.example/" ADD_DATE="1700000000000000" TAGS="news,tech">Read</A>
        <DD>A note with &lt;tags&gt;
        <DT><A HREF="place:sort=8">Recent</A>
    </DL><p>
</DL>
`;

async function ok(cmd, args = {}) {
  const reply = await invokeInPage(app.browser, cmd, args);
  assert.ok('ok' in reply, `${cmd}: ${JSON.stringify(reply)}`);
  return reply.ok;
}
const sql = (query, values = []) => ok('plugin:sql|execute', { db: DB, query, values });
const rows = (query, values = []) => ok('plugin:sql|select', { db: DB, query, values });
const tagsOf = async (url) =>
  (
    await rows(
      'SELECT t.name FROM bookmark_tags bt JOIN tags t ON t.id = bt.tag_id JOIN bookmarks b ON b.id = bt.bookmark_id WHERE b.url = ? ORDER BY bt.position',
      [url],
    )
  ).map((r) => r.name);

async function waitFor(condition, message, timeout = 15000) {
  await app.browser.waitUntil(condition, { timeout, interval: 100, timeoutMsg: message });
}

const dialog = () =>
  app.browser.execute(() => ({
    title: document.querySelector('[style*="z-index: 1000"] h2')?.textContent ?? null,
    status: document.querySelector('.transfer-status')?.textContent ?? null,
    busy: !!document.querySelector('.transfer-action:disabled, .transfer-progress'),
    cards: [...document.querySelectorAll('.bookmark-card .bookmark-title')].map((e) => e.textContent),
  }));

/** Answers the next file dialog with this file; null cancels it. */
function choose(file) {
  writeFileSync(choice, file === null ? '\n' : `${file}\n`);
}

async function openTransfer() {
  await app.browser.$('button[title="导入/导出"]').click();
  await waitFor(async () => (await dialog()).title === '导入/导出', 'the import/export dialog did not open');
}

async function closeDialog() {
  await app.browser.$('.transfer-footer button:last-child').click();
  await waitFor(async () => (await dialog()).title === null, 'the dialog did not close');
}

/** Presses one action and waits until it has finished; answers the status line. */
async function runAction(label) {
  await app.browser.$(`button=${label}`).click();
  await app.browser.pause(200);
  await waitFor(async () => !(await dialog()).busy, `${label} did not finish`, 30000);
  return (await dialog()).status;
}

async function reloadBoard() {
  await app.browser.refresh();
  await waitForPage(app.browser);
}

before(async () => {
  work = mkdtempSync(path.join(os.tmpdir(), 'linkhaven-transfer-'));
  choice = path.join(work, 'file-choice.txt');
  choose(null);
  app = await startApp({ env: { LINKHAVEN_AUTOMATION_FILE_CHOICE: choice } });
  await waitFor(async () => (await app.browser.$$('.empty-state')).length === 1, 'the empty board did not appear');
});

after(async () => {
  await app?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe('bookmark files', () => {
  const board = [
    ['Tom & "Jerry"', 'https://tom.example/', '娱乐', ''],
    ['中文标题 📚', 'https://cn.example/?q=1&r=2', '学习', 'line one\nline <two>\n标签: a, b'],
    ['third', 'https://third.example/', '娱乐', 'plain note'],
  ];

  test('export writes the whole board where the user chooses, and a cancel writes nothing', async () => {
    for (const [title, url, category, description] of board)
      await sql('INSERT INTO bookmarks (title, url, favicon_url, category, description) VALUES (?, ?, ?, ?, ?)', [
        title, url, '', category, description,
      ]);
    // Positions in this order; interleaved categories come back in this order after a round trip.
    const ids = (await rows('SELECT id FROM bookmarks ORDER BY id')).map((r) => r.id);
    for (const [i, id] of ids.entries()) await sql('UPDATE bookmarks SET sort_order = ? WHERE id = ?', [i, id]);
    await reloadBoard();
    await openTransfer();
    await screenshot(app.browser, 'transfer-dialog-light');

    const out = path.join(work, 'exported.html');
    choose(null);
    assert.equal(await runAction('导出为书签文件'), null);
    assert.equal(existsSync(out), false);

    choose(out);
    assert.equal(await runAction('导出为书签文件'), `已导出 3 个书签到 ${out}`);
    const text = readFileSync(out, 'utf8');
    assert.match(text, /^<!DOCTYPE NETSCAPE-Bookmark-file-1>/);
    assert.ok(text.includes('>Tom &amp; &quot;Jerry&quot;</A>'), text);
    assert.ok(text.includes('TAGS="a,b"'), text);
    await closeDialog();
  });

  test('importing the export into an empty database gives back the same bookmarks in the same order', async () => {
    await sql('DELETE FROM bookmarks');
    await reloadBoard();
    await openTransfer();
    choose(path.join(work, 'exported.html'));
    assert.equal(await runAction('从浏览器书签文件导入'), '导入 3 个书签，跳过 0 个重复，0 个无效');
    await waitFor(async () => (await dialog()).cards.length === 3, 'the board did not show the imported cards');
    assert.deepEqual((await dialog()).cards, board.map((b) => b[0]));
    const stored = await rows('SELECT title, url, category, description FROM bookmarks ORDER BY sort_order');
    // A note that still ended in the old tags line went out as TAGS and comes back as tags.
    assert.deepEqual(
      stored.map((r) => [r.title, r.url, r.category, r.description]),
      board.map(([title, url, category, note]) => [title, url, category, note.replace('\n标签: a, b', '')]),
    );
    assert.deepEqual(await tagsOf('https://cn.example/?q=1&r=2'), ['a', 'b']);

    // The same file again: every link is already stored.
    assert.equal(await runAction('从浏览器书签文件导入'), '导入 0 个书签，跳过 3 个重复，0 个无效');
    await closeDialog();
  });

  test('files in two browsers\' styles import with their folders, notes and tags after the existing cards', async () => {
    const upper = path.join(work, 'upper.html');
    const tags = path.join(work, 'tags.html');
    writeFileSync(upper, UPPER_CASE_STYLE);
    writeFileSync(tags, TAGS_STYLE);
    await openTransfer();
    choose(upper);
    assert.equal(await runAction('从浏览器书签文件导入'), '导入 3 个书签，跳过 1 个重复，1 个无效');
    choose(tags);
    assert.equal(await runAction('从浏览器书签文件导入'), '导入 1 个书签，跳过 0 个重复，1 个无效');
    await waitFor(async () => (await dialog()).cards.length === 7, 'the board did not show every card');
    assert.deepEqual((await dialog()).cards.slice(3), ['Bar & Co', "It's 🚀", 'https://top.example/', 'Read']);
    const imported = await rows('SELECT url, category, description, created_at FROM bookmarks ORDER BY sort_order');
    assert.deepEqual(imported.slice(3).map((r) => [r.url, r.category, r.description]), [
      ['https://bar.example/', 'Bookmarks bar', ''],
      ['https://dev.example/?a=1&b=2', '开发', ''],
      ['https://top.example/', '默认', ''],
      ['https://read.example/', '阅读', 'A note with <tags>'],
    ]);
    assert.deepEqual(await tagsOf('https://read.example/'), ['news', 'tech']);
    // The export writes them back as TAGS.
    const out = path.join(work, 'tags-again.html');
    choose(out);
    assert.equal(await runAction('导出为书签文件'), `已导出 7 个书签到 ${out}`);
    assert.match(readFileSync(out, 'utf8'), /HREF="https:\/\/read\.example\/"[^>]* TAGS="news,tech"/);
    assert.equal(imported[3].created_at, '2023-11-14 22:13:20');
    // New folder names become categories the editor offers; built-in ones are not repeated.
    const custom = await app.browser.execute(() => JSON.parse(localStorage.getItem('customCategories') ?? '[]'));
    assert.deepEqual(custom.map((c) => c.name), ['Bookmarks bar', '阅读']);
    await closeDialog();
  });

  test('a file that is not a bookmark file, a damaged one, or a failing write stores nothing and says why', async () => {
    const before = await rows('SELECT id, url FROM bookmarks ORDER BY id');
    const page = path.join(work, 'page.html');
    const damaged = path.join(work, 'damaged.html');
    writeFileSync(page, '<!DOCTYPE html><html><body><dl><dt><a href="https://x.example">x</a></dl></body></html>');
    writeFileSync(damaged, Buffer.from([0x50, 0x4b, 0x03, 0x04, 0xff, 0xfe, 0x00, 0x01, 0x80, 0x81]));
    await openTransfer();
    for (const file of [page, damaged]) {
      choose(file);
      assert.equal(await runAction('从浏览器书签文件导入'), '导入失败: 这不是浏览器书签文件');
    }
    // The database refuses the second new row: the first must not stay behind either.
    await sql(
      "CREATE TEMP TRIGGER refuse_second BEFORE INSERT ON bookmarks WHEN NEW.url = 'https://second.example/' " +
        "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END",
    );
    const two = path.join(work, 'two.html');
    writeFileSync(
      two,
      '<!DOCTYPE NETSCAPE-Bookmark-file-1><DL><p><DT><A HREF="https://first.example/">1</A><DT><A HREF="https://second.example/">2</A></DL>',
    );
    choose(two);
    const status = await runAction('从浏览器书签文件导入');
    assert.match(status, /^导入失败: .*refused by the test/);
    await sql('DROP TRIGGER temp.refuse_second');
    assert.deepEqual(await rows('SELECT id, url FROM bookmarks ORDER BY id'), before);
    await closeDialog();
  });
});

describe('large files and the wrong file', () => {
  /** A bookmark file of `links` links in ten folders, each with a note: about 290 bytes a link. */
  function generated(links) {
    const lines = ['<!DOCTYPE NETSCAPE-Bookmark-file-1>', '<TITLE>Bookmarks</TITLE>', '<DL><p>'];
    for (let f = 0; f < 10; f++) {
      lines.push(`<DT><H3>大文件夹 ${f}</H3>`, '<DL><p>');
      for (let i = f; i < links; i += 10) {
        lines.push(`<DT><A HREF="https://big${i}.example/articles/${i}" ADD_DATE="${1700000000 + i}">大文件里的书签 ${i}</A>`);
        lines.push(`<DD>备注 ${i}: 一段说明文字，记录为什么收藏它。`);
      }
      lines.push('</DL><p>');
    }
    lines.push('</DL>', '');
    return lines.join('\n');
  }
  const count = async () => (await rows('SELECT COUNT(*) AS n FROM bookmarks'))[0].n;

  test('a file over the limit and a saved web page are refused at once, with nothing read into the page', async () => {
    const before = await count();
    // Sparse: 200 MB on paper, nothing on the disk, and not a byte of it is read.
    const huge = path.join(work, 'huge.html');
    writeFileSync(huge, '<!DOCTYPE NETSCAPE-Bookmark-file-1><DL><p>');
    truncateSync(huge, 200 * 1024 * 1024);
    // A large saved page with a list far down: it is told apart by its start, before any parse.
    const page = path.join(work, 'saved-page.html');
    writeFileSync(page, `<!DOCTYPE html><html><body>${'<p>段落</p>\n'.repeat(300000)}<dl><dt><a href="https://x.example/">x</a></dl>`);
    await openTransfer();
    choose(huge);
    const started = Date.now();
    assert.equal(await runAction('从浏览器书签文件导入'), '导入失败: 文件太大 (200 MB)：书签文件通常小于 20 MB，最多可导入 64 MB');
    choose(page);
    assert.equal(await runAction('从浏览器书签文件导入'), '导入失败: 这不是浏览器书签文件');
    await screenshot(app.browser, 'transfer-not-a-bookmark-file');
    assert.ok(Date.now() - started < 20000, `the refusals took ${Date.now() - started} ms`);
    assert.equal(await count(), before);
    await closeDialog();
  });

  test('"停止" while the file is read and while its rows are written stores nothing; without it every link is stored', async () => {
    const before = await count();
    const file = path.join(work, 'large.html');
    const links = 12000;
    writeFileSync(file, generated(links));
    choose(file);
    await openTransfer();
    for (const [phase, label] of [
      ['reading', '正在解析书签文件… 已读到'],
      ['writing', '正在写入'],
    ]) {
      // Pressed from inside the page the moment the phase shows: the driver's round trips are slower
      // than a slice.
      await app.browser.execute((label) => {
        const observer = new MutationObserver(() => {
          const shown = document.querySelector('.transfer-progress-label')?.textContent ?? '';
          if (shown.startsWith(label)) {
            observer.disconnect();
            document.querySelector('.transfer-stop').click();
          }
        });
        observer.observe(document.body, { childList: true, subtree: true, characterData: true });
      }, label);
      assert.equal(await runAction('从浏览器书签文件导入'), '已停止导入，没有导入任何书签', `stopped while ${phase}`);
      assert.equal(await count(), before, `stopped while ${phase}`);
      assert.deepEqual(await rows("SELECT name FROM temp.sqlite_master WHERE name = 'import_rows'"), [], `stopped while ${phase}`);
    }
    await screenshot(app.browser, 'transfer-stopped');

    await app.browser.$('button=从浏览器书签文件导入').click();
    await waitFor(async () => (await dialog()).status !== null, 'the import did not finish', 120000);
    assert.equal((await dialog()).status, `导入 ${links} 个书签，跳过 0 个重复，0 个无效`);
    assert.equal(await count(), before + links);
    assert.deepEqual(
      await rows("SELECT title, category, description FROM bookmarks WHERE url IN ('https://big0.example/articles/0', 'https://big11999.example/articles/11999') ORDER BY url"),
      [
        { title: '大文件里的书签 0', category: '大文件夹 0', description: '备注 0: 一段说明文字，记录为什么收藏它。' },
        { title: '大文件里的书签 11999', category: '大文件夹 9', description: '备注 11999: 一段说明文字，记录为什么收藏它。' },
      ],
    );
    await closeDialog();
    // The tests after this one count the board as the earlier ones left it.
    await sql("DELETE FROM bookmarks WHERE url LIKE 'https://big%.example/articles/%'");
    await reloadBoard();
    assert.equal(await count(), before);
  });
});

describe('backups in the dialog', () => {
  test('"立即备份" adds a copy and "恢复" brings it back after a confirmation', async () => {
    // The dark theme, as the theme picker stores it, so the dialog shows its dark variant.
    await app.browser.execute(() => localStorage.setItem('theme', 'dark'));
    await reloadBoard();
    await openTransfer();
    await screenshot(app.browser, 'transfer-dialog-dark');
    await app.browser.$('button=备份与恢复').click();
    await waitFor(async () => (await dialog()).title === '备份与恢复', 'the backups view did not open');
    await app.browser.$('button=立即备份').click();
    await waitFor(async () => ((await dialog()).status ?? '').startsWith('已备份 7 个书签'), 'no backup was made');
    // The status shows before the list is read again; the buttons come back once it has been.
    const listed = () => app.browser.$('button=立即备份').isEnabled();
    await waitFor(listed, 'the backups were not listed again');
    const rowCount = async () => (await app.browser.$$('.backup-row')).length;
    const firstCount = await rowCount();
    assert.ok(firstCount >= 1);
    await screenshot(app.browser, 'backups-dark');

    await sql('DELETE FROM bookmarks');
    await app.browser.$('.backup-row .backup-restore-btn').click();
    const question = await waitForAlert(app.browser);
    assert.match(question, /^确定要恢复 .* 的备份吗？/);
    await app.browser.acceptAlert();
    await waitFor(async () => ((await dialog()).status ?? '').startsWith('已恢复'), 'the restore did not finish');
    await waitFor(listed, 'the backups were not listed again');
    await waitFor(async () => (await dialog()).cards.length === 7, 'the board did not reload the restored rows');
    assert.equal(await rowCount(), firstCount + 1);
    assert.equal((await rows('SELECT COUNT(*) AS n FROM bookmarks'))[0].n, 7);
  });
});
