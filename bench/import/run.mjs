// How long importing a 20,000-link bookmark file takes in the real binary, against the time the
// web view's HTML parser alone needs for the same file, in the same run.
//
// Per run, measured inside the page from the press of "从浏览器书签文件导入":
//   stored   – file read through the host, parsed, checked against the stored addresses and written
//              in one transaction (the progress bar reaches "正在刷新书签列表…");
//   shown    – the summary is on screen, after the board has reloaded the 20,000 rows.
// Baselines: DOMParser alone on the same text, and DOMParser plus reading every link's attributes.
// Each run also prints the import's own steps (performance marks): opening the file, reading it
// through the host a piece at a time while each slice is parsed, checked against the stored
// addresses and staged, and the one-statement write.
// After each import, the board it made is exported through "导出为书签文件" (every row read,
// the file written and saved through the host), timed in the page from the press to "已导出 …".
// The database is emptied between runs. BENCH_RUNS (default 5) sets the number of runs, BENCH_LINKS
// (default 20,000; 100,000 for the largest collections users report) the number of links;
// LINKHAVEN_BENCH_QUICK=1 imports 500 links once, to show that the bench still runs.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { invokeInPage, startApp, waitForPage } from '../../e2e/lib/app.mjs';

const DB = 'sqlite:linkhaven.db';
const QUICK = process.env.LINKHAVEN_BENCH_QUICK === '1';
const LINKS = QUICK ? 500 : Number(process.env.BENCH_LINKS ?? 20000);
const FOLDERS = 40;
const RUNS = QUICK ? 1 : Number(process.env.BENCH_RUNS ?? 5);
const SHOWN_TIMEOUT_MS = Number(process.env.BENCH_SHOWN_TIMEOUT_MS ?? 180000);

function bookmarkFile() {
  const lines = ['<!DOCTYPE NETSCAPE-Bookmark-file-1>', '<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">',
    '<TITLE>Bookmarks</TITLE>', '<H1>Bookmarks</H1>', '<DL><p>'];
  const perFolder = Math.ceil(LINKS / FOLDERS);
  let n = 0;
  for (let f = 0; f < FOLDERS && n < LINKS; f++) {
    lines.push(`    <DT><H3 ADD_DATE="1700000000" LAST_MODIFIED="1700000000">文件夹 ${f}</H3>`, '    <DL><p>');
    // Every fourth folder nests half its links one level deeper.
    const nested = f % 4 === 0;
    for (let i = 0; i < perFolder && n < LINKS; i++, n++) {
      if (nested && i === Math.floor(perFolder / 2)) lines.push(`        <DT><H3>子文件夹 ${f}</H3>`, '        <DL><p>');
      const tags = n % 5 === 0 ? ` TAGS="tag${n % 7},工作"` : '';
      lines.push(`        <DT><A HREF="https://site${n}.example/path?q=${n}&amp;x=1" ADD_DATE="${1700000000 + n}"${tags} ICON="data:image/png;base64,iVBORw0KGgo=">书签 ${n} &amp; 标题</A>`);
      if (n % 3 === 0) lines.push(`        <DD>备注 ${n}: 一段说明文字，带有 &lt;特殊&gt; 字符`);
    }
    if (nested) lines.push('        </DL><p>');
    lines.push('    </DL><p>');
  }
  lines.push('</DL><p>', '');
  return lines.join('\n');
}

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  return { median, min: sorted[0], max: sorted[sorted.length - 1] };
};
const fmt = ({ median, min, max }) => `median ${median.toFixed(0)} ms (min ${min.toFixed(0)}, max ${max.toFixed(0)})`;

async function sql(browser, query) {
  const reply = await invokeInPage(browser, 'plugin:sql|execute', { db: DB, query, values: [] });
  if (!('ok' in reply)) throw new Error(`${query}: ${JSON.stringify(reply)}`);
}

function parseOnly(browser) {
  return browser.execute(() => {
    const text = window.__benchText;
    const t0 = performance.now();
    const doc = new DOMParser().parseFromString(text, 'text/html');
    const parsed = performance.now() - t0;
    let attributes = 0;
    for (const a of doc.querySelectorAll('dl a')) {
      attributes += (a.getAttribute('href') ?? '').length + (a.getAttribute('add_date') ?? '').length + (a.textContent ?? '').length;
    }
    return { parsed, walked: performance.now() - t0, links: doc.querySelectorAll('dl a').length, attributes };
  });
}

