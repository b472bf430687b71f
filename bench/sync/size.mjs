// Bundles folder.ts (the page's own sync code) for node and runs its edit run: the folder's size
// after many edits against an export of the same collection, and the sync code's time per edit.
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../../ui/package.json'));

export async function loadFolderBench() {
  const { build } = await import(pathToFileURL(require.resolve('rolldown')).href);
  const out = mkdtempSync(path.join(os.tmpdir(), 'linkhaven-bench-sync-'));
  await build({
    input: path.join(here, 'folder.ts'),
    platform: 'node',
    logLevel: 'silent',
    output: { dir: out, format: 'esm', entryFileNames: 'folder.mjs' },
  });
  const module = await import(pathToFileURL(path.join(out, 'folder.mjs')).href);
  rmSync(out, { recursive: true, force: true });
  return module;
}

export async function sizeRun(bench, n, edits, seed) {
  const root = mkdtempSync(path.join(os.tmpdir(), 'linkhaven-sync-folder-'));
  try {
    return await bench.editRun(root, n, edits, seed);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}
