// The bookmark file that browsers import and export: a loose HTML dialect of nested <DL> lists,
// <DT><H3> folders, <DT><A> links and <DD> notes. Reading goes through a real HTML parser, which
// already knows how browsers leave <DT>, <DD> and <p> unclosed; the rules below only walk its tree.
import { bookmarkTags, splitTags as splitTagText, uniqueTags } from './tags';
import type { WholeBookmark } from './types';

export const DEFAULT_CATEGORY = '默认';
export const TAGS_PREFIX = '标签: ';
const DOCTYPE = 'netscape-bookmark-file-1';
const ALLOWED_SCHEMES = new Set(['http', 'https', 'ftp', 'file']);
// Where the program itself wrote the board order, so that its own files come back in that order
// even though one folder per category regroups them. Browsers ignore the attribute.
const POSITION_ATTRIBUTE = 'position';

/** One link as the file holds it. Dates are whole seconds since 1970, or null when absent or unusable. */
export interface FileLink {
  url: string;
  title: string;
  category: string;
  note: string;
  /** The link's TAGS, cleaned, without repeats. */
  tags: string[];
  addDate: number | null;
  lastModified: number | null;
  position: number | null;
}

export class NotABookmarkFile extends Error {
  constructor() {
    super('这不是浏览器书签文件');
    this.name = 'NotABookmarkFile';
  }
}

/**
 * Seconds since 1970 from an ADD_DATE or LAST_MODIFIED value. Browsers write seconds; some write
 * milliseconds or microseconds, told apart by size (seconds stay below 1e11 until the year 5138).
 */
export function epochSeconds(value: string | null): number | null {
  if (value === null || value.trim() === '') return null;
  let n = Number(value.trim());
  if (!Number.isFinite(n) || n <= 0) return null;
  if (n >= 1e14) n /= 1e6;
  else if (n >= 1e11) n /= 1e3;
  // Still too large after scaling: no date a person saved, and none the stored form can hold.
  if (n >= 1e11) return null;
  return Math.floor(n);
}

const two = (n: number) => (n < 10 ? `0${n}` : `${n}`);

/**
 * "YYYY-MM-DD HH:MM:SS" in UTC, the form SQLite's CURRENT_TIMESTAMP writes. Worked out by hand
 * (days to civil date) because an import formats two of these per link.
 */
export function sqliteTimestamp(seconds: number): string {
  const days = Math.floor(seconds / 86400);
  const rest = seconds - days * 86400;
  const z = days + 719468;
  const era = Math.floor(z / 146097);
  const dayOfEra = z - era * 146097;
  const yearOfEra = Math.floor((dayOfEra - Math.floor(dayOfEra / 1460) + Math.floor(dayOfEra / 36524) - Math.floor(dayOfEra / 146096)) / 365);
  const dayOfYear = dayOfEra - (365 * yearOfEra + Math.floor(yearOfEra / 4) - Math.floor(yearOfEra / 100));
  const mp = Math.floor((5 * dayOfYear + 2) / 153);
  const day = dayOfYear - Math.floor((153 * mp + 2) / 5) + 1;
  const month = mp < 10 ? mp + 3 : mp - 9;
  const year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  const hours = Math.floor(rest / 3600);
  const minutes = Math.floor((rest % 3600) / 60);
  return `${String(year).padStart(4, '0')}-${two(month)}-${two(day)} ${two(hours)}:${two(minutes)}:${two(rest % 60)}`;
}

/** Seconds since 1970 from a stored timestamp; null when it does not parse. */
export function secondsOfTimestamp(text: string | null | undefined): number | null {
  if (!text) return null;
  const ms = Date.parse(`${text.trim().replace(' ', 'T')}Z`);
  return Number.isNaN(ms) ? null : Math.floor(ms / 1000);
}

/**
 * The tags a note's last line names, in the form earlier imports wrote them; null when it names none.
 * Such lines are moved out of notes into tags once, when a file first gets its tag tables.
 */
export function noteTags(note: string): { note: string; tags: string[] } | null {
  const cut = note.lastIndexOf('\n');
  const line = note.slice(cut + 1);
  if (!line.startsWith(TAGS_PREFIX)) return null;
  const tags = splitTags(line.slice(TAGS_PREFIX.length));
  // Only a line that reads back exactly the same is taken apart; anything else stays in the note.
  if (tags.length === 0 || tagsLine(tags) !== line) return null;
  return { note: cut < 0 ? '' : note.slice(0, cut), tags };
}

function splitTags(text: string): string[] {
  return text
    .split(',')
    .map((tag) => tag.trim())
    .filter((tag) => tag !== '');
}

const tagsLine = (tags: string[]) => TAGS_PREFIX + tags.join(', ');

