// How long one keystroke in the search field takes to reach the screen, in the real binary, with
// 20 and with 20,000 bookmarks in the same run (the small board is the baseline).
//
// A keystroke here is the field's value growing or shrinking by one character and the input event
// the browser fires for it, dispatched inside the page, so that the driver's own latency is not
// counted. It is dispatched in a task of its own after a painted frame, as a key press arrives, and
// measured until the first frame that shows the filtered board has been painted: at each animation
// frame the page is checked (the count reads the number of matches, every built card matches, and
// at least one is built), and the first frame that passes is the one whose rendering update paints
// it; a task queued from that frame runs once the update, paint included, is done.
// Typing starts as a person's does: the focus is put in the field (a click, Ctrl+F) and the first
// key comes a second later (BENCH_FOCUS_MS). The keystrokes type "site1" and delete it again, so the board goes from every card down to a
// few hundredths of them and back; each figure is the median over every keystroke of every round,
// with the 10th and 90th percentiles as the spread, and again over only the keystrokes that change
// which bookmarks match (the others leave the board as it was and cost less). The CPU time the web
// process's main thread spent per keystroke is printed too: on a machine shared with other work
// it says what the keystrokes cost when the wall-clock figures mostly say how busy the machine was.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import os from 'node:os';
import { invokeInPage, startApp } from '../../e2e/lib/app.mjs';
import { processesBelow } from '../lib/board.mjs';

const DB = 'sqlite:linkhaven.db';
// BENCH_SIZES=20,2000 for a smaller second board; LINKHAVEN_BENCH_QUICK=1 types once over boards of
// 20 and 200, to show that the bench still runs.
const QUICK = process.env.LINKHAVEN_BENCH_QUICK === '1';
const SIZES = (QUICK ? '20,200' : (process.env.BENCH_SIZES ?? '20,20000')).split(',').map(Number);
const ROUNDS = QUICK ? 1 : Number(process.env.BENCH_RUNS ?? 3);
const WORD = process.env.BENCH_WORD ?? 'site1';
// The first round starts with the focus put in the field, and its first keystroke this long after.
const FOCUS_TO_TYPING_MS = Number(process.env.BENCH_FOCUS_MS ?? 1000);

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];
};
const figure = (values) =>
  `${percentile(values, 50).toFixed(1)} ms (p10 ${percentile(values, 10).toFixed(1)}, p90 ${percentile(values, 90).toFixed(1)}, max ${Math.max(...values).toFixed(1)})`;

async function exec(browser, query, values = []) {
  const reply = await invokeInPage(browser, 'plugin:sql|execute', { db: DB, query, values });
  if (!('ok' in reply)) throw new Error(`${query}: ${JSON.stringify(reply)}`);
}

/** The searchable text of the seeded bookmark n, as the search folds it (ASCII and CJK only here). */
function seededText(n) {
  const category = ['工作', '学习', '开发', '新闻', '工具'][n % 5];
  return [`书签 ${n}`, `https://site${n}.example/page`, n % 3 === 0 ? `备注 ${n}` : '', category].join('\n').toLowerCase();
}

/** How many of `count` seeded bookmarks a query of one word matches. */
function expectedMatches(count, word) {
  let matches = 0;
  for (let n = 1; n <= count; n++) if (seededText(n).includes(word.toLowerCase())) matches++;
  return matches;
}

async function fill(browser, count) {
  await exec(browser, 'DELETE FROM bookmarks');
  await exec(
    browser,
    `INSERT INTO bookmarks (title, url, favicon_url, category, description, sort_order)
     WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < ?1)
     SELECT '书签 ' || n, 'https://site' || n || '.example/page', '',
            CASE n % 5 WHEN 0 THEN '工作' WHEN 1 THEN '学习' WHEN 2 THEN '开发' WHEN 3 THEN '新闻' ELSE '工具' END,
            CASE WHEN n % 3 = 0 THEN '备注 ' || n ELSE '' END, n
     FROM seq`,
    [count],
  );
}

/** The keystrokes of one round: WORD typed one character at a time, then deleted again. */
function steps(word) {
  const values = [];
  for (let i = 1; i <= word.length; i++) values.push(word.slice(0, i));
  for (let i = word.length - 1; i >= 0; i--) values.push(word.slice(0, i));
  return values;
}

/**
 * Keystrokes that leave the field holding each of `values` in turn, after each of which the board
 * shows `matches[i]` of `total` bookmarks; for each, its time to the painted frame and how many
 * cards that frame built. A whole round runs in one call, so the driver's own work stays out of the
 * CPU time measured around it.
 */
