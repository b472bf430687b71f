// The board at scale, in the real binary: fresh databases seeded with 0, 20, 2,000, 20,000 and
// 100,000 bookmarks (the largest collections users report), each started cold and then worked with
// as a user would. Drops and search keystrokes at 100,000: bench/drop and bench/search with
// BENCH_SIZES=20,100000.
//   start → cards in the document, start → board painted (from the session request that launches
//     the process; polled through the driver, so the first figure has the driver's resolution),
//   add, edit and delete through the editor → the board repainted showing the change,
//   a layout change and scrolling by one screen → the next painted frame,
//   idle memory (PSS) of the application's process tree,
//   the longest gap between animation frames seen during each of these (a main-thread task); for the
//     start, from the first poll that finds the page to the board painted; for an operation, until
//     300 ms after its change shows.
// Ratios against the small boards of the same run are printed at the end.
//   BENCH_SIZES=0,20,2000,20000,100000  BENCH_RUNS=3 (cold starts per size)  BENCH_OPS_RUNS=5
//   BENCH_OPS_MAX=<n>: skip the in-page operations above n bookmarks (for builds where they take minutes)
//   BENCH_TIMEOUT_S=300: give up on one measurement after this long
//   LINKHAVEN_BENCH_QUICK=1: boards of 0, 20 and 200, one start and one of each operation, a short
//     settle before the memory figure, to show that the bench still runs
import os from 'node:os';
import { rmSync } from 'node:fs';
import { startApp, waitForPage } from '../../e2e/lib/app.mjs';
import { boardShown, median, seededFolder, sleep, spread, timeStart, treePss } from '../lib/board.mjs';

const QUICK = process.env.LINKHAVEN_BENCH_QUICK === '1';
const SIZES = (QUICK ? '0,20,200' : (process.env.BENCH_SIZES ?? '0,20,2000,20000,100000')).split(',').map(Number);
const RUNS = QUICK ? 1 : Number(process.env.BENCH_RUNS ?? 3);
const OPS_RUNS = QUICK ? 1 : Number(process.env.BENCH_OPS_RUNS ?? 5);
const OPS_MAX = Number(process.env.BENCH_OPS_MAX ?? Infinity);
const TIMEOUT_MS = Number(process.env.BENCH_TIMEOUT_S ?? 300) * 1000;
const IDLE_SETTLE_MS = QUICK ? 1000 : 5000;
/** How long after an operation's change shows its longest frame gap is still watched. */
const FOLLOW_UP_MS = 300;

// In-page measurements. Each resolves with { ms, gap } (gap: the longest time between two animation
// frames while it ran) or { error }.