/** Presses import and records, inside the page, when the rows are stored and when the summary shows. */
async function importOnce(browser, timeout) {
  await browser.execute(() => {
    const record = { started: performance.now(), stored: -1, shown: -1, summary: null };
    window.__importRun = record;
    const observer = new MutationObserver(() => {
      const now = performance.now();
      const label = document.querySelector('.transfer-progress-label')?.textContent ?? '';
      if (record.stored < 0 && label.startsWith('正在刷新')) record.stored = now - record.started;
      const status = document.querySelector('.transfer-status')?.textContent ?? '';
      if (status) {
        // A small import can pass its reload step between two looks: stored is then no later than shown.
        if (record.stored < 0) record.stored = now - record.started;
        record.shown = now - record.started;
        record.summary = status;
        observer.disconnect();
      }
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    document.querySelector('.transfer-action-import').click();
  });
  // While the page builds the board it answers nothing; a timed-out query is simply asked again.
  const deadline = Date.now() + timeout;
  let record = null;
  while (Date.now() < deadline) {
    try {
      record = await browser.execute(() => window.__importRun);
      if (record.shown >= 0) break;
    } catch {
      // the page is busy
    }
    await new Promise((r) => setTimeout(r, 250));
  }
  record ??= { stored: -1, shown: -1, summary: null };
  // The import marks its steps; their spans show where the time goes.
  const readSteps = () => browser.execute(() => {
    const at = Object.fromEntries(performance.getEntriesByType('mark').map((m) => [m.name, m.startTime]));
    performance.clearMarks();
    const span = (from, to) => Math.round(at[to] - at[from]);
    return {
      open: Math.round(at['import:parse'] - window.__importRun.started),
      readParseStage: span('import:parse', 'import:parsed'),
      write: span('import:write', 'import:written'),
    };
  });
  while (!record.steps && Date.now() < deadline + timeout) {
    try {
      record.steps = await readSteps();
    } catch {
      await new Promise((r) => setTimeout(r, 250));  // still busy drawing the board
    }
  }
  return record;
}

/** Presses export, the file dialog answered with `out`; answers the ms to "已导出 …" and that text. */
async function exportOnce(browser, timeout) {
  await browser.execute(() => {
    const record = { started: performance.now(), done: -1, summary: null };
    window.__exportRun = record;
    const observer = new MutationObserver(() => {
      const status = document.querySelector('.transfer-status')?.textContent ?? '';
      if (status.startsWith('已导出') || status.includes('失败')) {
        record.done = performance.now() - record.started;
        record.summary = status;
        observer.disconnect();
      }
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    [...document.querySelectorAll('button')].find((b) => b.textContent === '导出为书签文件').click();
  });
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    try {
      const record = await browser.execute(() => window.__exportRun);
      if (record.done >= 0) return record;
    } catch {
      // the page is busy
    }
    await new Promise((r) => setTimeout(r, 250));
  }
  return { done: -1, summary: null };
}

const work = mkdtempSync(path.join(os.tmpdir(), 'linkhaven-bench-import-'));
const file = path.join(work, 'bookmarks.html');
const text = bookmarkFile();
writeFileSync(file, text);
const choice = path.join(work, 'choice.txt');
writeFileSync(choice, `${file}\n`);
const load = () => os.loadavg().map((n) => n.toFixed(2)).join(' ');
console.log(`bench/import: ${LINKS} links in ${FOLDERS} folders, ${(text.length / 1e6).toFixed(1)} MB, ${RUNS} runs; load average (1, 5, 15 min) ${load()}`);

const app = await startApp({ env: { LINKHAVEN_AUTOMATION_FILE_CHOICE: choice } });
try {
  await app.browser.execute((t) => {
    window.__benchText = t;
  }, text);
  const parse = [];
  const walk = [];
  const stored = [];
  const shown = [];
  const exported = [];
  const exportFile = path.join(work, 'exported.html');
  for (let run = 0; run < RUNS; run++) {
    const p = await parseOnly(app.browser);
    parse.push(p.parsed);
    walk.push(p.walked);
    await sql(app.browser, 'DELETE FROM bookmarks');
    await app.browser.refresh();
    await waitForPage(app.browser);
    await app.browser.execute((t) => {
      window.__benchText = t;
    }, text);
    writeFileSync(choice, `${file}\n`);
    await app.browser.$('button[title="导入/导出"]').click();
    await app.browser.$('.transfer-action-import').waitForExist();
    const r = await importOnce(app.browser, SHOWN_TIMEOUT_MS);
    if (r.stored < 0) throw new Error(`run ${run}: the import did not finish: ${JSON.stringify(r)}`);
    stored.push(r.stored);
    if (r.shown >= 0) shown.push(r.shown);
    else {
      console.log(`  run ${run + 1}: stored ${r.stored.toFixed(0)} ms; the board did not come back within ${SHOWN_TIMEOUT_MS} ms, stopping`);
      break;
    }
    writeFileSync(choice, `${exportFile}\n`);
    const e = await exportOnce(app.browser, SHOWN_TIMEOUT_MS);
    if (e.done >= 0 && e.summary.startsWith('已导出')) exported.push(e.done);
    console.log(`  run ${run + 1}: export ${e.done < 0 ? 'did not finish' : `${e.done.toFixed(0)} ms (${e.summary})`}`);
    console.log(`  run ${run + 1}: parse ${p.parsed.toFixed(0)} ms, parse+walk ${p.walked.toFixed(0)} ms, stored ${r.stored.toFixed(0)} ms, shown ${r.shown < 0 ? `> ${SHOWN_TIMEOUT_MS} ms` : `${r.shown.toFixed(0)} ms`} (${r.summary ?? 'no summary yet'}); steps ${JSON.stringify(r.steps)} ms`);
  }
  const p = stats(parse);
  const s = stats(stored);
  console.log(`DOMParser alone (baseline):      ${fmt(p)}`);
  console.log(`DOMParser + reading the links:   ${fmt(stats(walk))}`);
  console.log(`import stored (read+parse+write): ${fmt(s)}  = ${(s.median / p.median).toFixed(1)}× the parse alone`);
  if (shown.length) {
    const w = stats(shown);
    console.log(`import shown (incl. board reload): ${fmt(w)}  = ${(w.median / p.median).toFixed(1)}× the parse alone (${shown.length} runs)`);
  } else console.log(`import shown: the summary did not appear within ${SHOWN_TIMEOUT_MS} ms in any run`);
  if (exported.length) console.log(`export of the imported board:     ${fmt(stats(exported))} (${exported.length} runs)`);
  // The machine is shared: figures taken while others build say less than quiet ones.
  console.log(`load average at the end: ${load()}`);
} finally {
  await app.stop();
  rmSync(work, { recursive: true, force: true });
}
