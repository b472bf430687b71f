// How long the board takes to show an edit, in the real binary.
// One edit = change a bookmark's title through the editor (an UPDATE, then the store's refresh of
// the list), measured inside the page from the submit click until the edited card shows its new
// title, the editor has closed and a frame has been painted. The same edit with 20 rows, the raw
// select of all rows through the bridge, and the same number of static card copies (style, layout
// and paint alone) are measured in the same run as baselines.
//   LINKHAVEN_BENCH_QUICK=1: small boards and one run each, to show that the bench still runs.
import { invokeInPage, startApp } from '../../e2e/lib/app.mjs';

const QUICK = process.env.LINKHAVEN_BENCH_QUICK === '1';
const DB = 'sqlite:linkhaven.db';
const SIZES = QUICK ? [20, 200] : [20, 2000];
const RUNS = QUICK ? 1 : Number(process.env.BENCH_RUNS ?? 5);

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
     WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < ?2)
     SELECT '书签 ' || n, ?1 || 'site' || n || '.example/', '', '工作',
            CASE WHEN n % 3 = 0 THEN '备注 ' || n ELSE '' END
     FROM seq`,
    [process.env.BENCH_URL_PREFIX ?? 'https://', count],
  );
}

/** One edit of the first card through the editor; milliseconds from submit to the painted board. */
function editOnce(browser, title) {
  return browser.executeAsync((newTitle, done) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const firstTitle = () => document.querySelector('[class^="bookmarks-"] > .bookmark-card .bookmark-title')?.textContent;
    const shown = () => !document.querySelector('button[type="submit"]') && firstTitle() === newTitle;
    (async () => {
      document.querySelector('[class^="bookmarks-"] > .bookmark-card .edit-btn').click();
      while (!document.querySelector('button[type="submit"]')) await frame();
      document.querySelector('input[name="title"]').value = newTitle;
      const submit = document.querySelector('button[type="submit"]');
      const start = performance.now();
      let committed = -1;
      const observer = new MutationObserver(() => {
        if (committed < 0 && shown()) committed = performance.now() - start;
      });
      observer.observe(document.body, { childList: true, subtree: true, characterData: true });
      submit.click();
      while (!shown()) await frame();
      const inDocument = committed < 0 ? performance.now() - start : committed;
      observer.disconnect();
      await frame();
      await frame();
      done({ painted: performance.now() - start, inDocument });
    })().catch((error) => done({ painted: -1, error: String(error) }));
  }, title);
}

/** The same number of cards as plain static copies of one card: style, layout and paint alone. */
function staticCards(browser, count) {
  return browser.executeAsync((n, done) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    (async () => {
      const html = document.querySelector('.bookmark-card').outerHTML;
      const board = document.querySelector('[class^="bookmarks-"]');
      const box = document.createElement('div');
      box.className = board.className;
      board.style.display = 'none';
      const start = performance.now();
      box.innerHTML = html.repeat(n);
      board.after(box);
      await frame();
      await frame();
      const painted = performance.now() - start;
      box.remove();
      board.style.display = '';
      await frame();
      done(painted);
    })();
  }, count);
}

function rawSelect(browser) {
  return browser.executeAsync((done) => {
    const start = performance.now();
    window.webkit.messageHandlers.linkhaven
      .postMessage(JSON.stringify({ cmd: 'plugin:sql|select', args: { db: 'sqlite:linkhaven.db', query: 'SELECT * FROM bookmarks ORDER BY sort_order ASC, created_at DESC', values: [] } }))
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
      () => browser.execute(() => !document.querySelector('.loading-container') && !!document.querySelector('[class^="bookmarks-"] > .bookmark-card')),
      { timeout: 60000, interval: 200 },
    );
    const times = [];
    const docTimes = [];
    for (let i = 0; i < RUNS; i++) {
      const { painted, inDocument, error } = await editOnce(browser, `书签 1 (${size}-${i})`);
      if (painted < 0) throw new Error(`the edit could not be measured: ${error}`);
      times.push(painted);
      docTimes.push(inDocument);
    }
    const selects = [];
    for (let i = 0; i < RUNS; i++) selects.push((await rawSelect(browser)).ms);
    const statics = [];
    for (let i = 0; i < RUNS; i++) statics.push(await staticCards(browser, size));
    results[size] = { reload: median(times), inDocument: median(docTimes), select: median(selects), staticPaint: median(statics), all: times };
  }
  const small = results[SIZES[0]];
  const large = results[SIZES[1]];
  console.log(`board after an edit (UPDATE + refresh + render + paint), median of ${RUNS}:`);
  for (const size of SIZES) {
    const r = results[size];
    console.log(
      `  ${String(size).padStart(5)} rows: ${r.reload.toFixed(1)} ms painted, ${r.inDocument.toFixed(1)} ms in the document   (runs: ${r.all.map((t) => t.toFixed(0)).join(', ')}; raw select ${r.select.toFixed(1)} ms; ${size} static card copies painted ${r.staticPaint.toFixed(1)} ms)`,
    );
  }
  console.log(`  ratio ${SIZES[1]}/${SIZES[0]} rows: ${(large.reload / small.reload).toFixed(1)}x`);
  console.log(`  ${SIZES[1]}-row edit vs raw ${SIZES[1]}-row select: ${(large.reload / large.select).toFixed(1)}x`);
  console.log(`  ${SIZES[1]}-row edit vs ${SIZES[1]} static cards painted: ${(large.reload / large.staticPaint).toFixed(1)}x`);
  console.log(`  (machine load average while measuring: ${(await import('node:os')).loadavg().map((l) => l.toFixed(1)).join(' ')})`);
} finally {
  await app.stop();
}
