// Sync between two computers of one user, in the real binary and in the page's own sync code:
// - the folder after EDITS edits on a collection of N bookmarks (titles, notes, categories, drops,
//   each written out as it is made): its size against an export of the same collection, the time
//   the sync code takes per edit, and a fresh computer reading the whole folder; run outside the
//   window (bench/sync/folder.ts, bundled for node), since ten thousand edits through the editor
//   would take hours;
// - a first sync: a computer holding N bookmarks shares a folder; an empty second computer
//   chooses it, from the press on "选择同步文件夹" to its board painted with the first card;
// - one edit on the first computer (through its editor) until the second computer's board shows
//   it, counted from the moment its file appears in the folder (polled every 2 ms).
// - the baseline, same run: that second computer started again, its start to the same board painted
//   (bench/lib's start timer), so "first sync / start" reads the same whatever the machine's load.
// With WEBKIT_DISABLE_COMPOSITING_MODE set (run-benchmarks.sh sets it) the window figures are
// taken both with it and without it, alternating.
//   BENCH_BOOKMARKS=20000 BENCH_EDITS=10000 BENCH_RUNS=3
//   BENCH_SYNC_BEFORE=<another build's linkhaven-automation>: the second computer is also run with
//   that build, alternating with this one in the same run (the first computer stays this build)
//   LINKHAVEN_BENCH_QUICK=1: 500 bookmarks, 300 edits, one run of each, to show the bench still runs
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { removeRoot, startApp } from '../../e2e/lib/app.mjs';
import { boardShown, median, seededFolder, sleep, spread, timeStart } from '../lib/board.mjs';
import { loadFolderBench, sizeRun } from './size.mjs';

const QUICK = process.env.LINKHAVEN_BENCH_QUICK === '1';
const N = Number(process.env.BENCH_BOOKMARKS ?? (QUICK ? 500 : 20000));
const EDITS = Number(process.env.BENCH_EDITS ?? (QUICK ? 300 : 10000));
const RUNS = QUICK ? 1 : Number(process.env.BENCH_RUNS ?? 3);
const TIMEOUT_MS = 300000;
const load = () => os.loadavg().map((l) => l.toFixed(2)).join(' ');
const kib = (bytes) => `${(bytes / 1024).toFixed(0)} KiB`;

console.log(`bench/sync: ${N} bookmarks, ${EDITS} edits, ${RUNS} run(s); load ${load()}`);

// ---- the folder after many edits ----
{
  const bench = await loadFolderBench();
  const run = await sizeRun(bench, N, EDITS, 1);
  const perEdit = [...run.editMs].sort((a, b) => a - b);
  const p = (q) => perEdit[Math.min(perEdit.length - 1, Math.floor(perEdit.length * q))].toFixed(2);
  console.log(
    `folder after ${EDITS} edits: ${kib(run.folderBytes)} in ${run.files} files; export of the same collection ${kib(run.exportBytes)}; ` +
      `ratio ${(run.folderBytes / run.exportBytes).toFixed(2)}x (target <= 3x)`,
  );
  console.log(`sync code per edit: median ${p(0.5)} ms, p90 ${p(0.9)} ms, max ${perEdit.at(-1).toFixed(0)} ms (a snapshot written)`);
  console.log(`a fresh computer reads that folder: ${run.secondReadMs.toFixed(0)} ms (sync code only)`);
}

// ---- two windows ----

const pageState = (app) =>
  app.browser.execute(() => ({
    dialog: document.querySelector('[style*="z-index: 1000"] h2')?.textContent ?? null,
    status: document.querySelector('.sync-status')?.textContent ?? null,
    cards: document.querySelectorAll('.bookmark-card').length,
    empty: !!document.querySelector('.empty-state'),
  }));

async function until(app, condition, message, timeout = TIMEOUT_MS) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    try {
      if (await condition(await pageState(app))) return;
    } catch {
      // the page is busy past the driver's patience: ask again
    }
    await sleep(50);
  }
  throw new Error(message);
}

