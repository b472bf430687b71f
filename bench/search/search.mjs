// How long one keystroke in the search field takes to reach the screen, in the real binary, with
// 20 and with 20,000 bookmarks in the same run (the small board is the baseline).
//
// A keystroke here is the field's value growing or shrinking by one character and the input event
// the browser fires for it, dispatched inside the page, so that the driver's own latency is not
// counted. Measured from that event to:
//   - "in the document": the last change the board made to the document for it;
//   - "painted": two animation frames later, when the frame showing it has been drawn.
// The keystrokes type "site1" and delete it again, so the board goes from every card down to a
// few hundredths of them and back; each figure is the median over every keystroke of every round,
// with the 10th and 90th percentiles as the spread.
import os from 'node:os';
import { invokeInPage, startApp } from '../../e2e/lib/app.mjs';

const DB = 'sqlite:linkhaven.db';
// BENCH_SIZES=20,2000 for a smaller second board.
const SIZES = (process.env.BENCH_SIZES ?? '20,20000').split(',').map(Number);
const ROUNDS = Number(process.env.BENCH_RUNS ?? 3);
const WORD = process.env.BENCH_WORD ?? 'site1';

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

/** One keystroke that leaves the field holding `value`; its timings. */
function keystroke(browser, value) {
  return browser.executeAsync((text, done) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const field = document.querySelector('.search-input');
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    (async () => {
      await frame();
      let last = -1;
      const observer = new MutationObserver(() => (last = performance.now()));
      observer.observe(document.querySelector('.app-content'), { childList: true, subtree: true, characterData: true });
      const start = performance.now();
      setValue.call(field, text);
      field.dispatchEvent(new Event('input', { bubbles: true }));
      await frame();
      await frame();
      const painted = performance.now() - start;
      observer.disconnect();
      done({ painted, inDocument: last < 0 ? 0 : last - start, cards: document.querySelectorAll('.bookmark-card').length });
    })().catch((error) => done({ error: String(error) }));
  }, value);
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
    const inDocument = [];
    let shape = '';
    for (let round = 0; round < ROUNDS; round++) {
      const shown = [];
      for (const value of steps(WORD)) {
        const t = await keystroke(browser, value);
        if (t.error) throw new Error(t.error);
        painted.push(t.painted);
        inDocument.push(t.inDocument);
        shown.push(`${JSON.stringify(value)}→${t.cards}`);
      }
      shape = shown.join(' ');
    }
    results[size] = { painted, inDocument, shape };
  }
  console.log(`search keystroke → board (median over ${ROUNDS} rounds of typing and deleting ${JSON.stringify(WORD)}):`);
  for (const size of SIZES) {
    const r = results[size];
    console.log(`  ${String(size).padStart(6)} bookmarks: painted ${figure(r.painted)}; in the document ${figure(r.inDocument)}`);
    console.log(`         cards built per keystroke: ${r.shape}`);
  }
  const ratio = percentile(results[SIZES[1]].painted, 50) / percentile(results[SIZES[0]].painted, 50);
  console.log(`  ratio ${SIZES[1]}/${SIZES[0]} bookmarks, painted: ${ratio.toFixed(2)}x`);
  console.log(`  (machine load average while measuring: ${os.loadavg().map((l) => l.toFixed(1)).join(' ')})`);
} finally {
  await app.stop();
}
