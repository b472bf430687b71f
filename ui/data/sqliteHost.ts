// Test helper: a host whose SQL bridge is a real SQLite database (SQLite compiled to WebAssembly),
// answering the program's statements asynchronously as the real bridge does: one statement per
// call, a batch in one transaction that is stored whole or not at all, every answer on a later task.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import initSqlJs, { type Database as SqliteDatabase } from 'sql.js';
import { installFakeHost, type HostCall } from './fakeHost';

export type { SqliteDatabase };

const require = createRequire(import.meta.url);
let engine: Promise<Awaited<ReturnType<typeof initSqlJs>>> | null = null;

function sqlJs() {
  engine ??= initSqlJs({ wasmBinary: readFileSync(require.resolve('sql.js/dist/sql-wasm.wasm')) as unknown as ArrayBuffer });
  return engine;
}

/** A fresh in-memory database; `setup` statements run first (an older schema, rows). */
export async function openSqlite(setup: string[] = []): Promise<SqliteDatabase> {
  const SQL = await sqlJs();
  const db = new SQL.Database();
  for (const statement of setup) db.run(statement);
  return db;
}

/** The rows of one query as objects. */
export function rowsOf(db: SqliteDatabase, query: string, values: unknown[] = []): Record<string, unknown>[] {
  const statement = db.prepare(query);
  try {
    statement.bind(values as never);
    const rows: Record<string, unknown>[] = [];
    while (statement.step()) rows.push(statement.getAsObject());
    return rows;
  } finally {
    statement.free();
  }
}

function run(db: SqliteDatabase, query: string, values: unknown[]): number {
  db.run(query, values as never);
  return db.getRowsModified();
}

const later = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** Routes the page's SQL bridge calls to `db`; returns the recorded calls. */
export function installSqliteHost(db: SqliteDatabase): HostCall[] {
  let worker: Promise<unknown> = Promise.resolve();
  const answer = (call: HostCall): unknown => {
    const { query, values = [], statements } = call.args as {
      query?: string;
      values?: unknown[];
      statements?: { query: string; values: unknown[] }[];
    };
    try {
      switch (call.cmd) {
        case 'plugin:sql|load':
          return call.args.db;
        case 'plugin:sql|select':
          return rowsOf(db, query!, values);
        case 'plugin:sql|execute': {
          const changed = run(db, query!, values);
          return [changed, Number(rowsOf(db, 'SELECT last_insert_rowid() AS id')[0].id)];
        }
        case 'plugin:sql|execute_batch': {
          db.run('BEGIN IMMEDIATE');
          try {
            let total = 0;
            for (const statement of statements!) total += run(db, statement.query, statement.values);
            db.run('COMMIT');
            return total;
          } catch (error) {
            db.run('ROLLBACK');
            throw error;
          }
        }
        case 'plugin:sql|write_check':
          return null;
        default:
          return null;
      }
    } catch (error) {
      throw error instanceof Error ? error.message : String(error);
    }
  };
  return installFakeHost((call) => {
    // One connection, one worker: statements run in arrival order.
    const turn = worker.then(async () => {
      await later();
      return answer(call);
    });
    worker = turn.catch(() => undefined);
    return turn;
  });
}
