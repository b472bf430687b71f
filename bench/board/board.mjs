// How long the board takes to come back after a reload of the list, in the real binary.
// One reload = save an unchanged bookmark through the editor (an UPDATE, then the store's full
// reload), measured inside the page from the submit click until the last card is in the document
// and a frame has been painted. The same reload with 20 rows, and the raw select of all rows
// through the bridge, are measured in the same run as baselines.
import { invokeInPage, startApp } from '../../e2e/lib/app.mjs';

const DB = 'sqlite:linkhaven.db';
const SIZES = [20, 2000];
const RUNS = Number(process.env.BENCH_RUNS ?? 5);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

async function exec(browser, query, values = []) {
  const reply = await invokeInPage(browser, 'plugin:sql|execute', { db: DB, query, values });
  if (!('ok' in reply)) throw new Error(`${query}: ${JSON.stringify(reply)}`);
}

async function fill(browser, count) {
  await exec(browser, 'DELETE FROM bookmarks');
  await exec(
    browser,
    `INSERT INTO bookmarks (title, url, favicon_url, category, description)
     WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < ?)
     SELECT '书签 ' || n, 'https://site' || n || '.example/', '', '工作',
            CASE WHEN n % 3 = 0 THEN '备注 ' || n ELSE '' END
     FROM seq`,
    [count],
  );
}

/** One reload through the editor; returns milliseconds from submit to the painted board. */
function reloadOnce(browser, count) {
  return browser.executeAsync((expected, done) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    (async () => {
      document.querySelector('.edit-btn').click();
      while (!document.querySelector('button[type="submit"]')) await frame();
      const submit = document.querySelector('button[type="submit"]');
      const start = performance.now();
      submit.click();
      // The store first shows its loading state, then the rebuilt board.
      while (!document.querySelector('.loading-container')) await new Promise((r) => setTimeout(r, 0));
      while (document.querySelectorAll('.bookmark-card').length !== expected) await frame();
      await frame();
      await frame();
      done(performance.now() - start);
    })().catch(() => done(-1));
  }, count);
}

function rawSelect(browser) {
  return browser.executeAsync((done) => {
    const start = performance.now();
    window.webkit.messageHandlers.linkhaven
      .postMessage({ cmd: 'plugin:sql|select', args: { db: 'sqlite:linkhaven.db', query: 'SELECT * FROM bookmarks ORDER BY sort_order ASC, created_at DESC', values: [] } })
      .then((raw) => {
        const rows = JSON.parse(raw).ok;
        done({ ms: performance.now() - start, rows: rows.length });
      });
  });
}

const app = await startApp();
try {
  const { browser } = app;
  await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.app-header')), { timeout: 30000 });
  const results = {};
  for (const size of SIZES) {
    await fill(browser, size);
    await browser.refresh();
    await browser.waitUntil(
      () => browser.execute((n) => document.querySelectorAll('.bookmark-card').length === n, size),
      { timeout: 60000, interval: 200 },
    );
    const times = [];
    for (let i = 0; i < RUNS; i++) {
      const ms = await reloadOnce(browser, size);
      if (ms < 0) throw new Error('the reload could not be measured');
      times.push(ms);
    }
    const selects = [];
    for (let i = 0; i < RUNS; i++) selects.push((await rawSelect(browser)).ms);
    results[size] = { reload: median(times), select: median(selects), all: times };
  }
  const small = results[SIZES[0]];
  const large = results[SIZES[1]];
  console.log(`board reload (UPDATE + full reload + render + paint), median of ${RUNS}:`);
  for (const size of SIZES) {
    const r = results[size];
    console.log(
      `  ${String(size).padStart(5)} rows: ${r.reload.toFixed(1)} ms   (runs: ${r.all.map((t) => t.toFixed(0)).join(', ')}; raw select ${r.select.toFixed(1)} ms)`,
    );
  }
  console.log(`  ratio ${SIZES[1]}/${SIZES[0]} rows: ${(large.reload / small.reload).toFixed(1)}x`);
  console.log(`  ${SIZES[1]}-row reload vs raw ${SIZES[1]}-row select: ${(large.reload / large.select).toFixed(1)}x`);
} finally {
  await app.stop();
}
