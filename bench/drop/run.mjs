// Time from a drop on the board until its positions are stored (the reply to the drop's one batch
// write), for boards of 20, 2,000 and 20,000 bookmarks in one run. Printed per size: the median and
// the spread (min–max) of several drops, the time to the write being sent, a bare round trip of
// the same batch made in the same run, and the ratio of each size's figure to the smallest size's.
//   LINKHAVEN_BINARY=<build>/linkhaven-automation node bench/drop/run.mjs   (inside a display)
//   BENCH_SIZES=20,2000,20000 BENCH_RUNS=5 override the defaults; LINKHAVEN_BENCH_QUICK=1 makes one
//   drop on boards of 20 and 200, to show that the bench still runs.
import { dragAndDrop, invokeInPage, startApp, waitForPage } from '../../e2e/lib/app.mjs';

const QUICK = process.env.LINKHAVEN_BENCH_QUICK === '1';
const SIZES = (QUICK ? '20,200' : (process.env.BENCH_SIZES ?? '20,2000,20000')).split(',').map(Number);
const RUNS = QUICK ? 1 : Number(process.env.BENCH_RUNS ?? 5);
const DB = 'sqlite:linkhaven.db';

async function sql(browser, query, values = []) {
  const db = (await invokeInPage(browser, 'plugin:sql|load', { db: DB })).ok;
  const reply = await invokeInPage(browser, 'plugin:sql|execute', { db, query, values });
  if (!('ok' in reply)) throw new Error(`${query}: ${JSON.stringify(reply)}`);
}

async function seed(browser, n) {
  await sql(browser, 'DELETE FROM bookmarks');
  // Addresses without a scheme do not parse: every card shows the globe and loads no image.
  await sql(
    browser,
    `WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i + 1 < ?)
     INSERT INTO bookmarks (title, url, favicon_url, category, description, sort_order)
     SELECT 'Bench ' || i, 'bench-' || i, '', '默认', '', i FROM s`,
    [n],
  );
  await browser.refresh();
  await waitForPage(browser);
  const started = Date.now();
  await browser.waitUntil(
    () =>
      browser.execute(
        () => !document.querySelector('.loading-container') && document.querySelectorAll('.drag-btn').length >= 3,
      ),
    { timeout: 900000, interval: 500, timeoutMsg: `board of ${n} did not appear` },
  );
  await browser.waitUntil(
    () => browser.execute(() => document.getAnimations().every((a) => a.playState !== 'running')),
    { timeout: 120000, interval: 200, timeoutMsg: 'entrance animations did not end' },
  );
  return Date.now() - started;
}

/** Wraps the page's bridge so that the drop's batch write is timed from the release. */
const instrument = (browser) =>
  browser.execute(() => {
    const handler = window.webkit.messageHandlers.linkhaven;
    const bench = (window.__dropBench = { drop: 0, sent: 0, stored: 0, batch: null, raw: handler.postMessage.bind(handler) });
    handler.postMessage = (message) => {
      const p = bench.raw(message);
      const call = JSON.parse(message);
      if (call.cmd === 'plugin:sql|execute_batch' && bench.drop && !bench.sent) {
        bench.sent = performance.now();
        bench.batch = call;
        p.then(() => (bench.stored = performance.now()));
      }
      return p;
    };
    window.addEventListener('pointerup', () => (bench.drop = performance.now()), { capture: true });
    return window.webkit.messageHandlers.linkhaven.postMessage !== bench.raw;
  });

