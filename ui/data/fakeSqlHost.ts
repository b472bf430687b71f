// Test helper: a host whose SQL bridge keeps a real bookmarks table in memory and answers the
// program's statements asynchronously, the way the real one does: statements run one at a time in
// arrival order (one worker per connection), each answer comes back on a later task, a batch is all
// or nothing. A test can hold a statement before it runs and fail the next statement it chooses,
// which makes any interleaving of user actions and host answers reproducible.
import {
  COUNT_BOARD,
  DELETE_BOOKMARK,
  INSERT_BOOKMARK,
  LINK_COLUMNS,
  LINK_COLUMNS_PRESENT,
  SELECT_PAGE,
  SELECT_BOARD_IDS,
  SELECT_BOARD_PAGE,
  SELECT_BY_CATEGORY,
  SELECT_BY_IDS,
  SELECT_PLACED_BY_ID,
  SELECT_PLACED_BY_URL,
  UPDATE_SORT_ORDER,
} from './database';
import { installFakeHost, type HostCall } from './fakeHost';
import type { Bookmark } from './types';

type Row = Bookmark & { seq: number };
type Match = (call: HostCall) => boolean;

interface Hold {
  match: Match;
  reached: () => void;
  released: Promise<void>;
}

export interface SqlHost {
  calls: HostCall[];
  /** Ids in board order, as the list-all query returns them. */
  order(): number[];
  /** Rows in board order, as the list-all query returns them. */
  rows(): Bookmark[];
  /** The next call matching `match` waits before it runs until `release` is called. */
  hold(match: Match): { reached: Promise<void>; release(): void };
  /** The next call matching `match` fails with `error`, changing nothing. */
  failNext(match: Match, error: string): void;
  /** Resolves once no call is waiting or running. */
  idle(): Promise<void>;
  /** Runs a statement at once, as another writer of the same file would. */
  writeElsewhere(query: string, values: unknown[]): void;
}

export const isBatch: Match = (call) => call.cmd === 'plugin:sql|execute_batch';
export const isQuery =
  (query: string): Match =>
  (call) =>
    call.args.query === query;

