// Cold start of the program against the least a WebKitGTK program does: a bare window with one web
// view showing one line of HTML (bare.c beside this file, built here). Both are launched by
// WebKitWebDriver and timed the same way, from the session request that starts the process:
//   → first screen in the document (the empty state, the board's first card, the bare line),
//   → first screen painted (the page's own clock, two animation frames after the screen appeared),
// and the longest gap between animation frames up to then and in the 3 s after (what the page does
// once its first screen is up, compositing coming in among it).
// Starts alternate between the bare window and each board, and the order turns every round, so a
// slow spell of the shared machine falls on all of them alike. The program runs with its own
// defaults: WEBKIT_DISABLE_COMPOSITING_MODE, which run-benchmarks.sh sets for the other benches, is
// removed here; BENCH_START_SWITCHED=1 also measures every start with it set, as separate rows.
//   BENCH_START_SIZES=0,20000 (boards)  BENCH_RUNS=7 (starts of each)
//   BENCH_START_BEFORE=<another build's linkhaven-automation>: also starts that build on boards of the
//     same sizes (seeded by it, so each build reads a file of its own shape), alternated with the
//     rest, for before/after figures of one run
// Each board is also set against the smallest board of the same build (BENCH_START_SIZES=0,100000:
// what a long board costs the start).
//   LINKHAVEN_BENCH_QUICK=1: boards of 0 and 200, one start each, to show that the bench still runs
import { execFileSync } from 'node:child_process';
import { rmSync, statSync, mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, removeRoot } from '../../e2e/lib/app.mjs';
import { boardShown, median, seededFolder, sleep, spread, timeStart } from '../lib/board.mjs';

const QUICK = process.env.LINKHAVEN_BENCH_QUICK === '1';
const SIZES = (QUICK ? '0,200' : (process.env.BENCH_START_SIZES ?? '0,20000')).split(',').map(Number);
const RUNS = QUICK ? 1 : Number(process.env.BENCH_RUNS ?? 7);
const SWITCHED = process.env.BENCH_START_SWITCHED === '1';
const BEFORE = process.env.BENCH_START_BEFORE;
const AFTER_MS = QUICK ? 500 : 3000;
const here = path.dirname(fileURLToPath(import.meta.url));

delete process.env.WEBKIT_DISABLE_COMPOSITING_MODE;

/** The bare window's executable, rebuilt when its source is newer. */
function bareWindow() {
  const source = path.join(here, 'bare.c');
  const folder = process.env.LINKHAVEN_BUILD_DIR ?? path.join(here, '../../build');
  const binary = path.resolve(folder, 'bench-bare-window');
  let stale = true;
  try {
    stale = statSync(binary).mtimeMs < statSync(source).mtimeMs;
  } catch {
    // not built yet
  }
  if (stale) {
    const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1', 'gtk+-3.0'], { encoding: 'utf8' });
    execFileSync('cc', ['-O2', '-o', binary, source, ...flags.trim().split(/\s+/)], { stdio: 'inherit' });
  }
  return binary;
}

const load = () => os.loadavg().map((l) => l.toFixed(1)).join(' ');
const loadBefore = load();
const bare = bareWindow();