async function openSyncDialog(app) {
  await app.browser.$('button[title="同步"]').click();
  await until(app, (s) => s.dialog === '同步', 'the sync dialog did not open', 20000);
}

async function closeSyncDialog(app) {
  await app.browser.$('button=关闭').click();
  await until(app, (s) => s.dialog === null, 'the sync dialog did not close', 20000);
}

/** Polls the page for a result it leaves in window.__syncBench. */
async function pageResult(app) {
  const deadline = Date.now() + TIMEOUT_MS;
  while (Date.now() < deadline) {
    try {
      const result = await app.browser.execute(() => window.__syncBench);
      if (result) return result;
    } catch {
      // busy: ask again
    }
    await sleep(20);
  }
  throw new Error('no result from the page');
}

/** Presses "选择同步文件夹" in the page and times it to the first card painted (two frames after it shows). */
async function firstSync(app) {
  await openSyncDialog(app);
  await app.browser.execute(() => {
    window.__syncBench = null;
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent === '选择同步文件夹');
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    const t0 = performance.now();
    button.click();
    (async () => {
      while (!document.querySelector('[class^="bookmarks-"] .bookmark-card')) await frame();
      await frame();
      await frame();
      window.__syncBench = { ms: performance.now() - t0, cards: document.querySelectorAll('.bookmark-card').length };
    })();
  });
  const result = await pageResult(app);
  await until(app, (s) => s.status?.startsWith('已同步'), 'the first sync did not finish');
  await closeSyncDialog(app);
  return result.ms;
}

/** Names of every file under the shared folder's device folders. */
function folderFiles(shared) {
  const names = new Set();
  const base = path.join(shared, 'linkhaven');
  for (const device of readdirSync(base, { withFileTypes: true })) {
    if (!device.isDirectory()) continue;
    for (const name of readdirSync(path.join(base, device.name))) if (!name.startsWith('.')) names.add(`${device.name}/${name}`);
  }
  return names;
}

/** Edits the desktop's first card through its editor; times from its file appearing to the laptop's board painted with it. */
async function editShown(desktop, laptop, shared, title) {
  await laptop.browser.execute((wanted) => {
    window.__syncBench = null;
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    const shows = () => [...document.querySelectorAll('.bookmark-card .bookmark-title')].some((h) => h.textContent === wanted);
    (async () => {
      while (!shows()) await frame();
      await frame();
      await frame();
      window.__syncBench = { at: performance.timeOrigin + performance.now() };
    })();
  }, title);
  const before = folderFiles(shared);
  await desktop.browser.execute((wanted) => {
    const setField = (el, value) => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, value);
      el.dispatchEvent(new Event('input', { bubbles: true }));
      el.dispatchEvent(new Event('change', { bubbles: true }));
    };
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    (async () => {
      document.querySelector('[class^="bookmarks-"] .bookmark-card .edit-btn').click();
      while (!document.querySelector('form input[name="title"]')) await frame();
      setField(document.querySelector('form input[name="title"]'), wanted);
      document.querySelector('form button[type="submit"]').click();
    })();
  }, title);
  let appeared = NaN;
  const deadline = Date.now() + 60000;
  while (Date.now() < deadline) {
    const now = folderFiles(shared);
    if ([...now].some((name) => !before.has(name))) {
      appeared = Date.now();
      break;
    }
    await new Promise((r) => setTimeout(r, 2));
  }
  if (!Number.isFinite(appeared)) throw new Error('the edit never reached the folder');
  const { at } = await pageResult(laptop);
  return at - appeared;
}

const variants = process.env.WEBKIT_DISABLE_COMPOSITING_MODE
  ? [
      ['WEBKIT_DISABLE_COMPOSITING_MODE=1', process.env.WEBKIT_DISABLE_COMPOSITING_MODE],
      ['compositing as users have it', undefined],
    ]
  : [['compositing as users have it', undefined]];