/** Installs window.__bench: a frame-gap monitor and the helpers the operations share. */
function installHelpers(browser) {
  return browser.execute(() => {
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    const monitor = () => {
      let last = performance.now();
      let worst = 0;
      let running = true;
      const tick = (now) => {
        worst = Math.max(worst, now - last);
        last = now;
        if (running) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      return () => {
        running = false;
        return Math.max(worst, performance.now() - last);
      };
    };
    const setField = (el, value) => {
      const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
      el.dispatchEvent(new Event('input', { bubbles: true }));
      el.dispatchEvent(new Event('change', { bubbles: true }));
    };
    const titles = () => [...document.querySelectorAll('[class^="bookmarks-"] .bookmark-title')].map((h) => h.textContent);
    const until = async (cond) => {
      while (!cond()) await frame();
    };
    window.__bench = { frame, monitor, setField, titles, until };
    window.confirm = () => true;
  });
}

/**
 * Runs one operation in the page and waits for its result. The operation is started by one short
 * call and then polled, so a page that is busy for longer than the driver's request timeout is
 * waited for instead of failing.
 */
async function measure(browser, body, ...args) {
  await browser.execute(
    (source, list, followUpMs) => {
      const run = new Function('b', 'args', `return (async () => { ${source} })()`);
      const b = window.__bench;
      window.__benchResult = null;
      // Each operation starts as a frame begins: started at a random point of a frame, "the next
      // frame" came 1 to 17 ms later for the same work, and a median of five was a lottery.
      requestAnimationFrame(() => {
        const stop = b.monitor();
        const t0 = performance.now();
        run(b, list).then(
          async () => {
            await b.frame();
            const ms = performance.now() - t0;
            // The longest gap also covers what the change leaves for the tasks after its frame
            // (cards built beyond the view, renders a scroll deferred).
            await new Promise((r) => setTimeout(r, followUpMs));
            window.__benchResult = { ms, gap: stop() };
          },
          (error) => (window.__benchResult = { error: String(error) }),
        );
      });
    },
    body,
    args,
    FOLLOW_UP_MS,
  );
  const deadline = Date.now() + TIMEOUT_MS;
  while (Date.now() < deadline) {
    try {
      const result = await browser.execute(() => window.__benchResult);
      if (result) return result;
    } catch {
      // the page is busy past the driver's patience: ask again
    }
    await sleep(20);
  }
  return { error: `no result within ${TIMEOUT_MS / 1000} s` };
}

// Each body runs after t0 and returns once the change shows; one more frame is then painted.
const OPS = {
  add: `
    document.querySelector('.add-bookmark-btn').click();
    await b.until(() => document.querySelector('form input[name="url"]'));
    b.setField(document.querySelector('form input[name="url"]'), 'https://added.example/');
    b.setField(document.querySelector('form input[name="title"]'), args[0]);
    document.querySelector('form button[type="submit"]').click();
    await b.until(() => !document.querySelector('form') && b.titles().includes(args[0]));`,
  edit: `
    document.querySelector('[class^="bookmarks-"] .bookmark-card .edit-btn').click();
    await b.until(() => document.querySelector('form input[name="title"]'));
    b.setField(document.querySelector('form input[name="title"]'), args[0]);
    document.querySelector('form button[type="submit"]').click();
    await b.until(() => !document.querySelector('form') && b.titles().includes(args[0]));`,
  delete: `
    const card = document.querySelector('[class^="bookmarks-"] .bookmark-card');
    const title = card.querySelector('.bookmark-title').textContent;
    card.querySelector('.delete-btn').click();
    await b.until(() => !document.querySelector('.loading-container') && !b.titles().includes(title));`,
  layout: `
    document.querySelector('.app-actions .theme-toggle').click();
    await b.frame();`,
  // What the store's reload costs before the view layer sees a single row: the select through the bridge.
  select: `
    const raw = await window.webkit.messageHandlers.linkhaven.postMessage(JSON.stringify({
      cmd: 'plugin:sql|select',
      args: { db: 'sqlite:linkhaven.db', query: 'SELECT * FROM bookmarks ORDER BY sort_order ASC, created_at DESC', values: [] },
    }));
    JSON.parse(raw);`,
  scroll: `
    window.scrollBy(0, window.innerHeight);
    await b.until(() => [...document.querySelectorAll('[class^="bookmarks-"] .bookmark-card')].some((c) => {
      const r = c.getBoundingClientRect();
      return r.bottom > 0 && r.top < window.innerHeight;
    }));`,
};

/** Scrolls to the top and lets the page settle, so every operation starts from the same place. */
async function toTop(browser) {
  await browser.execute(() => window.scrollTo(0, 0));
  await sleep(300);
}

async function operations(browser, n) {
  await installHelpers(browser);
  const out = { add: [], edit: [], delete: [], layout: [], scroll: [], select: [], gaps: {} };
  const note = (name, result) => {
    if (result.error) throw new Error(`${name} with ${n} bookmarks: ${result.error}`);
    out[name].push(result.ms);
    out.gaps[name] = Math.max(out.gaps[name] ?? 0, result.gap);
  };
  for (let i = 0; i < OPS_RUNS; i++) {
    await toTop(browser);
    note('add', await measure(browser, OPS.add, `新增 ${i}`));
    await toTop(browser);
    note('edit', await measure(browser, OPS.edit, `改过 ${i}`));
    await toTop(browser);
    note('delete', await measure(browser, OPS.delete));
    note('select', await measure(browser, OPS.select));
  }
  // Nine presses go once round the cycle and back to the first layout.
  await toTop(browser);
  for (let i = 0; i < 9; i++) {
    note('layout', await measure(browser, OPS.layout));
    await sleep(300);
  }
  // Every scroll starts from the top: five screens in a row ran off the end of the 20-bookmark board
  // (two screens long), so most of its "scrolls" moved nothing.
  for (let i = 0; i < OPS_RUNS; i++) {
    await toTop(browser);
    note('scroll', await measure(browser, OPS.scroll));
  }
  return out;
}

const results = {};
for (const n of SIZES) {
  process.stdout.write(`${n} bookmarks: seeding`);
  const root = await seededFolder(n);
  const r = { inDocument: [], painted: [], pss: [], startGap: [], ops: null };
  try {
    for (let run = 0; run < RUNS; run++) {
      process.stdout.write(`, start ${run + 1}`);
      const app = await startApp({ xdg: root, wait: false });
      try {
        const { inDocument, painted, gap } = await timeStart(app, boardShown(n), { timeoutMs: TIMEOUT_MS });
        r.inDocument.push(inDocument);
        r.painted.push(painted);
        r.startGap.push(gap);
        await waitForPage(app.browser, TIMEOUT_MS);
        await sleep(IDLE_SETTLE_MS);
        r.pss.push(treePss(app.driverPid));
        if (run === RUNS - 1 && n > 0 && n <= OPS_MAX) {
          process.stdout.write(', operations');
          r.ops = await operations(app.browser, n);
        }
      } finally {
        await app.stop();
      }
    }
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
  process.stdout.write('\n');
  results[n] = r;
}

const rows = [
  ['start → cards in the document', (r) => spread(r.inDocument)],
  ['start → board painted', (r) => spread(r.painted)],
  ['add → board repainted', (r) => spread(r.ops?.add ?? [])],
  ['edit → board repainted', (r) => spread(r.ops?.edit ?? [])],
  ['delete → board repainted', (r) => spread(r.ops?.delete ?? [])],
  ['layout change → next frame', (r) => spread(r.ops?.layout ?? [])],
  ['scroll one screen → next frame', (r) => spread(r.ops?.scroll ?? [])],
  ['raw select of every row through the bridge', (r) => spread(r.ops?.select ?? [])],
  ['idle PSS, process tree', (r) => spread(r.pss, 'MiB')],
  ['longest frame gap, page found → board painted', (r) => spread(r.startGap)],
  [
    'longest frame gap (add/edit/delete/layout/scroll)',
    (r) => (r.ops ? ['add', 'edit', 'delete', 'layout', 'scroll'].map((k) => (r.ops.gaps[k] ?? NaN).toFixed(0)).join('/') + ' ms' : '–'),
  ],
];
console.log(`\nboard at scale (medians; runs: ${RUNS} cold starts per size, ${OPS_RUNS} of each operation, 9 layout changes)`);
for (const n of SIZES) {
  console.log(`  ${n} bookmarks`);
  for (const [label, f] of rows) console.log(`    ${label.padEnd(52)} ${f(results[n])}`);
}

const ratio = (label, big, small, pick) => {
  const a = results[big];
  const b = results[small];
  if (!a || !b) return;
  const x = pick(a);
  const y = pick(b);
  const text = Number.isFinite(x) && Number.isFinite(y) && y > 0 ? `${(x / y).toFixed(2)}x` : '–';
  console.log(`  ${label.padEnd(60)} ${text}`);
};
const med = (list) => (list && list.length ? median(list) : NaN);
const big = Math.max(...SIZES);
console.log(`\nratios (${big} bookmarks against the baseline of the same run)`);
ratio(`start → painted, ${big} vs 0`, big, 0, (r) => med(r.painted));
ratio(`start → cards in the document, ${big} vs 0`, big, 0, (r) => med(r.inDocument));
for (const op of ['add', 'edit', 'delete', 'layout', 'scroll']) ratio(`${op}, ${big} vs 20`, big, 20, (r) => med(r.ops?.[op]));
ratio(`idle PSS, ${big} vs 0`, big, 0, (r) => med(r.pss));
console.log(`  (machine load average while measuring: ${os.loadavg().map((l) => l.toFixed(1)).join(' ')})`);
