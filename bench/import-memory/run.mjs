// How much memory importing a large bookmark file takes, against the file's own size, in the real
// binary. Every process started with the app's folders counts (the program and WebKit's helpers);
// their resident size is sampled every 100 ms from the press of "从浏览器书签文件导入" until the rows
// are stored (the progress bar reaches "正在刷新书签列表…"), and the peak is set against the same
// processes idle on the empty board just before. The board's reload of the new rows afterwards is
// the program holding that many bookmarks, not the import, and is left out.
//
// BENCH_LINKS (default 100,000; 5,000 with LINKHAVEN_BENCH_QUICK=1) links with notes, one run.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { processesUnder, startApp } from '../../e2e/lib/app.mjs';

const QUICK = process.env.LINKHAVEN_BENCH_QUICK === '1';
const LINKS = Number(process.env.BENCH_LINKS ?? (QUICK ? 5000 : 100000));
const TIMEOUT_MS = 600000;

function bookmarkFile() {
  const lines = ['<!DOCTYPE NETSCAPE-Bookmark-file-1>', '<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">',
    '<TITLE>Bookmarks</TITLE>', '<H1>Bookmarks</H1>', '<DL><p>'];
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

const resident = (root) =>
  processesUnder(root).reduce((sum, pid) => {
    try {
      return sum + Number(readFileSync(`/proc/${pid}/statm`, 'utf8').split(' ')[1]) * 4096;
    } catch {
      return sum; // gone meanwhile
    }
  }, 0);
const mb = (bytes) => `${(bytes / 1e6).toFixed(0)} MB`;
const load = () => os.loadavg().map((n) => n.toFixed(2)).join(' ');

const work = mkdtempSync(path.join(os.tmpdir(), 'linkhaven-bench-import-memory-'));
const file = path.join(work, 'bookmarks.html');
const text = bookmarkFile();
writeFileSync(file, text);
const choice = path.join(work, 'choice.txt');
writeFileSync(choice, `${file}\n`);
const size = Buffer.byteLength(text);
console.log(`bench/import-memory: ${LINKS} links with notes, ${mb(size)}; load average (1, 5, 15 min) ${load()}`);

const app = await startApp({ env: { LINKHAVEN_AUTOMATION_FILE_CHOICE: choice } });
try {
  await app.browser.$('.empty-state').waitForExist({ timeout: 30000 });
  await app.browser.$('button[title="导入/导出"]').click();
  await app.browser.$('.transfer-action-import').waitForExist();
  // Settled: the first screen's work is done and the dialog is drawn.
  await new Promise((r) => setTimeout(r, 2000));
  const idle = resident(app.dirs.root);
  let peak = idle;
  const sampler = setInterval(() => (peak = Math.max(peak, resident(app.dirs.root))), 100);
  await app.browser.execute(() => {
    window.__stored = null;
    const started = performance.now();
    const observer = new MutationObserver(() => {
      const label = document.querySelector('.transfer-progress-label')?.textContent ?? '';
      const status = document.querySelector('.transfer-status')?.textContent ?? '';
      if (label.startsWith('正在刷新') || status) {
        window.__stored = { ms: performance.now() - started, status };
        observer.disconnect();
      }
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    document.querySelector('.transfer-action-import').click();
  });
  const deadline = Date.now() + TIMEOUT_MS;
  let stored = null;
  while (!stored && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 250));
    stored = await app.browser.execute(() => window.__stored).catch(() => null);
  }
  clearInterval(sampler);
  if (!stored) throw new Error(`the import did not store its rows within ${TIMEOUT_MS} ms`);
  if (stored.status) throw new Error(`the import ended with "${stored.status}" before storing`);
  console.log(`stored after ${(stored.ms / 1000).toFixed(1)} s`);
  console.log(`resident: idle ${mb(idle)}, peak while importing ${mb(peak)}`);
  console.log(`import's peak over idle: ${mb(peak - idle)} = ${((peak - idle) / size).toFixed(1)}× the file's size`);
  console.log(`load average at the end: ${load()}`);
} finally {
  await app.stop();
  rmSync(work, { recursive: true, force: true });
}
