// The link check's throughput: 2,000 addresses spread over loopback servers on 127.0.0.2 … 127.0.0.N,
// each answering after a fixed delay, checked through the real host command (check_links, then
// link_check_progress until it ends). The floor is what eight transfers at once could do at best:
// requests ÷ 8 × delay. Prints each run's time against that floor, then the median and the spread.
// Needs $LINKHAVEN_BINARY (automation flavour). LINKHAVEN_BENCH_QUICK=1 checks 100 addresses once,
// to show that the bench still runs.
import http from 'node:http';
import { invokeInPage, startApp } from '../../e2e/lib/app.mjs';

const QUICK = process.env.LINKHAVEN_BENCH_QUICK === '1';
const ADDRESSES = QUICK ? 100 : Number(process.env.LINKCHECK_BENCH_N ?? 2000);
const HOSTS = Number(process.env.LINKCHECK_BENCH_HOSTS ?? 8); // 127.0.0.2 … 127.0.0.(HOSTS+1)
const DELAY_MS = Number(process.env.LINKCHECK_BENCH_DELAY_MS ?? 40);
const RUNS = QUICK ? 1 : Number(process.env.LINKCHECK_BENCH_RUNS ?? 3);
const CONCURRENCY = 8; // the check's own limit; two per host, so HOSTS >= 4 leaves it in charge

let requests = 0;
const servers = [];
for (let h = 0; h < HOSTS; h += 1) {
  const server = http.createServer((request, response) => {
    requests += 1;
    setTimeout(() => {
      response.writeHead(200, { 'Content-Length': '2' });
      response.end(request.method === 'HEAD' ? undefined : 'ok');
    }, DELAY_MS);
  });
  server.keepAliveTimeout = 60000;
  await new Promise((resolve) => server.listen(0, `127.0.0.${h + 2}`, resolve));
  servers.push(server);
}
const links = Array.from({ length: ADDRESSES }, (_, i) => {
  const server = servers[i % HOSTS];
  const { address, port } = server.address();
  return { id: i, url: `http://${address}:${port}/page/${i}` };
});

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const app = await startApp();
try {
  const floor = (ADDRESSES / CONCURRENCY) * DELAY_MS;
  console.log(
    `${ADDRESSES} addresses over ${HOSTS} loopback hosts, ${DELAY_MS} ms per answer; floor ${ADDRESSES} ÷ ${CONCURRENCY} × ${DELAY_MS} ms = ${(floor / 1000).toFixed(2)} s`,
  );
  const times = [];
  for (let run = 0; run < RUNS; run += 1) {
    requests = 0;
    const t0 = performance.now();
    const started = await invokeInPage(app.browser, 'check_links', { links });
    if (!('ok' in started)) throw new Error(`check_links: ${JSON.stringify(started)}`);
    let progress;
    for (;;) {
      const reply = await invokeInPage(app.browser, 'link_check_progress', { run: started.ok.run, from: ADDRESSES });
      if (!('ok' in reply)) throw new Error(`link_check_progress: ${JSON.stringify(reply)}`);
      progress = reply.ok;
      if (!progress.running) break;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    const took = performance.now() - t0;
    const all = await invokeInPage(app.browser, 'link_check_progress', { run: started.ok.run, from: 0 });
    const ok = all.ok.results.filter((r) => r.status === 200).length;
    times.push(took);
    console.log(
      `run ${run + 1}: ${(took / 1000).toFixed(2)} s, ${(took / floor).toFixed(2)}× the floor; ${ok} of ${ADDRESSES} answered 200, ${requests} requests`,
    );
  }
  const ratios = times.map((t) => t / floor);
  console.log(
    `median ${(median(times) / 1000).toFixed(2)} s = ${median(ratios).toFixed(2)}× the floor (spread ${Math.min(...ratios).toFixed(2)}–${Math.max(...ratios).toFixed(2)}×)`,
  );
} finally {
  await app.stop();
  for (const server of servers) server.close();
  for (const server of servers) server.closeAllConnections?.();
}
