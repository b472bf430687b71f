// Time from a drop on the board to the last position write reaching the host and coming back, for
// 500 and 2,000 bookmarks, against the same number of raw bridge round trips made in the same run.
// The ratio is the cost of the whole drop path (reorder, re-render, queue, invoke) over the bare
// bridge the writes have to travel anyway.
//   LINKHAVEN_BINARY=<build>/linkhaven-automation node bench/drop/run.mjs   (inside a display)
import { dragAndDrop, invokeInPage, startApp, waitForPage } from '../../e2e/lib/app.mjs';

const SIZES = (process.env.BENCH_SIZES ?? '500,2000').split(',').map(Number);
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const DB = 'sqlite:linkhaven.db';
const UPDATE = 'UPDATE bookmarks SET sort_order = ? WHERE id = ?';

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
  await browser.waitUntil(
    () => browser.execute((count) => document.querySelectorAll('.bookmarks-cards > .bookmark-card').length === count, n),
    { timeout: 60000, interval: 200, timeoutMsg: `board of ${n} did not appear` },
  );
}

/** Wraps the page's bridge so that every position write's reply time is recorded. */
const instrument = (browser) =>
  browser.execute(() => {
    const handler = window.webkit.messageHandlers.linkhaven;
    const bench = (window.__dropBench = { drop: 0, starts: [], replies: [], raw: handler.postMessage.bind(handler) });
    handler.postMessage = (message) => {
      const p = bench.raw(message);
      if (message.cmd === 'plugin:sql|execute' && message.args.query.startsWith('UPDATE bookmarks SET sort_order')) {
        bench.starts.push(performance.now());
        p.then(() => bench.replies.push(performance.now()));
      }
      return p;
    };
    window.addEventListener('pointerup', () => (bench.drop = performance.now()), { capture: true });
    return window.webkit.messageHandlers.linkhaven.postMessage !== bench.raw;
  });

async function dropToLastWrite(browser, n, moveOff) {
  await browser.execute(() => {
    window.__dropBench.replies = [];
    window.__dropBench.starts = [];
    window.__dropBench.drop = 0;
  });
  const cards = await browser.$$('.bookmarks-cards > .bookmark-card');
  await dragAndDrop(browser, await cards[0].$('.drag-btn'), cards[2], { steps: 6, pauseMs: 300 });
  if (moveOff) await browser.action('pointer', { parameters: { pointerType: 'mouse' } }).move({ x: 600, y: 10, origin: 'viewport' }).perform();
  await browser.waitUntil(() => browser.execute((count) => window.__dropBench.replies.length >= count, n), {
    timeout: 120000,
    interval: 20,
    timeoutMsg: 'position writes did not finish',
  });
  return browser.execute(() => {
    const b = window.__dropBench;
    return { total: b.replies[b.replies.length - 1] - b.drop, firstWrite: b.starts[0] - b.drop };
  });
}

/** The same number of bare round trips, one after another, each carrying one position write. */
const rawRoundTrips = (browser, n) =>
  browser.executeAsync(
    (count, dbName, query, done) => {
      const post = window.__dropBench.raw;
      const ok = (raw) => (typeof raw === 'string' ? JSON.parse(raw) : raw).ok;
      post({ cmd: 'plugin:sql|load', args: { db: dbName } }).then(async (raw) => {
        const db = ok(raw);
        // Rewrite every row's current position: the same statements, on the same rows, as a drop.
        const rows = ok(
          await post({
            cmd: 'plugin:sql|select',
            args: { db, query: 'SELECT id, sort_order FROM bookmarks ORDER BY sort_order', values: [] },
          }),
        );
        const start = performance.now();
        for (let i = 0; i < count; i++) {
          await post({ cmd: 'plugin:sql|execute', args: { db, query, values: [rows[i].sort_order, rows[i].id] } });
        }
        done(performance.now() - start);
      });
    },
    n,
    DB,
    UPDATE,
  );

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const app = await startApp();
try {
  const { browser } = app;
  // 2,000 round trips with an animation running can take longer than the driver's default 30 s.
  await browser.setTimeout({ script: 600000 });
  await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.app-header')), { timeout: 30000 });
  console.log(`drop -> last position write, median of ${RUNS} runs each`);
  console.log('The pointer either stays where it released the card (over a card, whose hover decoration');
  console.log('animates without end) or moves off the board right after the release; the raw round trips');
  console.log('run afterwards with the pointer in the same place.');
  console.log('bookmarks  pointer    drop_to_first_write_ms  drop_to_last_write_ms  raw_round_trips_ms  ratio');
  for (const n of SIZES) {
    await seed(browser, n);
    if (!(await instrument(browser))) throw new Error('could not observe the bridge');
    for (const moveOff of [false, true]) {
      const drops = [];
      const firsts = [];
      const raws = [];
      for (let r = 0; r < RUNS; r++) {
        const { total, firstWrite } = await dropToLastWrite(browser, n, moveOff);
        drops.push(total);
        firsts.push(firstWrite);
        await browser.pause(500);
        raws.push(await rawRoundTrips(browser, n));
      }
      const d = median(drops);
      const b = median(raws);
      console.log(
        `${String(n).padStart(9)}  ${(moveOff ? 'moved off' : 'resting').padEnd(9)}  ${median(firsts).toFixed(1).padStart(22)}  ` +
          `${d.toFixed(1).padStart(21)}  ${b.toFixed(1).padStart(18)}  ${(d / b).toFixed(2).padStart(5)}`,
      );
    }
  }
} finally {
  await app.stop();
}