function keystrokes(browser, values, matches, total) {
  return browser.executeAsync(
    (texts, counts, all, focusMs, done) => {
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const task = () =>
        new Promise((r) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => r();
          channel.port2.postMessage(0);
        });
      const format = new Intl.NumberFormat('en-US');
      const field = document.querySelector('.search-input');
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      // The seeded bookmark n is titled "书签 n"; the same text as seededText in the bench.
      const matchesCard = (card, text) => {
        const n = Number(card.querySelector('.bookmark-title').textContent.replace('书签 ', ''));
        const category = ['工作', '学习', '开发', '新闻', '工具'][n % 5];
        const haystack = [`书签 ${n}`, `https://site${n}.example/page`, n % 3 === 0 ? `备注 ${n}` : '', category].join('\n');
        return haystack.toLowerCase().includes(text.toLowerCase());
      };
      const shows = (text, expected) => {
        const count = document.querySelector('.search-count');
        const countOk = text.trim() === '' ? count === null : count?.textContent === `${format.format(expected)} / ${format.format(all)}`;
        const cards = [...document.querySelectorAll('[class^="bookmarks-"] .bookmark-card')];
        return countOk && cards.length > 0 && cards.every((card) => matchesCard(card, text));
      };
      const one = async (text, expected) => {
        await frame();
        await task();
        const start = performance.now();
        setValue.call(field, text);
        field.dispatchEvent(new Event('input', { bubbles: true }));
        for (let frames = 0; ; frames++) {
          await frame();
          if (shows(text, expected)) break;
          if (frames > 1000) throw new Error(`the board never showed ${expected} matches of ${JSON.stringify(text)}`);
        }
        await task();
        return { painted: performance.now() - start, cards: document.querySelectorAll('.bookmark-card').length };
      };
      (async () => {
        const out = [];
        // A person puts the focus in the field (a click, Ctrl+F) and starts typing a moment later.
        if (document.activeElement !== field) {
          field.focus();
          await new Promise((r) => setTimeout(r, focusMs));
        }
        for (let i = 0; i < texts.length; i++) out.push(await one(texts[i], counts[i]));
        done(out);
      })().catch((error) => done({ error: String(error) }));
    },
    values,
    matches,
    total,
    FOCUS_TO_TYPING_MS,
  );
}

/** The web process below the driver (the one running the page). */
function webProcess(driverPid) {
  return processesBelow(driverPid).find(({ name }) => name.startsWith('WebKitWebProces'))?.pid ?? null;
}

const TICKS_PER_SECOND = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

/** Milliseconds of CPU (user + system) a process's main thread has used. */
function mainThreadCpu(pid) {
  const stat = readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / TICKS_PER_SECOND;
}

const app = await startApp();
try {
  const { browser } = app;
  // One round types and deletes a whole word; a large board may take far longer than the default.
  await browser.setTimeout({ script: 600000 });
  await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.app-header')), { timeout: 30000 });
  const results = {};
  for (const size of SIZES) {
    await fill(browser, size);
    await browser.refresh();
    await browser.waitUntil(
      () => browser.execute((n) => document.querySelector('.search-input') && !document.querySelector('.loading-container') && document.querySelectorAll('.bookmark-card').length > 0 && document.querySelector('.category-chip') !== null && n > 0, size),
      { timeout: 600000, interval: 500 },
    );
    const painted = [];
    const changing = [];
    let shape = '';
    // The new board builds its spare cards and tries its icons first.
    await new Promise((r) => setTimeout(r, 2000));
    const web = webProcess(app.driverPid);
    const cpuBefore = web === null ? NaN : mainThreadCpu(web);
    for (let round = 0; round < ROUNDS; round++) {
      const values = steps(WORD);
      const matches = values.map((value) => expectedMatches(size, value));
      const timings = await keystrokes(browser, values, matches, size);
      if (timings.error) throw new Error(timings.error);
      const shown = [];
      let before = size;
      timings.forEach((t, i) => {
        painted.push(t.painted);
        if (matches[i] !== before) changing.push(t.painted);
        before = matches[i];
        shown.push(`${JSON.stringify(values[i])}→${t.cards}`);
      });
      shape = shown.join(' ');
    }
    const cpu = web === null ? NaN : (mainThreadCpu(web) - cpuBefore) / painted.length;
    results[size] = { painted, changing, shape, cpu };
  }
  console.log(`search keystroke → filtered board painted (over ${ROUNDS} rounds of typing and deleting ${JSON.stringify(WORD)}):`);
  for (const size of SIZES) {
    const r = results[size];
    console.log(`  ${String(size).padStart(6)} bookmarks: every keystroke ${figure(r.painted)}`);
    console.log(`         keystrokes that change the matches: ${figure(r.changing)}`);
    console.log(`         web process main thread CPU per keystroke: ${r.cpu.toFixed(1)} ms`);
    console.log(`         cards built per keystroke: ${r.shape}`);
  }
  const median = (list) => percentile(list, 50);
  console.log(`  ratio ${SIZES[1]}/${SIZES[0]} bookmarks, every keystroke: ${(median(results[SIZES[1]].painted) / median(results[SIZES[0]].painted)).toFixed(2)}x`);
  console.log(`  ratio ${SIZES[1]}/${SIZES[0]} bookmarks, main thread CPU per keystroke: ${(results[SIZES[1]].cpu / results[SIZES[0]].cpu).toFixed(2)}x`);
  console.log(`  ratio ${SIZES[1]}/${SIZES[0]} bookmarks, keystrokes that change the matches: ${(median(results[SIZES[1]].changing) / median(results[SIZES[0]].changing)).toFixed(2)}x`);
  console.log(`  (machine load average while measuring: ${os.loadavg().map((l) => l.toFixed(1)).join(' ')})`);
} finally {
  await app.stop();
}