export function isBookmarkDocument(doc: Document): boolean {
  if (doc.doctype) return doc.doctype.name.toLowerCase() === DOCTYPE;
  // Some tools leave the doctype out; their lists still have the shape.
  return doc.querySelector('dl dt > a[href], dl dt > h3') !== null;
}

/** Text of an element as a person reads it: line breaks kept, nested folder lists left out. */
function readableText(node: Node): string {
  let text = '';
  for (const child of Array.from(node.childNodes)) {
    if (child.nodeType === Node.TEXT_NODE) text += (child as Text).data;
    else if (child instanceof Element) {
      if (child.tagName === 'BR') text += '\n';
      else if (child.tagName !== 'DL') text += readableText(child);
    }
  }
  return text;
}

/**
 * The folder name a list belongs to. Depending on how the parser closed things, the list sits
 * right after the folder's <H3> inside the same <DT>, or inside a <DD> (a folder with a
 * description) that follows that <DT>.
 */
export function headingOf(list: Element): string | null {
  let node: Element = list;
  for (;;) {
    let previous = node.previousElementSibling;
    while (previous && previous.tagName === 'P') previous = previous.previousElementSibling;
    if (previous) {
      if (previous.tagName === 'H3') return previous.textContent?.trim() || null;
      if (previous.tagName === 'DT') {
        const heading = previous.querySelector(':scope > h3');
        return heading?.textContent?.trim() || null;
      }
      return null;
    }
    const parent = node.parentElement;
    if (!parent || (parent.tagName !== 'DD' && parent.tagName !== 'DT')) return null;
    node = parent;
  }
}

function readLink(anchor: Element, category: string): FileLink {
  const entry = anchor.closest('dt');
  const next = entry?.nextElementSibling;
  const note = next && next.tagName === 'DD' ? readableText(next).trim() : '';
  const tags = splitTagText(anchor.getAttribute('tags') ?? '');
  const position = Number(anchor.getAttribute(POSITION_ATTRIBUTE) ?? 'NaN');
  return {
    url: (anchor.getAttribute('href') ?? '').trim(),
    title: (anchor.textContent ?? '').trim(),
    category,
    note,
    tags,
    addDate: epochSeconds(anchor.getAttribute('add_date')),
    lastModified: epochSeconds(anchor.getAttribute('last_modified')),
    position: Number.isInteger(position) ? position : null,
  };
}

/**
 * Collects the links under `parent` in document order. One pass over the tree carries the folder
 * name down, so a file of tens of thousands of links is walked once instead of searched once per
 * link. Only links inside a list count, as with any browser's reader.
 */
function collectLinks(parent: Element, category: string, inList: boolean, links: FileLink[]): void {
  for (let child = parent.firstElementChild; child; child = child.nextElementSibling) {
    if (child.tagName === 'A') {
      if (inList) links.push(readLink(child, category));
    } else if (child.tagName === 'DL') {
      // The nearest enclosing folder with a name; lists without one keep the outer name.
      collectLinks(child, headingOf(child) ?? category, true, links);
    } else if (child.firstElementChild) {
      collectLinks(child, category, inList, links);
    }
  }
}

/** Reads every link of a parsed bookmark file in document order. */
export function readBookmarkDocument(doc: Document): FileLink[] {
  if (!isBookmarkDocument(doc)) throw new NotABookmarkFile();
  return inFileOrder(documentLinks(doc, []));
}

/** Appends the links of a parsed document (or of one slice of a file) to `links`, in document order. */
export function documentLinks(doc: Document, links: FileLink[]): FileLink[] {
  collectLinks(doc.documentElement, DEFAULT_CATEGORY, false, links);
  return links;
}

/** A file the program wrote itself carries each link's board position on every link: that order wins. */
export function inFileOrder(links: FileLink[]): FileLink[] {
  if (links.length > 0 && links.every((link) => link.position !== null)) {
    links.sort((a, b) => (a.position as number) - (b.position as number));
  }
  return links;
}

export function parseBookmarkFile(text: string): FileLink[] {
  return readBookmarkDocument(new DOMParser().parseFromString(text, 'text/html'));
}

/** http, https, ftp and file addresses are kept; scripts, browser-internal places and data are not. */
export function isImportableAddress(url: string): boolean {
  const colon = url.indexOf(':');
  if (colon <= 0 || colon === url.length - 1) return false;
  return ALLOWED_SCHEMES.has(url.slice(0, colon).toLowerCase());
}

export interface ImportRow {
  title: string;
  url: string;
  category: string;
  description: string;
  sort_order: number;
  created_at: string;
  updated_at: string;
  tags?: string[];
  /** The board position a file the program wrote gave the link. */
  position?: number;
}

export interface ImportPlan {
  rows: ImportRow[];
  duplicates: number;
  invalid: number;
  /** Categories of the stored rows, in order of first appearance. */
  categories: string[];
}

