import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { processesUnder, startApp } from './lib/app.mjs';

const LINKS = Number(process.env.LINKS ?? 100000);
function file() {
  const lines = ['<!DOCTYPE NETSCAPE-Bookmark-file-1>', '<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">', '<TITLE>Bookmarks</TITLE>', '<H1>Bookmarks</H1>', '<DL><p>'];
  for (let f = 0; f < 20; f++) {
    lines.push(`    <DT><H3 ADD_DATE="1700000000">文件夹 ${f}</H3>`, '    <DL><p>');
    for (let i = f; i < LINKS; i += 20) {
      lines.push(`        <DT><A HREF="https://site${i}.example.com/articles/${i}/some-page-title" ADD_DATE="${1700000000 + i}" LAST_MODIFIED="${1700000000 + i}">书签标题 ${i}: 一个网站的名字</A>`);
      lines.push(`        <DD>备注 ${i}: 这是一段关于这个网站的说明文字，记录了为什么收藏它。`);
    }
    lines.push('    </DL><p>');
  }
  lines.push('</DL><p>', '');
  return lines.join('\n');
}
const rss = (root) => processesUnder(root).reduce((sum, pid) => {
  try { return sum + Number(readFileSync(`/proc/${pid}/statm`, 'utf8').split(' ')[1]) * 4096; } catch { return sum; }
}, 0);
const work = mkdtempSync(path.join(os.tmpdir(), 'measure-'));
const f = path.join(work, 'b.html');
const text = file();
writeFileSync(f, text);
writeFileSync(path.join(work, 'choice'), `${f}\n`);
console.log(`${LINKS} links, ${(Buffer.byteLength(text) / 1e6).toFixed(1)} MB`);
const app = await startApp({ env: { LINKHAVEN_AUTOMATION_FILE_CHOICE: path.join(work, 'choice') } });
try {
  await app.browser.$('.app-header').waitForExist({ timeout: 20000 });
  await new Promise((r) => setTimeout(r, 3000));
  const idle = rss(app.dirs.root);
  let peak = idle;
  const timer = setInterval(() => { peak = Math.max(peak, rss(app.dirs.root)); }, 100);
  await app.browser.$('button[title="导入/导出"]').click();
  const t0 = Date.now();
  await app.browser.execute(() => document.querySelector('.transfer-action-import').click());
  let status = null;
  while (!status && Date.now() - t0 < 600000) {
    await new Promise((r) => setTimeout(r, 500));
    try { status = await app.browser.execute(() => document.querySelector('.transfer-status')?.textContent ?? null); } catch {}
  }
  clearInterval(timer);
  const marks = await app.browser.execute(() => Object.fromEntries(performance.getEntriesByType('mark').map((m) => [m.name, Math.round(m.startTime)])));
  console.log(`status ${status} after ${Date.now() - t0} ms; idle ${(idle / 1e6).toFixed(0)} MB, peak ${(peak / 1e6).toFixed(0)} MB, over idle ${((peak - idle) / 1e6).toFixed(0)} MB`);
  console.log(JSON.stringify(marks));
} finally {
  await app.stop();
}
