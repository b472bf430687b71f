// Main-thread time of one header-timer tick in the real window, with a board of 2,000 bookmarks as
// the windowed board shows it (only the cards in and near the view are built), against the same
// tick on an empty board measured in the same run.
//
// A tick is timed from the moment the one-second callback starts until a microtask queued after it
// has forced a style and layout pass: that covers the callback, React's re-render and commit (React
// flushes a store update in a microtask queued during the callback, so it runs first) and the style
// and layout work the new text causes. The page's clock has a 1 ms grain, so the mean over many
// ticks is the figure to read. DOM mutations outside the timer pill during the ticks are counted
// too: the board must see none.
//
//   node bench/timer-tick/run.mjs [path to linkhaven-automation]   (default: build/linkhaven-automation)
//   LINKHAVEN_BENCH_QUICK=1: 200 bookmarks and a few ticks, to show that the bench still runs.
// Without a display it runs itself again inside a virtual one, as the end-to-end suite does.
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
process.env.LINKHAVEN_BINARY ??= path.resolve(process.argv[2] ?? path.join(root, 'build/linkhaven-automation'));

if (!process.env.DISPLAY) {
  const run = spawnSync(
    'xvfb-run',
    ['-a', '-s', '-screen 0 1600x1200x24', 'dbus-run-session', '--', process.execPath, fileURLToPath(import.meta.url)],
    { stdio: 'inherit', env: { ...process.env, NO_AT_BRIDGE: '1', WEBKIT_DISABLE_COMPOSITING_MODE: '1' } },
  );
  process.exit(run.status ?? 1);
}
const { invokeInPage, startApp, waitForPage } = await import(path.join(root, 'e2e/lib/app.mjs'));

const QUICK = process.env.LINKHAVEN_BENCH_QUICK === '1';
const BOOKMARKS = QUICK ? 200 : 2000;
const TICKS = QUICK ? 3 : 30;

/** Wraps the page's one-second intervals so each run of their callback is timed. */
function instrument(browser) {
  return browser.execute(() => {
    const w = window;
    w.__tickTimes = [];
    w.__foreignMutations = 0;
    w.__foreignSample = [];
    if (!w.__intervalWrapped) {
      w.__intervalWrapped = true;
      const original = w.setInterval.bind(w);
      w.setInterval = (fn, ms, ...rest) => {
        if (ms !== 1000 || typeof fn !== 'function') return original(fn, ms, ...rest);
        return original(() => {
          const t0 = performance.now();
          fn();
          queueMicrotask(() => {
            void document.body.offsetHeight;
            w.__tickTimes.push(performance.now() - t0);
          });
        }, ms);
      };
    }
    new MutationObserver((records) => {
      for (const r of records) {
        const node = r.target.nodeType === 1 ? r.target : r.target.parentElement;
        if (!node || !node.closest('.timer-display')) {
          w.__foreignMutations += 1;
          if (w.__foreignSample.length < 5) w.__foreignSample.push(`${r.type} on ${node ? node.tagName + '.' + node.className : '?'}`);
        }
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
}

/** Starts a count-up from yesterday through the setup form, so the page creates its interval now. */
async function startCountUp(browser) {
  await browser.$('button[title="设置计时器"]').click();
  await browser.$('button=开始计时').waitForExist({ timeout: 5000 });
  await browser.execute(() => {
    const d = new Date(Date.now() - 86_400_000);
    const pad = (n) => String(n).padStart(2, '0');
    document.querySelector('input[name="date"]').value = `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
    document.querySelector('input[name="time"]').value = `${pad(d.getHours())}:${pad(d.getMinutes())}`;
  });
  await browser.$('button=开始计时').click();
  await browser.$('.timer-display').waitForExist({ timeout: 5000 });
}

async function measure(browser, label) {
  await browser.$('.app-header').waitForExist({ timeout: 60000 });
  await instrument(browser);
  await startCountUp(browser);
  // The mutation count starts after the start itself has settled.
  await browser.pause(500);
  await browser.execute(() => {
    window.__tickTimes = [];
    window.__foreignMutations = 0;
    window.__foreignSample = [];
  });
  await browser.waitUntil(() => browser.execute((n) => window.__tickTimes.length >= n, TICKS), {
    timeout: (TICKS + 10) * 1000,
    interval: 250,
  });
  const { times, foreign, sample, cards } = await browser.execute(() => ({
    times: window.__tickTimes.slice(),
    foreign: window.__foreignMutations,
    sample: window.__foreignSample.slice(),
    cards: document.querySelectorAll('.bookmark-card').length,
  }));
  times.sort((a, b) => a - b);
  const pick = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  const mean = times.reduce((a, b) => a + b, 0) / times.length;
  const result = { label, cards, ticks: times.length, mean, median: pick(0.5), p90: pick(0.9), max: times[times.length - 1], foreign };
  console.log(
    `${label.padEnd(22)} cards=${String(cards).padStart(4)}  ticks=${result.ticks}  mean=${mean.toFixed(2)} ms  median=${result.median.toFixed(1)} ms  ` +
      `p90=${result.p90.toFixed(1)} ms  max=${result.max.toFixed(1)} ms  mutations outside the timer=${foreign}` +
      (sample.length ? `  (e.g. ${sample.join('; ')})` : ''),
  );
  return result;
}

// Addresses without a host name: their cards show the globe at once instead of running the icon
// chain, whose thousands of failing loads (there is no network here) would otherwise keep the main
// thread busy for minutes and drown the figure being measured.
async function seed(browser) {
  const reply = await invokeInPage(browser, 'plugin:sql|execute', {
    db: 'sqlite:linkhaven.db',
    query:
      'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) ' +
      "INSERT INTO bookmarks (title, url, category, description, sort_order) SELECT '书签 ' || i, 'urn:linkhaven-bench:' || i, '工作', '', i FROM n",
    values: [BOOKMARKS],
  });
  if (!('ok' in reply)) throw new Error(`seeding failed: ${JSON.stringify(reply)}`);
}

const app = await startApp();
try {
  const { browser } = app;
  const baseline = await measure(browser, 'baseline (empty board)');
  await browser.execute(() => localStorage.removeItem('timerStartDate'));
  await seed(browser);
  await browser.refresh();
  await waitForPage(browser);
  // The board is shown once its first cards are the first seeded rows; the cards further down are
  // built only when scrolled to.
  await browser.waitUntil(
    () =>
      browser.execute(
        () =>
          !document.querySelector('.loading-container') &&
          document.querySelector('[class^="bookmarks-"] > .bookmark-card .bookmark-title')?.textContent === '书签 1',
      ),
    { timeout: 120000, interval: 200, timeoutMsg: `the board of ${BOOKMARKS} bookmarks did not appear` },
  );
  // Timing starts once the board's entrance animations have ended.
  await browser.waitUntil(
    () => browser.execute(() => document.getAnimations().every((a) => a.playState !== 'running')),
    { timeout: 60000, interval: 200, timeoutMsg: 'the entrance animations did not end' },
  );
  const full = await measure(browser, `board of ${BOOKMARKS} bookmarks`);
  console.log(`ratio (board of ${BOOKMARKS} bookmarks / empty board), mean tick: ${(full.mean / baseline.mean).toFixed(2)}x`);
} finally {
  await app.stop();
}
