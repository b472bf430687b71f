// Where the board's read of the whole list spends its time with tags, in the real binary on the
// bench's board (see tags.mjs). Not a figure of its own: each form of the list read is run from the
// page through the bridge, as the store sends it (pages of 5,000, the next asked for before this one
// is in), and split into
//   host    from the request until the answer's text is in the page (SQLite, the JSON text, the copy);
//   parse   JSON.parse of the answers;
//   name    turning every row's tag ids into names at once, from the tag counts read first (the
//           program names a bookmark's ids only when its tags are first asked for: the "ids" form);
// with the answers' size. Forms, alternated in each round:
//   plain   the rows without tags;
//   names   each row's tag names through a subquery that sorts its links and joins the tags table;
//   names, no index  the same without the order index: the read as it was before the index;
//   ids     each row's tag ids gathered from the order index; plus the tag counts;
//   ids, named at once  the same, every row named as it comes in;
//   ids, sorted  each row's ids through a subquery that sorts them (the form without the index);
//   ids, no index  that form after the order index is dropped (a file that could not take it).
//   cd e2e && LINKHAVEN_BINARY=… xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- node ../bench/tags/list.mjs
import os from 'node:os';
import { startApp } from '../../e2e/lib/app.mjs';
import { boardReady, exec, fill } from './board.mjs';

const BOOKMARKS = Number(process.env.BENCH_BOOKMARKS ?? 20000);
const TAGS = Number(process.env.BENCH_TAGS ?? 2000);
const ROUNDS = Number(process.env.BENCH_RUNS ?? 7);
const load = () => os.loadavg().map((l) => l.toFixed(1)).join(' ');
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const PAGE = 'SELECT * FROM bookmarks ORDER BY sort_order ASC, created_at DESC, id ASC LIMIT ? OFFSET ?';
const NAMES =
  "(SELECT group_concat(name, ',') FROM (SELECT t.name AS name FROM bookmark_tags bt JOIN tags t ON t.id = bt.tag_id " +
  'WHERE bt.bookmark_id = bookmarks.id ORDER BY bt.position)) AS tags';
const IDS =
  "(SELECT group_concat(tag_id, ',') FROM bookmark_tags bt INDEXED BY bookmark_tags_in_order WHERE bt.bookmark_id = bookmarks.id) AS tag_ids";
const IDS_SORTED =
  "(SELECT group_concat(tag_id, ',') FROM (SELECT tag_id FROM bookmark_tags bt WHERE bt.bookmark_id = bookmarks.id " +
  'ORDER BY bt.position)) AS tag_ids';
const COUNTS =
  'SELECT bt.tag_id AS id, t.name AS name, t.key AS key, COUNT(*) AS count FROM bookmark_tags bt JOIN tags t ON t.id = bt.tag_id GROUP BY bt.tag_id';
const withTags = (tags) => PAGE.replace('SELECT *', `SELECT *, ${tags}`);

/** Runs one form of the list read in the page; answers its split in ms and its size in bytes. */
function readList(browser, pageQuery, countsQuery, nameAll) {
  return browser.executeAsync(
    (query, counts, nameAll, done) => {
      const handler = window.webkit.messageHandlers.linkhaven;
      const select = (q, values) => {
        const asked = performance.now();
        return handler.postMessage(JSON.stringify({ cmd: 'plugin:sql|select', args: { db: 'sqlite:linkhaven.db', query: q, values } })).then((raw) => ({ raw, asked, at: performance.now() }));
      };
      (async () => {
        const start = performance.now();
        let parse = 0;
        let name = 0;
        let bytes = 0;
        let names = null;
        const countsRead = counts ? select(counts, []) : null;
        let next = select(query, [5000, 0]);
        let rows = 0;
        for (let offset = 0; ; ) {
          const current = next;
          offset += 5000;
          next = select(query, [5000, offset]);
          if (countsRead && !names) {
            const { raw } = await countsRead;
            bytes += raw.length;
            const t = performance.now();
            names = [];
            for (const row of JSON.parse(raw).ok) names[Number(row.id)] = String(row.name);
            parse += performance.now() - t;
          }
          const { raw } = await current;
          bytes += raw.length;
          let t = performance.now();
          const page = JSON.parse(raw).ok;
          parse += performance.now() - t;
          if (names && nameAll) {
            t = performance.now();
            for (const row of page) {
              if (!row.tag_ids) continue;
              const text = row.tag_ids;
              let out = '';
              let id = 0;
              for (let i = 0; i < text.length; i++) {
                const c = text.charCodeAt(i);
                if (c === 44) {
                  out = out === '' ? names[id] : out + ',' + names[id];
                  id = 0;
                } else id = id * 10 + c - 48;
              }
              row.tags = out === '' ? names[id] : out + ',' + names[id];
            }
            name += performance.now() - t;
          }
          rows += page.length;
          if (page.length < 5000) break;
        }
        await next;
        const total = performance.now() - start;
        done({ total, host: total - parse - name, parse, name, bytes, rows });
      })().catch((error) => done({ error: String(error) }));
    },
    pageQuery,
    countsQuery,
    nameAll,
  );
}

const app = await startApp();
try {
  const { browser } = app;
  await browser.setTimeout({ script: 600000 });
  await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.empty-state')), { timeout: 60000 });
  await fill(browser, BOOKMARKS, TAGS);
  await browser.refresh();
  await boardReady(browser);
  console.log(`list read profile: ${BOOKMARKS} bookmarks, ${TAGS} tags, ${ROUNDS} rounds; load ${load()}`);
  const forms = [
    ['plain', PAGE, null, true, false],
    ['names', withTags(NAMES), null, true, false],
    ['names, no index', withTags(NAMES), null, false, false],
    ['ids', withTags(IDS), COUNTS, true, false],
    ['ids, named at once', withTags(IDS), COUNTS, true, true],
    ['ids, sorted', withTags(IDS_SORTED), COUNTS, true, false],
    ['ids, no index', withTags(IDS_SORTED), COUNTS, false, false],
  ];
  const results = new Map(forms.map(([label]) => [label, []]));
  let indexed = true;
  for (let round = 0; round < ROUNDS; round++) {
    for (const [label, query, counts, wantIndex, nameAll] of round % 2 === 0 ? forms : [...forms].reverse()) {
      if (wantIndex !== indexed) {
        await exec(
          browser,
          wantIndex
            ? 'CREATE INDEX IF NOT EXISTS bookmark_tags_in_order ON bookmark_tags (bookmark_id, position, tag_id)'
            : 'DROP INDEX IF EXISTS bookmark_tags_in_order',
        );
        indexed = wantIndex;
      }
      const result = await readList(browser, query, counts, nameAll);
      if (result.error) throw new Error(result.error);
      results.get(label).push(result);
    }
  }
  if (!indexed) await exec(browser, 'CREATE INDEX IF NOT EXISTS bookmark_tags_in_order ON bookmark_tags (bookmark_id, position, tag_id)');
  for (const [label, runs] of results) {
    const m = (key) => median(runs.map((r) => r[key])).toFixed(1);
    console.log(
      `  ${label.padEnd(20)} total ${m('total')} ms: host ${m('host')}, parse ${m('parse')}, name ${m('name')}; ` +
        `${(runs[0].bytes / 1e6).toFixed(2)} MB, ${runs[0].rows} rows (medians of ${runs.length})`,
    );
  }
  console.log(`  (load at the end ${load()})`);
} finally {
  await app.stop();
}
