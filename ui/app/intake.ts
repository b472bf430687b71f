// Addresses that arrive from outside the board's own buttons: handed over by another program (the
// browser's bookmarklet, the command line), dropped on the window or pasted onto the board. Each
// opens the add dialog, filled in, one after another; nothing is saved until the user presses "添加".
import { useCallback, useEffect, useRef, useState } from 'react';
import { onHostEvent, type HostEvent } from '../data/hostEvents';
import {
  MAX_LINKS_AT_ONCE,
  readDesktopLink,
  readIncoming,
  readTransferredLinks,
  type AddDraft,
  type Incoming,
} from '../data/incoming';

/** True when typing or dropping there belongs to the field, not to the board. */
export function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  if (target instanceof HTMLInputElement) {
    return !['button', 'checkbox', 'radio', 'range', 'color', 'submit', 'reset', 'file', 'image'].includes(target.type);
  }
  return false;
}

const LINK_TYPES = ['text/x-moz-url', 'text/uri-list', 'text/plain', 'Files'];

function carriesLinks(transfer: DataTransfer | null): boolean {
  return !!transfer && Array.from(transfer.types).some((type) => LINK_TYPES.includes(type));
}

/** A file manager's desktop link is dropped as the file itself: the address is inside it. */
async function withDesktopLinks(found: Incoming[], files: readonly File[]): Promise<Incoming[]> {
  const links = files.filter((file) => file.name.endsWith('.desktop'));
  if (links.length === 0) return found;
  const read = await Promise.all(
    links.map(async (file) => {
      try {
        return readDesktopLink(await file.text());
      } catch {
        return null;
      }
    }),
  );
  const byName = new Map(links.map((file, i) => [file.name, read[i]]));
  const result: Incoming[] = [];
  for (const incoming of found) {
    const name =
      incoming.kind === 'add' && incoming.draft.url.startsWith('file:')
        ? decodeURIComponent(incoming.draft.url.split('/').pop() ?? '')
        : '';
    const link = byName.get(name);
    if (!link) {
      result.push(incoming);
      continue;
    }
    byName.delete(name);
    const inner = readIncoming(link.url);
    result.push(inner.kind === 'add' ? { kind: 'add', draft: { ...inner.draft, title: link.title } } : inner);
  }
  // Files dropped without a list of addresses (some file managers send only the files).
  for (const link of byName.values()) {
    if (!link) continue;
    const inner = readIncoming(link.url);
    result.push(inner.kind === 'add' ? { kind: 'add', draft: { ...inner.draft, title: link.title } } : inner);
  }
  return result;
}

export interface Intake {
  /** The drafts waiting for the add dialog, oldest first. */
  waiting: readonly AddDraft[];
  /** Takes the oldest waiting draft. */
  takeNext(): AddDraft | undefined;
}

/**
 * Listens, once `ready`, for add requests from the host and for links dropped on the window or
 * pasted onto the board (`boardActive`: no dialog open). Whatever cannot be kept is said in one alert.
 */
export function useIntake(ready: boolean, boardActive: boolean): Intake {
  const [waiting, setWaiting] = useState<AddDraft[]>([]);
  const queue = useRef<AddDraft[]>([]);
  const active = useRef(boardActive);
  active.current = boardActive;

  const take = useCallback((found: Incoming[]) => {
    const drafts = found.flatMap((incoming) => (incoming.kind === 'add' ? [incoming.draft] : []));
    const refusals = found.flatMap((incoming) => (incoming.kind === 'refused' ? [incoming.message] : []));
    if (drafts.length > MAX_LINKS_AT_ONCE) {
      refusals.push(`一次最多添加 ${MAX_LINKS_AT_ONCE} 个链接，其余 ${drafts.length - MAX_LINKS_AT_ONCE} 个未打开`);
      drafts.length = MAX_LINKS_AT_ONCE;
    }
    if (drafts.length > 0) {
      queue.current = [...queue.current, ...drafts];
      setWaiting(queue.current);
    }
    if (refusals.length > 0) alert(refusals.join('\n'));
  }, []);

  useEffect(() => {
    if (!ready) return;
    const text = (event: HostEvent, key: string) => (typeof event[key] === 'string' ? (event[key] as string) : '');
    const stopAdd = onHostEvent('add-request', (event) => {
      const url = text(event, 'url');
      // The host has read the address by the same rule; read again, the page decides what opens.
      const incoming = readIncoming(url);
      take([
        incoming.kind === 'add'
          ? { kind: 'add', draft: { url: incoming.draft.url, title: text(event, 'title'), note: text(event, 'note') } }
          : incoming,
      ]);
    });
    const stopRefused = onHostEvent('incoming-refused', (event) => alert(text(event, 'message')));
    return () => {
      stopAdd();
      stopRefused();
    };
  }, [ready, take]);

  useEffect(() => {
    // A link dropped anywhere is the page's: the window never follows it, not even before the
    // board is ready. Only a drop into a text field is left to the field.
    const onDragOver = (event: DragEvent) => {
      if (isTextField(event.target) || !carriesLinks(event.dataTransfer)) return;
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
    };
    const onDrop = (event: DragEvent) => {
      if (isTextField(event.target)) return;
      event.preventDefault();
      const transfer = event.dataTransfer;
      if (!ready || !transfer) return;
      // Read now: the data is gone once the event has ended.
      const found = readTransferredLinks({ types: Array.from(transfer.types), getData: (t) => transfer.getData(t) });
      const files = Array.from(transfer.files ?? []);
      void withDesktopLinks(found, files).then((links) => {
        if (links.length === 0 && files.length === 0) return;
        take(links.length > 0 ? links : [{ kind: 'refused', message: '拖入的内容中没有可添加的网址' }]);
      });
    };
    // WebKit offers the paste command outside text fields only when the page asks for it.
    const onBeforePaste = (event: Event) => {
      if (ready && active.current && !isTextField(event.target)) event.preventDefault();
    };
    const onPaste = (event: ClipboardEvent) => {
      if (!ready || !active.current || isTextField(event.target) || !event.clipboardData) return;
      const data = event.clipboardData;
      const found = readTransferredLinks({ types: Array.from(data.types), getData: (t) => data.getData(t) });
      const links = found.filter((incoming) => incoming.kind === 'add');
      // Text that is no address was not meant for the board: nothing happens, nothing is said.
      if (links.length === 0) return;
      event.preventDefault();
      take(links);
    };
    window.addEventListener('dragenter', onDragOver);
    window.addEventListener('dragover', onDragOver);
    window.addEventListener('drop', onDrop);
    document.addEventListener('beforepaste', onBeforePaste);
    document.addEventListener('paste', onPaste);
    return () => {
      window.removeEventListener('dragenter', onDragOver);
      window.removeEventListener('dragover', onDragOver);
      window.removeEventListener('drop', onDrop);
      document.removeEventListener('beforepaste', onBeforePaste);
      document.removeEventListener('paste', onPaste);
    };
  }, [ready, take]);

  const takeNext = useCallback(() => {
    const [next, ...rest] = queue.current;
    queue.current = rest;
    setWaiting(rest);
    return next;
  }, []);

  return { waiting, takeNext };
}