// Every subject: a name, how to start it and what shows its first screen.
const subjects = [];
const variants = SWITCHED ? [{}, { WEBKIT_DISABLE_COMPOSITING_MODE: '1' }] : [{}];
const bareRoot = mkdtempSync(path.join(os.tmpdir(), 'linkhaven-bench-bare-'));
const roots = [bareRoot];
const beforeRoots = new Map();
for (const env of variants) {
  const tag = env.WEBKIT_DISABLE_COMPOSITING_MODE ? ' (compositing off)' : '';
  subjects.push({ name: `bare window${tag}`, bare: true, env, root: bareRoot, selector: '#bare-ready', protocol: '' });
}
try {
  for (const n of SIZES) {
    process.stdout.write(`seeding ${n} bookmarks\n`);
    const root = await seededFolder(n);
    roots.push(root);
    if (BEFORE) {
      beforeRoots.set(n, await seededFolder(n, {}, BEFORE));
      roots.push(beforeRoots.get(n));
    }
    for (const env of variants) {
      const tag = env.WEBKIT_DISABLE_COMPOSITING_MODE ? ' (compositing off)' : '';
      subjects.push({ name: `program, ${n} bookmarks${tag}`, n, env, root, selector: boardShown(n), protocol: 'linkhaven:' });
      if (BEFORE) {
        // Its own file, seeded by it: an index the newer build adds would otherwise serve both.
        const name = `program before, ${n} bookmarks${tag}`;
        subjects.push({ name, n, env, root: beforeRoots.get(n), selector: boardShown(n), protocol: 'linkhaven:', binary: BEFORE });
      }
    }
  }
  for (const s of subjects) Object.assign(s, { inDocument: [], painted: [], gap: [], after: [] });

  for (let round = 0; round < RUNS; round++) {
    process.stdout.write(`round ${round + 1}:`);
    // Turn the order every round so no subject always follows the same one.
    const order = subjects.map((_, i) => subjects[(i + round) % subjects.length]);
    for (const s of order) {
      const app = await startApp({ xdg: s.root, wait: false, env: s.env, binary: s.bare ? bare : s.binary });
      try {
        const r = await timeStart(app, s.selector, { protocol: s.protocol, timeoutMs: 120000, afterMs: AFTER_MS });
        s.inDocument.push(r.inDocument);
        s.painted.push(r.painted);
        s.gap.push(r.gap);
        s.after.push(r.after);
        process.stdout.write(` ${Math.round(r.painted)}`);
      } finally {
        await app.stop();
      }
      // Let the previous program's helpers end before the next cold start.
      await sleep(500);
    }
    process.stdout.write('\n');
  }
} finally {
  for (const root of roots) await removeRoot(root).catch(() => rmSync(root, { recursive: true, force: true }));
}

console.log(`\ncold start (median (min–max, n); ${RUNS} starts of each, alternated)`);
for (const s of subjects) {
  console.log(`  ${s.name}`);
  console.log(`    ${'start → first screen in the document'.padEnd(44)} ${spread(s.inDocument)}`);
  console.log(`    ${'start → first screen painted'.padEnd(44)} ${spread(s.painted)}`);
  console.log(`    ${'longest frame gap, page found → painted'.padEnd(44)} ${spread(s.gap)}`);
    console.log(`    ${`longest frame gap, ${AFTER_MS / 1000} s after painted`.padEnd(44)} ${spread(s.after)}`);
}
console.log('\nratios against the bare window of the same run (ratio of medians; per round: median (min–max))');
for (const env of variants) {
  const base = subjects.find((s) => s.bare && s.env === env);
  for (const s of subjects.filter((x) => !x.bare && x.env === env)) {
    for (const key of ['painted', 'inDocument']) {
      const perRound = s[key].map((v, i) => v / base[key][i]);
      const label = `${s.name}, ${key === 'painted' ? 'painted' : 'in the document'}`;
      console.log(
        `  ${label.padEnd(56)} ${(median(s[key]) / median(base[key])).toFixed(2)}x   per round ${spread(perRound, 'x', 2)}`,
      );
    }
  }
}
// A long board against the empty one of the same build: the board's length should cost the start little.
const small = Math.min(...SIZES);
if (SIZES.length > 1) {
  console.log(`\nratios against the ${small}-bookmark board of the same build (ratio of medians; per round: median (min–max))`);
  for (const s of subjects.filter((x) => !x.bare && x.n !== small)) {
    const base = subjects.find((x) => !x.bare && x.n === small && x.env === s.env && x.binary === s.binary);
    const perRound = s.painted.map((v, i) => v / base.painted[i]);
    const label = `${s.name}, painted`;
    console.log(`  ${label.padEnd(56)} ${(median(s.painted) / median(base.painted)).toFixed(2)}x   per round ${spread(perRound, 'x', 2)}`);
  }
}
console.log(`  (machine load average: ${loadBefore} before, ${load()} after)`);
