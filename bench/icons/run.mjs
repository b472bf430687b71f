// Board start with kept icons: the time from the page's start until every card in view shows its
// icon, for a board of 2,000 bookmarks whose hosts all have a kept icon, against the same board
// with no icons at all (addresses without a host: every card shows the globe at once, no image).
// Each figure is one fresh start of the program on the same data, so no image is in memory yet;
// runs alternate between the two boards. Printed: median and min–max per board, and the ratio.
//   LINKHAVEN_BINARY=<build>/linkhaven-automation node bench/icons/run.mjs   (inside a display)
//   LINKHAVEN_BENCH_QUICK=1: 200 bookmarks, one run.  BENCH_SIZE, BENCH_RUNS override.
import { mkdirSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { removeRoot, startApp, xdgFolders } from '../../e2e/lib/app.mjs';

const QUICK = process.env.LINKHAVEN_BENCH_QUICK === '1';
const SIZE = Number(process.env.BENCH_SIZE ?? (QUICK ? 200 : 2000));
const RUNS = Number(process.env.BENCH_RUNS ?? (QUICK ? 1 : 7));
const DB = 'sqlite:linkhaven.db';
// A 16×16 PNG would do as well; any real image is decoded the same way.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

async function sql(browser, query, values = []) {
  const reply = await browser.executeAsync(
    (query, values, db, done) => {
      const post = (cmd, args) =>
        window.webkit.messageHandlers.linkhaven.postMessage(JSON.stringify({ cmd, args })).then((r) => JSON.parse(r));
      post('plugin:sql|load', { db })
        .then(() => post('plugin:sql|execute', { db, query, values }))
        .then(done, (e) => done({ err: String(e) }));
    },
    query,
    values,
    DB,
  );
  if (!('ok' in reply)) throw new Error(`${query}: ${JSON.stringify(reply)}`);
}

const seedQuery = (address) => `WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i + 1 < ?)
  INSERT INTO bookmarks (title, url, favicon_url, category, description, sort_order)
  SELECT 'Bench ' || i, ${address}, '', '默认', '', i FROM s`;

/** Starts the program on `root` and times the page until every card in view shows its icon. */
async function startToIcons(root) {
  const app = await startApp({ xdg: root, wait: false });
  try {
    const { browser } = app;
    await browser.setTimeout({ script: 120000 });
    await browser.waitUntil(() => browser.execute(() => location.protocol === 'linkhaven:'), {
      timeout: 30000,
      interval: 20,
    });
    return await browser.executeAsync((done) => {
      let checks = 0;
      const check = () => {
        checks += 1;
        const cards = [...document.querySelectorAll('.bookmark-card')].filter((card) => {
          const r = card.getBoundingClientRect();
          return r.bottom > 0 && r.top < innerHeight && r.right > 0 && r.left < innerWidth;
        });
        if (cards.length < 3 || document.querySelector('.loading-container')) return requestAnimationFrame(check);
        let images = 0;
        for (const card of cards) {
          const img = card.querySelector('.bookmark-favicon img');
          if (!img) continue;
          if (!(img.complete && img.naturalWidth > 0)) return requestAnimationFrame(check);
          images += 1;
        }
        done({ ms: performance.now(), visible: cards.length, images, late: checks === 1 });
      };
      check();
    });
  } finally {
    await app.stop();
  }
}

async function prepare(kept) {
  const root = path.join(os.tmpdir(), `linkhaven-bench-icons-${kept ? 'kept' : 'none'}-${process.pid}`);
  const dirs = xdgFolders(root);
  const app = await startApp({ xdg: root });
  try {
    // The page has made the schema once the main screen shows.
    await app.browser.waitUntil(() => app.browser.execute(() => !!document.querySelector('.app-content')), {
      timeout: 60000,
    });
    // With icons: real hosts, each with its icon kept. Without: no host, so the globe at once.
    await sql(app.browser, seedQuery(kept ? "'https://site-' || i || '.example/'" : "'bench-' || i"), [SIZE]);
  } finally {
    await app.stop();
  }
  if (kept) {
    const folder = path.join(dirs.cache, 'com.linkhaven.app', 'icons');
    mkdirSync(folder, { recursive: true });
    for (let i = 0; i < SIZE; i += 1) {
      const host = `site-${i}.example`;
      writeFileSync(path.join(folder, `${host}.icon`), Buffer.concat([Buffer.from(`https://${host}/favicon.ico\n`), PNG]));
    }
  }
  return root;
}

const sorted = (xs) => xs.slice().sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const spread = (xs) => `${sorted(xs)[0].toFixed(0)}–${sorted(xs).at(-1).toFixed(0)}`;

const load = () => os.loadavg().map((x) => x.toFixed(2)).join(' ');

async function measure(roots) {
  console.log(`compositing: ${process.env.WEBKIT_DISABLE_COMPOSITING_MODE ? 'disabled (WEBKIT_DISABLE_COMPOSITING_MODE=1)' : 'on'}`);
  const figures = { none: [], kept: [] };
  const seen = { none: null, kept: null };
  for (let r = 0; r < RUNS; r += 1) {
    for (const board of ['none', 'kept']) {
      const figure = await startToIcons(roots[board]);
      if (figure.late) console.log(`# ${board}: the board was complete before the first look; figure is an upper bound`);
      figures[board].push(figure.ms);
      seen[board] = figure;
    }
  }
  for (const board of ['none', 'kept']) {
    const f = seen[board];
    console.log(
      `  ${board === 'none' ? 'no icons  ' : 'kept icons'}  median ${median(figures[board]).toFixed(0)} ms  ` +
        `spread ${spread(figures[board])} ms  (cards in view ${f.visible}, showing an image ${f.images})`,
    );
  }
  console.log(`  ratio kept/none (medians): ${(median(figures.kept) / median(figures.none)).toFixed(2)}`);
}

console.log(`board start -> every card in view shows its icon; ${SIZE} bookmarks, ${RUNS} fresh starts per board`);
console.log(`load average at start: ${load()}`);
const roots = { none: await prepare(false), kept: await prepare(true) };
try {
  await measure(roots);
  // Users do not switch compositing off: the full run reports the figure both ways.
  if (!QUICK && process.env.WEBKIT_DISABLE_COMPOSITING_MODE) {
    const saved = process.env.WEBKIT_DISABLE_COMPOSITING_MODE;
    delete process.env.WEBKIT_DISABLE_COMPOSITING_MODE;
    try {
      await measure(roots);
    } finally {
      process.env.WEBKIT_DISABLE_COMPOSITING_MODE = saved;
    }
  }
  console.log(`load average at end: ${load()}`);
} finally {
  await removeRoot(roots.none);
  await removeRoot(roots.kept);
}