const BEFORE = process.env.BENCH_SYNC_BEFORE;
const subjects = variants.flatMap(([name, value]) =>
  BEFORE ? [[`this build, ${name}`, value, undefined], [`before (${BEFORE}), ${name}`, value, BEFORE]] : [[name, value, undefined]],
);
const figures = new Map(subjects.map(([name]) => [name, { first: [], edit: [], start: [] }]));

const work = mkdtempSync(path.join(os.tmpdir(), 'linkhaven-bench-sync-'));
const shared = path.join(work, 'shared');
mkdirSync(shared);
const choice = path.join(work, 'choice.txt');
writeFileSync(choice, `${shared}\n`);
const desktopRoot = await seededFolder(N);
const compositing = process.env.WEBKIT_DISABLE_COMPOSITING_MODE;
const withVariant = (value) => {
  if (value === undefined) delete process.env.WEBKIT_DISABLE_COMPOSITING_MODE;
  else process.env.WEBKIT_DISABLE_COMPOSITING_MODE = value;
};

let desktop;
try {
  desktop = await startApp({ xdg: desktopRoot, env: { LINKHAVEN_AUTOMATION_FILE_CHOICE: choice } });
  await until(desktop, (s) => s.cards > 0, 'the desktop board did not show');
  await openSyncDialog(desktop);
  await desktop.browser.$('button=选择同步文件夹').click();
  await until(desktop, (s) => s.status?.startsWith('已同步'), 'the desktop did not sync');
  await closeSyncDialog(desktop);
  for (let run = 0; run < RUNS; run++) {
    for (const [name, value, binary] of subjects) {
      withVariant(value);
      let laptop = await startApp({ keepXdg: true, binary, env: { LINKHAVEN_AUTOMATION_FILE_CHOICE: choice } });
      const laptopRoot = laptop.dirs.root;
      try {
        await until(laptop, (s) => s.empty, 'the empty laptop did not show its empty board', 60000);
        const first = await firstSync(laptop);
        await sleep(1000);
        const shown = await editShown(desktop, laptop, shared, `改过 ${run} ${name.length}`);
        await laptop.stop();
        laptop = await startApp({ xdg: laptopRoot, wait: false, binary, env: { LINKHAVEN_AUTOMATION_FILE_CHOICE: choice } });
        const { painted: start } = await timeStart(laptop, boardShown(N));
        figures.get(name).first.push(first);
        figures.get(name).edit.push(shown);
        figures.get(name).start.push(start);
        console.log(
          `run ${run + 1} (${name}): first sync ${first.toFixed(0)} ms; edit shown ${shown.toFixed(0)} ms after its file; ` +
            `start with that board ${start.toFixed(0)} ms; load ${load()}`,
        );
      } finally {
        await laptop.stop();
        // The web process may still be writing its shader cache as it goes: removeRoot waits for that.
        await removeRoot(laptopRoot);
        withVariant(compositing);
      }
    }
  }
} finally {
  await desktop?.stop();
  await removeRoot(desktopRoot);
  rmSync(work, { recursive: true, force: true });
}

for (const [name, { first, edit, start }] of figures) {
  const ratios = first.map((ms, i) => ms / start[i]);
  console.log(`${name}:`);
  console.log(`  first sync of ${N} bookmarks into an empty computer -> board painted: ${spread(first)} (target <= 5000 ms)`);
  console.log(`  baseline, the same computer started again -> the same board painted: ${spread(start)}`);
  console.log(`  first sync / start, run by run: ${spread(ratios, 'x', 2)}`);
  console.log(`  one edit -> shown on the other computer after its file appears: ${spread(edit)} (target <= 1000 ms)`);
}
console.log(`load average at the end: ${load()}; medians ${[...figures.values()].map((f) => median(f.first).toFixed(0)).join(' / ')} ms`);
