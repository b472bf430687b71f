// The tags bench's board: filled through the page's own SQL bridge, and the wait until it shows.
import { invokeInPage } from '../../e2e/lib/app.mjs';

const DB = 'sqlite:linkhaven.db';

export async function exec(browser, query, values = []) {
  const reply = await invokeInPage(browser, 'plugin:sql|execute', { db: DB, query, values });
  if (!('ok' in reply)) throw new Error(`${query}: ${JSON.stringify(reply)}`);
}

// Tag 1 is "popular"; the others are "tag<n>" and "标签<n>" in turn, so completion sees both scripts.
export async function fill(browser, BOOKMARKS, TAGS) {
  await exec(browser, 'DELETE FROM bookmarks');
  await exec(browser, 'DELETE FROM tags');
  await exec(
    browser,
    `INSERT INTO bookmarks (title, url, favicon_url, category, description, sort_order)
     WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < ?1)
     SELECT '书签 ' || n, 'https://site' || n || '.example/page', '',
            CASE n % 5 WHEN 0 THEN '工作' WHEN 1 THEN '学习' WHEN 2 THEN '开发' WHEN 3 THEN '新闻' ELSE '工具' END, '', n
     FROM seq`,
    [BOOKMARKS],
  );
  await exec(
    browser,
    `INSERT INTO tags (id, name, key)
     WITH RECURSIVE seq(n) AS (SELECT 2 UNION ALL SELECT n + 1 FROM seq WHERE n < ?1)
     SELECT 1, 'popular', 'popular' UNION ALL
     SELECT n, CASE WHEN n % 2 = 0 THEN 'tag' ELSE '标签' END || n, CASE WHEN n % 2 = 0 THEN 'tag' ELSE '标签' END || n FROM seq`,
    [TAGS],
  );
  // Bookmark n carries 1 + n % 8 tags, the j-th being ((n + 251 j) mod (TAGS - 1)) + 2, distinct for
  // j < 8; on every fourth bookmark the first of them is "popular".
  await exec(
    browser,
    `INSERT OR IGNORE INTO bookmark_tags (bookmark_id, tag_id, position)
     WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < ?1),
          js(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM js WHERE j < 7)
     SELECT b.id, CASE WHEN j = 0 AND seq.n % 4 = 0 THEN 1 ELSE ((seq.n + 251 * j) % (?2 - 1)) + 2 END, j
     FROM seq JOIN js ON j <= seq.n % 8 JOIN bookmarks b ON b.url = 'https://site' || seq.n || '.example/page'`,
    [BOOKMARKS, TAGS],
  );
}

export const boardReady = (browser) =>
  browser.waitUntil(
    () => browser.execute(() => !!document.querySelector('.bookmark-card') && !document.querySelector('.loading-container') && !!document.querySelector('.tag-chip')),
    { timeout: 600000, interval: 500 },
  );

