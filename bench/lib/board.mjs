// What the board benchmarks share: seeded data folders, the cold-start timer, the memory of a
// process tree and the "median (min–max)" figures.
import { readFileSync, readdirSync } from 'node:fs';
import { invokeInPage, startApp } from '../../e2e/lib/app.mjs';

const DB = 'sqlite:linkhaven.db';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

/** "median (min–max, n)" of a list of figures, or a dash when nothing was measured. */
export function spread(values, unit = 'ms', digits = 0) {
  const ok = values.filter((v) => Number.isFinite(v));
  if (ok.length === 0) return '–';
  const f = (v) => v.toFixed(digits);
  const m = f(median(ok));
  return ok.length === 1 ? `${m} ${unit}` : `${m} ${unit} (${f(Math.min(...ok))}–${f(Math.max(...ok))}, n=${ok.length})`;
}

export async function sql(browser, query, values = []) {
  const db = (await invokeInPage(browser, 'plugin:sql|load', { db: DB })).ok;
  const reply = await invokeInPage(browser, 'plugin:sql|execute', { db, query, values });
  if (!('ok' in reply)) throw new Error(`${query}: ${JSON.stringify(reply)}`);
}

/**
 * A fresh data folder whose database holds `n` bookmarks, made by one start of the application (of
 * `binary` when given: a build compared against another gets a file in its own shape, indexes included).
 */
export async function seededFolder(n, env = {}, binary = undefined) {
  const app = await startApp({ keepXdg: true, env, binary });
  try {
    const { browser } = app;
    await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.app-header')), { timeout: 60000 });
    // Hosts under .example never resolve, so every icon chain fails quickly and the same way in
    // every run; a third of the bookmarks carry a note, spread over five categories.
    await sql(
      browser,
      `WITH RECURSIVE s(i) AS (SELECT 0 WHERE ?1 > 0 UNION ALL SELECT i + 1 FROM s WHERE i + 1 < ?1)
       INSERT INTO bookmarks (title, url, favicon_url, category, description, sort_order)
       SELECT '书签 ' || i, 'https://site' || i || '.example/', '',
              CASE i % 5 WHEN 0 THEN '工作' WHEN 1 THEN '学习' WHEN 2 THEN '娱乐' WHEN 3 THEN '工具' ELSE '默认' END,
              CASE WHEN i % 3 = 0 THEN '备注 ' || i ELSE '' END, i
       FROM s`,
      [n],
    );
    return app.dirs.root;
  } finally {
    await app.stop();
  }
}

/** Every process below the driver (the application and its web processes), with its name. */
export function processesBelow(driverPid) {
  const parents = new Map();
  const names = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')));
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // the process ended meanwhile
    }
  }
  const below = (pid) => {
    for (let p = parents.get(pid); p; p = parents.get(p)) if (p === driverPid) return true;
    return false;
  };
  return [...parents.keys()].filter(below).map((pid) => ({ pid, name: names.get(pid) }));
}

/** Proportional set size of every process below the driver (the application and its web processes). */
export function treePss(driverPid) {
  let kib = 0;
  for (const { pid } of processesBelow(driverPid)) {
    try {
      const match = /^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (match) kib += Number(match[1]);
    } catch {
      // gone, or a kernel thread
    }
  }
  return kib / 1024;
}

/** The selector that shows the app's first screen: the empty state, or the board's first card. */
export const boardShown = (n) => (n === 0 ? '.empty-state' : '[class^="bookmarks-"] .bookmark-card');

/**
 * Times one cold start that was requested at `app.sessionRequestedAt` (startApp with wait: false).
 * The first poll that finds the page installs, inside it, an animation-frame monitor and an observer
 * that notes the moment `selector` first matches and, two animation frames later, the moment that
 * frame has been presented: the page's own clock, so neither the driver's polling nor whatever the
 * page does after that frame (compositing coming in) counts. A page found with the screen already
 * there falls back to two frames after that poll. Returns, in ms from the request:
 *   inDocument, painted; gap: the longest time between two animation frames from the page found to
 *   painted; after: the longest in the `afterMs` after painted (0 skips it).
 * `protocol` names the page's scheme, so a poll that still finds the driver's blank page is not taken for it.
 */
export async function timeStart(app, selector, { protocol = 'linkhaven:', timeoutMs = 300000, afterMs = 0 } = {}) {
  const { browser, sessionRequestedAt } = app;
  const deadline = Date.now() + timeoutMs;
  const failed = { inDocument: NaN, painted: NaN, gap: NaN, after: NaN };
  while (Date.now() < deadline) {
    let state = null;
    try {
      // Installs the watch in the page it finds (again, should the page have been replaced) and
      // reports what it saw so far.
      state = await browser.execute(
        (wanted, sel) => {
          if (wanted && location.protocol !== wanted) return null;
          if (!window.__start) {
            const epoch = () => performance.timeOrigin + performance.now();
            const start = { last: performance.now(), worst: 0, inDocument: null, painted: null, gap: null };
            const tick = (now) => {
              start.worst = Math.max(start.worst, now - start.last);
              start.last = now;
              requestAnimationFrame(tick);
            };
            requestAnimationFrame(tick);
            const seen = () => {
              if (start.inDocument !== null || !document.querySelector(sel)) return;
              start.inDocument = epoch();
              requestAnimationFrame(() =>
                requestAnimationFrame(() => {
                  start.gap = Math.max(start.worst, performance.now() - start.last);
                  start.painted = epoch();
                  start.worst = 0;
                }),
              );
            };
            new MutationObserver(seen).observe(document, { subtree: true, childList: true, attributes: true });
            window.__start = start;
            seen();
          }
          const { inDocument, painted, gap } = window.__start;
          return { inDocument, painted, gap };
        },
        protocol,
        selector,
      );
    } catch {
      // the page is not there yet, or is busy past the driver's patience
    }
    if (state && state.painted !== null) {
      const result = {
        inDocument: state.inDocument - sessionRequestedAt,
        painted: state.painted - sessionRequestedAt,
        gap: state.gap,
        after: NaN,
      };
      if (afterMs > 0) {
        await sleep(afterMs);
        try {
          result.after = await browser.execute(() => Math.max(window.__start.worst, performance.now() - window.__start.last));
        } catch {
          // the page was too busy to answer: nothing measured
        }
      }
      return result;
    }
    await sleep(10);
  }
  return failed;
}
