// Where the idle memory of a board goes: each process of the application's tree (the host, the web
// process, the network process) with its PSS, RSS and anonymous share (Pss_Anon, which does not
// depend on how many other processes share the libraries), 5 s after the board shows, for an empty
// board and a large one, compositing as the environment has it. Prints each start, then medians.
//   LINKHAVEN_BINARY=<build>/linkhaven-automation node bench/scale/memory.mjs   (inside a display)
// Ends with each build's ratio of the large board to the empty one, per round: median and range.
//   BENCH_SIZES=0,100000  BENCH_RUNS=2  BENCH_BINARIES=<a>,<b>: builds started alternately, one start
//   of each per size and round (LINKHAVEN_BINARY seeds the databases)
import { readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import { startApp } from '../../e2e/lib/app.mjs';
import { boardShown, median, processesBelow, seededFolder, sleep } from '../lib/board.mjs';

const SIZES = (process.env.BENCH_SIZES ?? '0,100000').split(',').map(Number);
const RUNS = Number(process.env.BENCH_RUNS ?? 2);
const BINARIES = (process.env.BENCH_BINARIES ?? process.env.LINKHAVEN_BINARY).split(',');
const SETTLE_MS = 5000;

function tree(driverPid) {
  const out = {};
  for (const { pid, name } of processesBelow(driverPid)) {
    try {
      const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const field = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? 0) / 1024;
      const row = (out[name] ??= { pss: 0, rss: 0, anon: 0 });
      row.pss += field('Pss');
      row.rss += field('Rss');
      row.anon += field('Pss_Anon');
    } catch {
      // gone
    }
  }
  return out;
}

const figures = {};
const folders = new Map();
for (const n of SIZES) folders.set(n, await seededFolder(n));
for (let run = 0; run < RUNS; run++) {
  for (const binary of BINARIES) {
    for (const n of SIZES) {
      const app = await startApp({ xdg: folders.get(n), binary });
      try {
        const { browser } = app;
        await browser.waitUntil(() => browser.execute((sel) => !!document.querySelector(sel), boardShown(n)), { timeout: 120000 });
        await sleep(SETTLE_MS);
        const t = tree(app.driverPid);
        for (const [name, row] of Object.entries(t)) {
          for (const [k, v] of Object.entries(row)) ((figures[`${binary}|${n}|${name}|${k}`] ??= [])).push(v);
        }
        const total = Object.values(t).reduce((s, r) => s + r.pss, 0);
        (figures[`${binary}|${n}|total|pss`] ??= []).push(total);
        (figures[`${binary}|${n}|total|anon`] ??= []).push(Object.values(t).reduce((s, r) => s + r.anon, 0));
        console.log(`${binary} n=${n} load ${os.loadavg()[0].toFixed(1)}`, JSON.stringify(t, (k, v) => (typeof v === 'number' ? Math.round(v) : v)));
      } finally {
        await app.stop();
      }
    }
  }
}
for (const [key, values] of Object.entries(figures).sort()) console.log(key, median(values).toFixed(0), 'MiB');
// Each round's large board against the empty one of the same round and build: the PSS of shared
// libraries moves with whatever else runs on the machine, the anonymous share does not.
const big = Math.max(...SIZES);
const small = Math.min(...SIZES);
if (big !== small) {
  for (const binary of BINARIES) {
    for (const kind of ['pss', 'anon']) {
      const a = figures[`${binary}|${big}|total|${kind}`] ?? [];
      const b = figures[`${binary}|${small}|total|${kind}`] ?? [];
      const ratios = a.map((v, i) => v / b[i]).filter(Number.isFinite);
      if (ratios.length === 0) continue;
      const range = ratios.length > 1 ? ` (${Math.min(...ratios).toFixed(2)}–${Math.max(...ratios).toFixed(2)}, n=${ratios.length})` : '';
      console.log(`${binary} total ${kind}, ${big} vs ${small}: ${median(ratios).toFixed(2)}x${range}`);
    }
  }
}
for (const root of folders.values()) rmSync(root, { recursive: true, force: true });
