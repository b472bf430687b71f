// The files one computer leaves in the shared folder for the others: a document update (or a whole
// snapshot) behind a small header. The header lets a reader tell a file of ours from anything else
// the folder may hold, a newer program's file from a damaged one, and a file the folder tool has
// copied only in part from a whole one, before any of it reaches the document.
//
// The payload is deflated: a document update repeats its field names and clock numbers for every
// bookmark, so it shrinks to a seventh or so, which keeps a whole collection's snapshot well under
// the size of the same collection exported as a bookmark file. Version 1 files (written before,
// not deflated) are still read.
import * as CRC32 from 'crc-32';
import { deflateSync, inflateSync } from 'fflate';

const MAGIC = [0x4c, 0x48, 0x53, 0x59]; // "LHSY"
export const SYNC_FILE_VERSION = 2;
const PLAIN_VERSION = 1;
export const HEADER_BYTES = 16;

export type SyncFileKind = 'update' | 'snapshot';
const KIND_CODES: Record<SyncFileKind, number> = { update: 1, snapshot: 2 };

export type SyncFileProblem = 'foreign' | 'future' | 'cut' | 'corrupt';

const PROBLEM_TEXT: Record<SyncFileProblem, string> = {
  foreign: '不是同步文件',
  future: '由更新版本的程序写入',
  cut: '文件不完整',
  corrupt: '文件已损坏',
};

export class SyncFileError extends Error {
  constructor(readonly problem: SyncFileProblem) {
    super(PROBLEM_TEXT[problem]);
    this.name = 'SyncFileError';
  }
}

export function encodeSyncFile(kind: SyncFileKind, update: Uint8Array): Uint8Array {
  const payload = deflateSync(update, { level: 6 });
  const file = new Uint8Array(HEADER_BYTES + payload.length);
  const view = new DataView(file.buffer);
  file.set(MAGIC, 0);
  view.setUint8(4, SYNC_FILE_VERSION);
  view.setUint8(5, KIND_CODES[kind]);
  view.setUint32(8, payload.length, true);
  view.setUint32(12, CRC32.buf(payload) >>> 0, true);
  file.set(payload, HEADER_BYTES);
  return file;
}

/** The file's kind and its document update; throws SyncFileError saying why a file cannot be used. */
export function decodeSyncFile(file: Uint8Array): { kind: SyncFileKind; payload: Uint8Array } {
  const { kind, payload, deflated } = checkSyncFile(file);
  if (!deflated) return { kind, payload };
  try {
    return { kind, payload: inflateSync(payload) };
  } catch {
    // The checksum matched, so the writer deflated something broken: no read will ever do better.
    throw new SyncFileError('corrupt');
  }
}

/**
 * As decodeSyncFile, inflating with the web view's own decompressor where it has one: a whole
 * collection's snapshot inflates in a fraction of the time the script inflater takes on its first,
 * not yet compiled run, which is the one a first sync pays for.
 */
export async function decodeSyncFileAsync(file: Uint8Array): Promise<{ kind: SyncFileKind; payload: Uint8Array }> {
  const { kind, payload, deflated } = checkSyncFile(file);
  if (!deflated) return { kind, payload };
  try {
    const stream = new Blob([payload as Uint8Array<ArrayBuffer>]).stream().pipeThrough(new DecompressionStream('deflate-raw'));
    return { kind, payload: new Uint8Array(await new Response(stream).arrayBuffer()) };
  } catch {
    // No such decompressor here, or it refused the data: the script inflater decides.
    return decodeSyncFile(file);
  }
}

function checkSyncFile(file: Uint8Array): { kind: SyncFileKind; payload: Uint8Array; deflated: boolean } {
  if (file.length < MAGIC.length || MAGIC.some((byte, i) => file[i] !== byte)) {
    // A header cut inside the magic is a file of ours cut short only if what is there matches.
    const prefix = file.length < MAGIC.length && Array.from(file).every((byte, i) => byte === MAGIC[i]);
    throw new SyncFileError(prefix ? 'cut' : 'foreign');
  }
  if (file.length < HEADER_BYTES) throw new SyncFileError('cut');
  const view = new DataView(file.buffer, file.byteOffset, file.byteLength);
  if (view.getUint8(4) > SYNC_FILE_VERSION) throw new SyncFileError('future');
  const version = view.getUint8(4);
  if (version !== SYNC_FILE_VERSION && version !== PLAIN_VERSION) throw new SyncFileError('corrupt');
  const code = view.getUint8(5);
  const kind = (Object.keys(KIND_CODES) as SyncFileKind[]).find((name) => KIND_CODES[name] === code);
  if (!kind) throw new SyncFileError('corrupt');
  const length = view.getUint32(8, true);
  if (file.length < HEADER_BYTES + length) throw new SyncFileError('cut');
  if (file.length > HEADER_BYTES + length) throw new SyncFileError('corrupt');
  const payload = file.subarray(HEADER_BYTES);
  if ((CRC32.buf(payload) >>> 0) !== view.getUint32(12, true)) throw new SyncFileError('corrupt');
  return { kind, payload, deflated: version !== PLAIN_VERSION };
}