async function dropToStored(browser) {
  // A drop that changes no position writes nothing (the card came back to its own place); such a
  // try is not a figure, so the drop is made again, up to three times.
  const shownOrder = () =>
    browser.execute(() => [...document.querySelectorAll('.bookmarks-cards > .bookmark-card .bookmark-title')].map((el) => el.textContent).join());
  for (let attempt = 1; ; attempt++) {
    const before = await shownOrder();
    await browser.execute(() => Object.assign(window.__dropBench, { drop: 0, sent: 0, stored: 0, batch: null }));
    const handle = await browser.$('.bookmarks-cards > .bookmark-card .drag-btn');
    const target = await browser.$('.bookmarks-cards > .bookmark-card:nth-child(3)');
    await dragAndDrop(browser, handle, target, { steps: 6, pauseMs: 300 });
    // The pointer leaves the board, as a person's hand does after a drop.
    await browser.action('pointer', { parameters: { pointerType: 'mouse' } }).move({ x: 600, y: 5, origin: 'viewport' }).perform();
    const wrote = await browser
      .waitUntil(() => browser.execute(() => window.__dropBench.sent > 0), { timeout: 15000, interval: 20 })
      .then(() => true, () => false);
    if (wrote) break;
    if ((await shownOrder()) !== before) throw new Error('a drop changed the board but wrote nothing');
    if (attempt === 3) throw new Error('three drops in a row wrote nothing');
    console.log('# a drop wrote nothing (no position changed); dropping again');
    await browser.pause(500);
  }
  await browser.waitUntil(() => browser.execute(() => window.__dropBench.stored > 0), {
    timeout: 600000,
    interval: 20,
    timeoutMsg: 'the drop was not stored',
  });
  return browser.execute(() => {
    const b = window.__dropBench;
    return { stored: b.stored - b.drop, sent: b.sent - b.drop, statements: b.batch.args.statements.length };
  });
}

/**
 * The drop's own batch sent again, bare, as the JSON text the bridge takes: the same statements
 * write the same positions. Fails unless the host answers that it wrote every row.
 */
async function bareBatch(browser) {
  const reply = await browser.executeAsync((done) => {
    const b = window.__dropBench;
    const start = performance.now();
    b.raw(JSON.stringify(b.batch)).then(
      (raw) => done({ ms: performance.now() - start, reply: typeof raw === 'string' ? JSON.parse(raw) : raw, rows: b.batch.args.statements.length }),
      (error) => done({ reply: { err: String(error) } }),
    );
  });
  if (reply.reply?.ok !== reply.rows) throw new Error(`the bare batch was not written: ${JSON.stringify(reply.reply)}`);
  return reply.ms;
}

const sorted = (xs) => xs.slice().sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const spread = (xs) => `${sorted(xs)[0].toFixed(1)}–${sorted(xs).at(-1).toFixed(1)}`;
const col = (text, width) => String(text).padStart(width);

const app = await startApp();
try {
  const { browser } = app;
  await browser.setTimeout({ script: 600000 });
  await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.app-header')), { timeout: 30000 });
  console.log(`drop -> stored (reply to the drop's batch write), ${RUNS} drops per size: median and min–max, ms`);
  console.log('The first card is dropped onto the third; the pointer then leaves the board.');
  console.log(
    `${col('bookmarks', 9)}  ${col('board_ready_ms', 14)}  ${col('rows', 4)}  ${col('drop_to_sent', 13)}  ` +
      `${col('drop_to_stored', 14)}  ${col('spread', 15)}  ${col('bare_batch', 10)}  ${col('vs_smallest', 11)}`,
  );
  let smallest = null;
  for (const n of SIZES) {
    const ready = await seed(browser, n);
    if (!(await instrument(browser))) throw new Error('could not observe the bridge');
    const stored = [];
    const sent = [];
    const bare = [];
    let rows = 0;
    for (let r = 0; r < RUNS; r++) {
      const figure = await dropToStored(browser);
      stored.push(figure.stored);
      sent.push(figure.sent);
      rows = figure.statements;
      await browser.pause(500);
      bare.push(await bareBatch(browser));
    }
    const m = median(stored);
    smallest ??= m;
    console.log(
      `${col(n, 9)}  ${col(ready, 14)}  ${col(rows, 4)}  ${col(median(sent).toFixed(1), 13)}  ${col(m.toFixed(1), 14)}  ` +
        `${col(spread(stored), 15)}  ${col(median(bare).toFixed(1), 10)}  ${col((m / smallest).toFixed(2), 11)}`,
    );
  }
} finally {
  await app.stop();
}