const tick = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export function installSqlHost(titles: string[]): SqlHost {
  let nextId = 1;
  let seq = 0;
  let table: Row[] = [];
  const insert = (title: string, url: string, category = '默认', description = '', browser: string | null = null) => {
    if (table.some((row) => row.url === url)) throw 'UNIQUE constraint failed: bookmarks.url';
    const id = nextId++;
    seq += 1;
    table.push({
      id,
      title,
      url,
      favicon_url: '',
      category,
      description,
      sort_order: 0,
      created_at: '2026-01-01 00:00:00',
      updated_at: '2026-01-01 00:00:00',
      preferred_browser: browser,
      seq,
    });
    return id;
  };
  titles.forEach((title, index) => {
    const id = insert(title, `https://${title}.example/`);
    table.find((row) => row.id === id)!.sort_order = index;
  });

  // ORDER BY sort_order ASC, created_at DESC: the newest row first among equal keys.
  const sorted = () => table.slice().sort((a, b) => a.sort_order - b.sort_order || b.seq - a.seq);
  const strip = (row: Row): Bookmark => {
    const { seq: _seq, ...bookmark } = row;
    return { ...bookmark };
  };

  const runStatement = (query: string, values: unknown[]): number => {
    if (query === UPDATE_SORT_ORDER) {
      const row = table.find((r) => r.id === values[1]);
      if (row) row.sort_order = values[0] as number;
      return row ? 1 : 0;
    }
    if (query === DELETE_BOOKMARK) {
      const before = table.length;
      table = table.filter((r) => r.id !== values[0]);
      return before - table.length;
    }
    if (query === INSERT_BOOKMARK) {
      const [title, url, , category, description, browser] = values as string[];
      insert(title, url, category, description, browser);
      return 1;
    }
    const update = /^UPDATE bookmarks SET (.*) WHERE id = \?$/.exec(query);
    if (update) {
      const row = table.find((r) => r.id === values[values.length - 1]);
      if (!row) return 0;
      let i = 0;
      for (const assignment of update[1].split(', ')) {
        const [column, value] = assignment.split(' = ');
        if (value === '?') (row as unknown as Record<string, unknown>)[column] = values[i++];
      }
      return 1;
    }
    // Schema statements of the start-up sequence change no rows here.
    return 0;
  };

  const answer = (call: HostCall): unknown => {
    const { query, values, statements } = call.args as {
      query?: string;
      values?: unknown[];
      statements?: { query: string; values: unknown[] }[];
    };
    switch (call.cmd) {
      case 'plugin:sql|load':
        return call.args.db;
      case 'plugin:sql|select':
        // A table made by this version has the link check's columns.
        if (query === LINK_COLUMNS_PRESENT) return LINK_COLUMNS.map((name) => ({ name }));
        if (query === SELECT_PAGE || query === SELECT_BOARD_PAGE) {
          const [limit, offset] = values as number[];
          const rows = sorted().slice(offset, offset + limit).map(strip);
          return query === SELECT_PAGE ? rows : rows.map(({ created_at: _c, updated_at: _u, ...board }) => board);
        }
        if (query === SELECT_BOARD_IDS) return sorted().map((row) => ({ id: row.id }));
        if (query?.startsWith(SELECT_BY_IDS)) return table.filter((row) => values!.includes(row.id)).map(strip);
        if (query === SELECT_BY_CATEGORY) return sorted().filter((row) => row.category === values![0]).map(strip);
        if (query === COUNT_BOARD) return [{ total: table.length }];
        if (query === SELECT_PLACED_BY_ID || query === SELECT_PLACED_BY_URL) {
          const key = query === SELECT_PLACED_BY_ID ? 'id' : 'url';
          const board = sorted();
          const place = board.findIndex((row) => row[key] === values![0]);
          return place < 0 ? [] : [{ ...strip(board[place]), board_place: place, board_total: board.length }];
        }
        throw `unexpected select: ${query}`;
      case 'plugin:sql|execute':
        return [runStatement(query!, values ?? []), nextId - 1];
      case 'plugin:sql|execute_batch': {
        const saved = table.map((row) => ({ ...row }));
        try {
          return statements!.reduce((total, s) => total + runStatement(s.query, s.values), 0);
        } catch (error) {
          table = saved;
          throw error;
        }
      }
      case 'detect_browsers':
        return [];
      default:
        return null;
    }
  };

  let holds: Hold[] = [];
  let failures: { match: Match; error: string }[] = [];
  let worker: Promise<unknown> = Promise.resolve();
  let busy = 0;

  const calls = installFakeHost((call) => {
    busy += 1;
    const turn = worker.then(async () => {
      await tick();
      const hold = holds.find((h) => h.match(call));
      if (hold) {
        holds = holds.filter((h) => h !== hold);
        hold.reached();
        await hold.released;
      }
      const failure = failures.find((f) => f.match(call));
      if (failure) {
        failures = failures.filter((f) => f !== failure);
        throw failure.error;
      }
      return answer(call);
    });
    worker = turn.catch(() => undefined);
    // The answer travels back on a later task, as through the real message bridge.
    return turn.finally(async () => {
      await tick();
      busy -= 1;
    });
  });

  return {
    calls,
    order: () => sorted().map((row) => row.id),
    rows: () => sorted().map(strip),
    hold(match) {
      let reached!: () => void;
      let release!: () => void;
      const reachedPromise = new Promise<void>((resolve) => (reached = resolve));
      const released = new Promise<void>((resolve) => (release = resolve));
      holds.push({ match, reached, released });
      return { reached: reachedPromise, release };
    },
    failNext(match, error) {
      failures.push({ match, error });
    },
    writeElsewhere(query, values) {
      runStatement(query, values);
    },
    async idle() {
      // A store operation may send its next statement a few tasks after the previous answer.
      for (let quiet = 0; quiet < 5; ) {
        await tick();
        quiet = busy === 0 ? quiet + 1 : 0;
      }
    },
  };
}
