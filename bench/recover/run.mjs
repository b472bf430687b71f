// What a damaged database costs, in the real binary.
// 1. From the start of the program on a damaged file (8 KiB overwritten in the middle, yesterday's
//    copy beside it) until the board is painted with the recovered bookmarks and the message is up;
//    baseline: the same start on the same file undamaged, until the board is painted.
// 2. The start's check of the file at the larger size, as the program measured it; baseline: one
//    read of every row through the bridge in the same program.
// LINKHAVEN_BENCH_QUICK=1: 2,000 bookmarks, the check read from the same starts, one run each.
import { copyFileSync, mkdirSync, mkdtempSync, openSync, closeSync, readFileSync, writeSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { invokeInPage, removeRoot, sql, startApp, xdgFolders } from '../../e2e/lib/app.mjs';

const QUICK = process.env.LINKHAVEN_BENCH_QUICK === '1';
const ROWS = QUICK ? 2000 : 20000;
const NEWER = 10; // rows stored after the copy was made: salvaged from the damaged file
const CHECK_ROWS = QUICK ? ROWS : 100000;
const RUNS = QUICK ? 1 : Number(process.env.BENCH_RUNS ?? 5);
const PAGE = 4096;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const spread = (values) => `${Math.min(...values).toFixed(0)}–${Math.max(...values).toFixed(0)}`;
const pad = (n) => String(n).padStart(2, '0');
const yesterday = () => {
  const d = new Date(Date.now() - 86400000);
  return `linkhaven-${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}.db`;
};

async function until(condition, what, timeout = 120000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    if (await condition()) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error(`timed out waiting for ${what}`);
}

function damageMiddle(file) {
  const fd = openSync(file, 'r+');
  const offset = Math.floor(readFileSync(file).length / 2 / PAGE) * PAGE;
  writeSync(fd, Buffer.alloc(2 * PAGE, 0xa5), 0, 2 * PAGE, offset);
  closeSync(fd);
}

const insert = (browser, from, to) =>
  sql(
    browser,
    'execute',
    `WITH RECURSIVE n(i) AS (SELECT CAST(? AS INTEGER) UNION ALL SELECT i + 1 FROM n WHERE i < ?)
     INSERT INTO bookmarks (title, url, favicon_url, category, description, sort_order)
     SELECT '书签 ' || i, 'https://site' || i || '.example/', '', '工作', CASE WHEN i % 3 = 0 THEN '备注 ' || i ELSE '' END, i FROM n`,
    [from, to],
  );

/** A database made by the program itself, with `rows` bookmarks; `copyAt` rows in a backup too. */
async function seed(rows, copyAt = null) {
  const root = mkdtempSync(path.join(os.tmpdir(), 'linkhaven-bench-recover-'));
  const app = await startApp({ xdg: root });
  const files = { root };
  try {
    await until(async () => (await app.browser.$$('.empty-state')).length === 1, 'the empty board');
    await insert(app.browser, 1, copyAt ?? rows);
    if (copyAt !== null) {
      const made = await invokeInPage(app.browser, 'backup_now');
      if (!('ok' in made)) throw new Error(JSON.stringify(made));
      files.copy = path.join(root, 'copy.db');
      copyFileSync(path.join(xdgFolders(root).appConfig, 'backups', made.ok.name), files.copy);
      await insert(app.browser, copyAt + 1, rows);
    }
  } finally {
    await app.stop();
  }
  files.live = path.join(root, 'live.db');
  copyFileSync(xdgFolders(root).database, files.live);
  return files;
}

// Painted: the cards are in the document and two frames have passed since.
const painted = (browser, withMessage) =>
  browser.executeAsync((message, done) => {
    const ready = () =>
      !!document.querySelector('.bookmark-card') && !document.querySelector('.loading-container') &&
      (!message || [...document.querySelectorAll('[role="dialog"] h2')].some((h) => h.textContent === '书签数据库已修复'));
    if (!ready()) return done(false);
    requestAnimationFrame(() => requestAnimationFrame(() => done(ready())));
  }, withMessage);

// The start's check as the program measured it, and one read of every row through the bridge.
async function checkFigures(browser) {
  const answer = await invokeInPage(browser, 'check_database', { when: 'start' });
  if (!('ok' in answer)) throw new Error(JSON.stringify(answer));
  const read = await browser.executeAsync((done) => {
    const start = performance.now();
    const message = JSON.stringify({ cmd: 'plugin:sql|select', args: { db: 'sqlite:linkhaven.db', query: 'SELECT * FROM bookmarks', values: [] } });
    window.webkit.messageHandlers.linkhaven.postMessage(message).then(() => done(performance.now() - start));
  });
  // The same check without the start's time limit; its thread's CPU time shows its cost apart from
  // the wait for a core on a busy machine.
  const full = await invokeInPage(browser, 'check_database', { when: 'now' });
  if (!('ok' in full) || full.ok.state !== 'ok') throw new Error(JSON.stringify(full));
  return { check: answer.ok.checkMs, state: answer.ok.state, read, full: full.ok.checkMs, cpu: full.ok.checkCpuMs };
}

/**
 * Milliseconds from starting the program until the board is painted (with the message, when the
 * file was damaged); `withCheck` also answers the start's check figures of that program.
 */
async function timedStart(seeded, { damaged = false, rows = ROWS, withCheck = false } = {}) {
  const root = mkdtempSync(path.join(os.tmpdir(), 'linkhaven-bench-recover-'));
  const dirs = xdgFolders(root);
  mkdirSync(path.join(dirs.appConfig, 'backups'), { recursive: true });
  copyFileSync(seeded.live, dirs.database);
  if (seeded.copy) copyFileSync(seeded.copy, path.join(dirs.appConfig, 'backups', yesterday()));
  if (damaged) damageMiddle(dirs.database);
  const start = performance.now();
  const app = await startApp({ xdg: root, wait: false });
  try {
    await until(() => painted(app.browser, damaged).catch(() => false), 'the painted board');
    const ms = performance.now() - start;
    const [{ n }] = await sql(app.browser, 'select', 'SELECT COUNT(*) AS n FROM bookmarks');
    if (n !== rows) throw new Error(`${n} bookmarks after the start, expected ${rows}`);
    return { ms, check: withCheck ? await checkFigures(app.browser) : null };
  } finally {
    await app.stop();
    await removeRoot(root);
  }
}

const board = await seed(ROWS, ROWS - NEWER);
// Quick: the check is read from the healthy starts of the board's own file.
const large = QUICK ? null : await seed(CHECK_ROWS);
try {
  const recovered = [];
  const healthy = [];
  const checks = [];
  for (let run = 0; run < RUNS; run++) {
    const start = await timedStart(board, { withCheck: QUICK });
    healthy.push(start.ms);
    if (start.check) checks.push(start.check);
    recovered.push((await timedStart(board, { damaged: true })).ms);
  }
  for (let run = 0; large && run < RUNS; run++) checks.push((await timedStart(large, { rows: CHECK_ROWS, withCheck: true })).check);

  console.log(`damaged database, ${ROWS} bookmarks (${NEWER} newer than the copy), start until painted, median of ${RUNS}:`);
  console.log(`  recovered start: ${median(recovered).toFixed(0)} ms (spread ${spread(recovered)})`);
  console.log(`  healthy start:   ${median(healthy).toFixed(0)} ms (spread ${spread(healthy)})`);
  console.log(`  ratio recovered/healthy: ${(median(recovered) / median(healthy)).toFixed(2)}x`);
  const checkMs = checks.map((c) => c.check);
  const readMs = checks.map((c) => c.read);
  console.log(`start's quick check at ${CHECK_ROWS} bookmarks, median of ${RUNS}:`);
  const figure = (values) => `${median(values).toFixed(1)} ms (spread ${Math.min(...values).toFixed(1)}–${Math.max(...values).toFixed(1)})`;
  console.log(`  at start, within its budget: ${figure(checkMs)}; answers: ${[...new Set(checks.map((c) => c.state))].join(', ')}`);
  console.log(`  without a limit: ${figure(checks.map((c) => c.full))}, of which CPU time ${figure(checks.map((c) => c.cpu))}`);
  console.log(`  one read of every row through the bridge: ${median(readMs).toFixed(0)} ms (spread ${spread(readMs)})`);
  console.log(`  ratio check without a limit/read: ${(median(checks.map((c) => c.full)) / median(readMs)).toFixed(2)}x`);
  console.log(`  (machine load average: ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}; WEBKIT_DISABLE_COMPOSITING_MODE=${process.env.WEBKIT_DISABLE_COMPOSITING_MODE ?? 'unset'})`);
} finally {
  await removeRoot(board.root);
  if (large) await removeRoot(large.root);
}
