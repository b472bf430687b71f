// Cost of one bridge call from the page: N sequential invoke() calls of a cheap select through the
// whole bridge (script message → router → SQL worker → reply on the main thread), against N raw
// script-message round trips that the host answers at once on the main thread (the floor).
// Prints both per-call medians and their ratio. Needs $LINKHAVEN_BINARY (automation flavour).
// LINKHAVEN_BENCH_QUICK=1 makes 200 calls of each, to show that the bench still runs.
import { startApp } from '../../e2e/lib/app.mjs';

const N = process.env.LINKHAVEN_BENCH_QUICK === '1' ? 200 : Number(process.env.IPC_BENCH_N ?? 2000);
const WARMUP = 100;
const BLOCK = 50; // calls timed together (see below)

const app = await startApp();
try {
  const result = await app.browser.executeAsync(
    async (n, warmup, blockSize, done) => {
      const handlers = window.webkit.messageHandlers;
      // The view layer's invoke(), as in ui/data/invoke.ts.
      async function invoke(cmd, args = {}) {
        const raw = await handlers.linkhaven.postMessage(JSON.stringify({ cmd, args }));
        const envelope = typeof raw === 'string' ? JSON.parse(raw) : raw;
        if ('err' in envelope) throw envelope.err;
        return envelope.ok;
      }
      const bridgeCall = () =>
        invoke('plugin:sql|select', { db: 'sqlite:linkhaven.db', query: 'SELECT 1 AS one', values: [] });
      const floorCall = () =>
        handlers.linkhaven_echo.postMessage(JSON.stringify({ cmd: 'plugin:sql|select', args: { db: 'sqlite:linkhaven.db', query: 'SELECT 1 AS one', values: [] } }));

      const check = await bridgeCall();
      if (JSON.stringify(check) !== '[{"one":1}]') {
        done({ error: `unexpected select result ${JSON.stringify(check)}` });
        return;
      }
      // The page's clock is coarse (WebKit rounds performance.now() to whole milliseconds), so calls
      // are timed in blocks and each block gives one per-call sample: its time / its size.
      let step = Infinity;
      for (let i = 0, last = performance.now(); i < 1000000 && step === Infinity; i++) {
        const now = performance.now();
        if (now !== last) step = now - last;
        last = now;
      }
      const samples = { bridge: [], floor: [] };
      async function block(call, out, count) {
        const t0 = performance.now();
        for (let i = 0; i < count; i++) await call();
        if (out) out.push((performance.now() - t0) / count);
      }
      await block(floorCall, null, warmup);
      await block(bridgeCall, null, warmup);
      // The two kinds alternate block by block so that load from elsewhere hits both alike.
      for (let done = 0; done < n; done += blockSize) {
        const count = Math.min(blockSize, n - done);
        await block(floorCall, samples.floor, count);
        await block(bridgeCall, samples.bridge, count);
      }
      done({ samples, step });
    },
    N,
    WARMUP,
    BLOCK,
  );
  if (result.error) throw new Error(result.error);

  const median = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    const m = s.length >> 1;
    return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
  };
  const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.9)];
  const bridge = median(result.samples.bridge);
  const floor = median(result.samples.floor);
  const ms = (x) => `${x.toFixed(3)} ms`;
  console.log(
    `ipc: N = ${N} sequential calls of each kind, timed in ${result.samples.bridge.length} blocks of ${BLOCK} ` +
      `(page clock step ${ms(result.step)}); per-call figures are block time / ${BLOCK}`,
  );
  console.log(`ipc: invoke(select 1) through the bridge  median ${ms(bridge)}  p90 ${ms(p90(result.samples.bridge))}`);
  console.log(`ipc: raw script-message round trip       median ${ms(floor)}  p90 ${ms(p90(result.samples.floor))}`);
  console.log(`ipc: ratio bridge / raw = ${(bridge / floor).toFixed(2)} (goal <= 1.5)`);
} finally {
  await app.stop();
}