/**
 * Decides which links become bookmarks, a group of links at a time as a file is read. Addresses
 * already stored and repeats inside the file are duplicates (the first one wins); unusable addresses
 * are invalid. New rows follow every existing one (`firstSortOrder` is one past the largest stored
 * key) in the order the links come.
 */
export class ImportPlanner {
  duplicates = 0;
  invalid = 0;
  stored = 0;
  /** Whether every link so far carried its board position (a file the program wrote itself). */
  positioned = true;
  private readonly seen = new Set<string>();
  private readonly categorySet = new Set<string>();
  private readonly nowSeconds: number;

  constructor(
    private readonly storedUrls: ReadonlySet<string>,
    private readonly firstSortOrder: number,
    now: Date,
  ) {
    this.nowSeconds = Math.floor(now.getTime() / 1000);
  }

  /** Categories of the new rows, in order of first appearance. */
  get categories(): string[] {
    return [...this.categorySet];
  }

  add(links: readonly FileLink[]): ImportRow[] {
    const rows: ImportRow[] = [];
    for (const link of links) {
      if (link.position === null) this.positioned = false;
      if (!isImportableAddress(link.url)) {
        this.invalid++;
        continue;
      }
      if (this.storedUrls.has(link.url) || this.seen.has(link.url)) {
        this.duplicates++;
        continue;
      }
      this.seen.add(link.url);
      this.categorySet.add(link.category);
      const created = link.addDate ?? this.nowSeconds;
      const createdAt = sqliteTimestamp(created);
      rows.push({
        title: link.title || link.url,
        url: link.url,
        category: link.category,
        description: link.note,
        tags: link.tags,
        sort_order: this.firstSortOrder + this.stored++,
        created_at: createdAt,
        updated_at: link.lastModified === null || link.lastModified === created ? createdAt : sqliteTimestamp(link.lastModified),
        position: link.position ?? undefined,
      });
    }
    return rows;
  }
}

/** The whole plan at once, for links already in their final order. */
export function planImport(links: FileLink[], stored: ReadonlySet<string>, firstSortOrder: number, now: Date): ImportPlan {
  const planner = new ImportPlanner(stored, firstSortOrder, now);
  const rows = planner.add(links);
  return { rows, duplicates: planner.duplicates, invalid: planner.invalid, categories: planner.categories };
}

export function importSummary(plan: { stored: number; duplicates: number; invalid: number }): string {
  return `导入 ${plan.stored} 个书签，跳过 ${plan.duplicates} 个重复，${plan.invalid} 个无效`;
}

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

/** "linkhaven-bookmarks-YYYY-MM-DD.html" with the local date. */
export function exportFileName(now: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `linkhaven-bookmarks-${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}.html`;
}

/**
 * The whole list as a bookmark file: one folder per category in order of first appearance, each
 * holding its bookmarks in list order, each with its tags as TAGS.
 */
export function writeBookmarkFile(bookmarks: WholeBookmark[], now: Date): string {
  const nowSeconds = Math.floor(now.getTime() / 1000);
  const folders = new Map<string, string[]>();
  bookmarks.forEach((bookmark, position) => {
    const category = bookmark.category || DEFAULT_CATEGORY;
    const added = secondsOfTimestamp(bookmark.created_at) ?? nowSeconds;
    const modified = secondsOfTimestamp(bookmark.updated_at) ?? added;
    let note = bookmark.description ?? '';
    // A note still ending in the old tags line (a file that could not take the tag tables) gives
    // its tags back to TAGS as it always did.
    const split = noteTags(note);
    if (split) note = split.note;
    const names = uniqueTags([...bookmarkTags(bookmark), ...(split?.tags ?? [])]);
    const tags = names.length > 0 ? ` TAGS="${escapeHtml(names.join(','))}"` : '';
    const lines = [
      `        <DT><A HREF="${escapeHtml(bookmark.url)}" ADD_DATE="${added}" LAST_MODIFIED="${modified}"${tags} POSITION="${position}">${escapeHtml(bookmark.title)}</A>`,
    ];
    if (note.trim() !== '') lines.push(`        <DD>${escapeHtml(note)}`);
    const folder = folders.get(category) ?? [];
    folder.push(...lines);
    folders.set(category, folder);
  });

  const out = [
    '<!DOCTYPE NETSCAPE-Bookmark-file-1>',
    '<!-- This is an automatically generated file.',
    '     It will be read and overwritten.',
    '     DO NOT EDIT! -->',
    '<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">',
    '<TITLE>Bookmarks</TITLE>',
    '<H1>Bookmarks</H1>',
    '<DL><p>',
  ];
  for (const [category, lines] of folders) {
    out.push(`    <DT><H3 ADD_DATE="${nowSeconds}" LAST_MODIFIED="${nowSeconds}">${escapeHtml(category)}</H3>`);
    out.push('    <DL><p>', ...lines, '    </DL><p>');
  }
  out.push('</DL><p>', '');
  return out.join('\n');
}
