// What an address handed to the program means: a "linkhaven://add?url=…&title=…&note=…" address
// (from the browser's bookmarklet), a link dropped on the window, or one pasted onto the board. The
// host reads its command line by the same rule (src/app/incoming_address.cpp).

/** What the add dialog opens with. */
export interface AddDraft {
  url: string;
  title: string;
  note: string;
}

export type Incoming = { kind: 'add'; draft: AddDraft } | { kind: 'refused'; message: string };

/** No parameter may be longer (in UTF-8 bytes): an address from outside is not a document. */
export const MAX_PARAMETER_BYTES = 8 * 1024;
/** At most this many links of one drop or paste open the dialog, one after another. */
export const MAX_LINKS_AT_ONCE = 20;

const TAKEN = ['http', 'https', 'ftp', 'file'];
const SHOWN_LENGTH = 80;

function byteLength(text: string): number {
  return new TextEncoder().encode(text).length;
}

function shown(text: string): string {
  const chars = Array.from(text);
  return chars.length <= SHOWN_LENGTH ? text : `${chars.slice(0, SHOWN_LENGTH).join('')}…`;
}

function schemeOf(text: string): string {
  const match = /^([A-Za-z][A-Za-z0-9+.-]*):/.exec(text);
  return match ? match[1].toLowerCase() : '';
}

/**
 * The scheme of `address` in lower case when it may be kept (http, https, ftp, file) and has what
 * that scheme needs (a host, or a path for file), else "". Spaces, quotes and non-ASCII text are
 * the user's to keep and do not count against it.
 */
export function keepableScheme(address: string): string {
  const scheme = schemeOf(address);
  if (!TAKEN.includes(scheme)) return '';
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(address)) return '';
  let rest = address.slice(scheme.length + 1);
  if (scheme === 'file') {
    if (rest.startsWith('//')) rest = rest.slice(2);
    const slash = rest.indexOf('/');
    return slash >= 0 && slash + 1 < rest.length ? scheme : '';
  }
  if (!rest.startsWith('//')) return '';
  rest = rest.slice(2);
  let authority = rest.split(/[/?#]/, 1)[0];
  const at = authority.lastIndexOf('@');
  if (at >= 0) authority = authority.slice(at + 1);
  if (authority.startsWith('[')) return authority.length > 2 ? scheme : '';
  return authority.split(':', 1)[0] !== '' ? scheme : '';
}

function tooLong(what: string): Incoming {
  return { kind: 'refused', message: `传入的${what}超过 8 KiB，未打开添加对话框` };
}

function checkAddress(url: string, title: string, note: string): Incoming {
  if (byteLength(url) > MAX_PARAMETER_BYTES) return tooLong('网址');
  if (byteLength(title) > MAX_PARAMETER_BYTES) return tooLong('标题');
  if (byteLength(note) > MAX_PARAMETER_BYTES) return tooLong('备注');
  if (url === '') return { kind: 'refused', message: '传入的链接没有网址，未打开添加对话框' };
  if (!keepableScheme(url)) {
    return { kind: 'refused', message: `只能添加 http、https、ftp 或 file 网址，未打开添加对话框: ${shown(url)}` };
  }
  // eslint-disable-next-line no-control-regex
  return { kind: 'add', draft: { url, title: title.replace(/[\u0000-\u001f]/g, ' '), note } };
}

function readAddAddress(text: string): Incoming {
  const unknown: Incoming = { kind: 'refused', message: `无法识别的 linkhaven 链接，未打开添加对话框: ${shown(text)}` };
  // "linkhaven://add?…": the parser leaves the host of a scheme it does not know as written.
  const match = /^[^:]+:\/\/([^/?#]*)\/?(\?[^#]*)?(#.*)?$/.exec(text);
  if (!match || match[1].toLowerCase() !== 'add') return unknown;
  let params: URLSearchParams;
  try {
    // "+" stands for a space, as in a form; a bookmarklet writes every character it means.
    params = new URLSearchParams(match[2] ?? '');
  } catch {
    return unknown;
  }
  return checkAddress((params.get('url') ?? '').trim(), params.get('title') ?? '', params.get('note') ?? '');
}

/** What one incoming text means: a "linkhaven:" address, or an address to keep as it is. */
export function readIncoming(argument: string): Incoming {
  const text = argument.trim();
  if (byteLength(text) > 4 * MAX_PARAMETER_BYTES) return tooLong('链接');
  if (schemeOf(text) === 'linkhaven') return readAddAddress(text);
  return checkAddress(text, '', '');
}

/** The drop's or clipboard's data by type, as a DataTransfer offers it. */
export interface TransferredData {
  types: readonly string[];
  getData(type: string): string;
}

function lines(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '');
}

/**
 * The links a drop or a paste carries, in order, each once: "text/x-moz-url" (address and title
 * lines in turn) first, then "text/uri-list" (comment lines skipped), then plain text whose lines
 * are addresses. Texts that are no address to keep come back as refusals.
 */
export function readTransferredLinks(data: TransferredData): Incoming[] {
  const has = (type: string) => data.types.includes(type);
  let candidates: { url: string; title: string }[] = [];
  if (has('text/x-moz-url')) {
    const parts = data.getData('text/x-moz-url').split(/\r?\n/);
    for (let i = 0; i < parts.length; i += 2) {
      const url = parts[i].trim();
      if (url) candidates.push({ url, title: (parts[i + 1] ?? '').trim() });
    }
  }
  if (candidates.length === 0 && has('text/uri-list')) {
    candidates = lines(data.getData('text/uri-list'))
      .filter((line) => !line.startsWith('#'))
      .map((url) => ({ url, title: '' }));
  }
  if (candidates.length === 0 && has('text/plain')) {
    candidates = lines(data.getData('text/plain')).map((url) => ({ url, title: '' }));
  }
  const seen = new Set<string>();
  const result: Incoming[] = [];
  for (const { url, title } of candidates) {
    if (seen.has(url)) continue;
    seen.add(url);
    const incoming = schemeOf(url) === 'linkhaven' ? readIncoming(url) : checkAddress(url, title, '');
    result.push(incoming);
  }
  return result;
}

/** The address and name of a desktop link file ("[Desktop Entry]", "Type=Link", "URL=…"), or null. */
export function readDesktopLink(text: string): { url: string; title: string } | null {
  let inEntry = false;
  let type = '';
  let url = '';
  let title = '';
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (line.startsWith('[')) {
      inEntry = line === '[Desktop Entry]';
      continue;
    }
    if (!inEntry || line.startsWith('#')) continue;
    const equals = line.indexOf('=');
    if (equals < 0) continue;
    const key = line.slice(0, equals).trim();
    const value = line.slice(equals + 1).trim();
    if (key === 'Type') type = value;
    else if (key === 'URL') url = value;
    else if (key === 'Name') title = value;
  }
  return type === 'Link' && url !== '' ? { url, title } : null;
}
