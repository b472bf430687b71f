// What the page asks of the host about the shared folder. Apart from the engine, so the start reads
// the sync setting without loading the merge library, which only a computer with a folder needs.
import { invoke } from '../data/invoke';

export interface SyncState {
  folder: string | null;
  device: string;
  /** This computer's host name; absent from a host that does not tell it. */
  name?: string;
  problem: string | null;
}

export interface SyncFileInfo {
  device: string;
  name: string;
  size: number;
  modified: number;
  own: boolean;
}

/** The host's side of the folder (src/sync/sync_commands.hpp); tests hand in their own. */
export interface SyncFolderHost {
  state(): Promise<SyncState>;
  list(): Promise<SyncFileInfo[]>;
  read(device: string, name: string): Promise<Uint8Array>;
  write(name: string, bytes: Uint8Array): Promise<void>;
  remove(names: string[]): Promise<void>;
}

function toBase64(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

function fromBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export const hostFolder: SyncFolderHost = {
  state: () => invoke<SyncState>('sync_state'),
  list: () => invoke<SyncFileInfo[]>('sync_list'),
  read: async (device, name) => fromBase64(await invoke<string>('sync_read', { device, name })),
  write: (name, bytes) => invoke<null>('sync_write', { name, data: toBase64(bytes) }).then(() => undefined),
  remove: (names) => invoke<null>('sync_remove', { names }).then(() => undefined),
};
