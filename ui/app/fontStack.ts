// The root's font stack names a family for every desktop, and most of them are missing on any one
// machine. The web view looks every missing family up again for each new font size and weight it
// meets (about 1.5 ms each here), so the first layout of a card, with its five sizes and weights,
// cost some 100 ms, and every layout or dialog shown for the first time paid the same. At start, before
// the first layout, the families this machine lacks are dropped from the root's stack: the browser
// skipped them anyway, so what is drawn does not change, and each new size then costs one lookup
// instead of a dozen. Probing the families costs some 25 ms of its own, so the answer is kept, and
// a later start takes it at once and checks it again, a family per task, once the board is up.

/** Family names that are keywords rather than fonts; they are always kept. */
const GENERIC = new Set([
  'serif',
  'sans-serif',
  'monospace',
  'cursive',
  'fantasy',
  'system-ui',
  'ui-serif',
  'ui-sans-serif',
  'ui-monospace',
  'ui-rounded',
  'emoji',
  'math',
  'fangsong',
]);

const isGeneric = (family: string) => GENERIC.has(family.toLowerCase()) || family.startsWith('-webkit-');

/** The families of a computed `font-family` value, unquoted, in order. */
export function splitFontFamilies(value: string): string[] {
  const families: string[] = [];
  let current = '';
  let quote: string | null = null;
  let quoted = false;
  let escaped = false;
  const flush = () => {
    const name = quoted ? current : current.trim().replace(/\s+/g, ' ');
    if (name !== '') families.push(name);
    current = '';
    quoted = false;
  };
  for (const ch of value) {
    if (escaped) {
      current += ch;
      escaped = false;
    } else if (quote && ch === '\\') {
      escaped = true;
    } else if (quote) {
      if (ch === quote) quote = null;
      else current += ch;
    } else if (ch === '"' || ch === "'") {
      quote = ch;
      quoted = true;
      current = '';
    } else if (ch === ',') {
      flush();
    } else if (!quoted) {
      current += ch;
    }
  }
  flush();
  return families;
}

/** A family as a `font-family` entry: named families are quoted, keywords stay bare. */
const entry = (family: string) => (isGeneric(family) ? family : `"${family.replace(/["\\]/g, '\\$&')}"`);

/**
 * The stack without the families `installed` says are missing, or null when nothing would change (or
 * everything would go: a stack of only missing names is left as written).
 */
export function prunedFontStack(value: string, installed: (family: string) => boolean): string | null {
  const families = splitFontFamilies(value);
  const kept = families.filter((family) => isGeneric(family) || installed(family));
  if (kept.length === families.length || kept.length === 0) return null;
  return kept.map(entry).join(', ');
}

// A family is there when text set in it, with a monospace fallback behind it, measures differently
// from the fallback alone; the stack names no monospace family, and this text's letters differ in
// width in every proportional one.
const PROBE_TEXT = 'mmmmmmmmmmlli WQ@#';
const PROBE_BASE = 'monospace';

function canvasFontProbe(): ((family: string) => boolean) | null {
  let ctx: CanvasRenderingContext2D | null;
  try {
    ctx = document.createElement('canvas').getContext('2d');
  } catch {
    return null;
  }
  if (!ctx) return null;
  const width = (font: string) => {
    ctx.font = font;
    return ctx.measureText(PROBE_TEXT).width;
  };
  const baseWidth = width(`40px ${PROBE_BASE}`);
  return (family) => width(`40px ${entry(family)}, ${PROBE_BASE}`) !== baseWidth;
}

/** How the stack is probed: whether a family is installed, or null where text cannot be measured. */
export type FontProbe = () => ((family: string) => boolean) | null;

/** The stack the stylesheet gives and what it was pruned to (null: nothing to drop), as kept. */
interface KeptStack {
  from: string;
  to: string | null;
}

export const KEPT_STACK_KEY = 'fontStackPruned';
/** Long enough after the start that the check never competes with the first screen. */
export const RECHECK_DELAY_MS = 3000;

function readKept(storage: Storage | null, from: string): KeptStack | null {
  try {
    const value: unknown = JSON.parse(storage?.getItem(KEPT_STACK_KEY) ?? 'null');
    if (typeof value !== 'object' || value === null) return null;
    const { from: keptFrom, to } = value as Record<string, unknown>;
    // Kept for another stylesheet (the program was updated): probed anew.
    if (keptFrom !== from || (to !== null && typeof to !== 'string')) return null;
    return { from, to };
  } catch {
    return null;
  }
}

function keep(storage: Storage | null, stack: KeptStack): void {
  try {
    storage?.setItem(KEPT_STACK_KEY, JSON.stringify(stack));
  } catch {
    // Without storage every start probes, as it always did.
  }
}

const applyStack = (root: HTMLElement, to: string | null) => {
  root.style.fontFamily = to ?? '';
};

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** The kept answer checked against the fonts installed now, a family per task; applied and kept when it changed. */
async function recheck(root: HTMLElement, kept: KeptStack, storage: Storage | null, probe: FontProbe): Promise<void> {
  const installed = probe();
  if (!installed) return;
  const present = new Map<string, boolean>();
  for (const family of splitFontFamilies(kept.from)) {
    if (isGeneric(family) || present.has(family)) continue;
    await nextTask();
    present.set(family, installed(family));
  }
  const to = prunedFontStack(kept.from, (family) => present.get(family) ?? true);
  if (to === kept.to) return;
  applyStack(root, to);
  keep(storage, { from: kept.from, to });
}

function localStorageOrNull(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/**
 * Drops the root stack's missing families before the first layout; does nothing where text cannot be
 * measured. A stack kept from an earlier start is applied without probing, then checked again
 * `RECHECK_DELAY_MS` later: a font installed since then comes in at that point.
 */
export function pruneRootFontStack(
  root: HTMLElement = document.documentElement,
  storage: Storage | null = localStorageOrNull(),
  probe: FontProbe = canvasFontProbe,
): void {
  const from = getComputedStyle(root).fontFamily;
  const kept = readKept(storage, from);
  if (kept) {
    applyStack(root, kept.to);
    setTimeout(() => void recheck(root, kept, storage, probe), RECHECK_DELAY_MS);
    return;
  }
  const installed = probe();
  if (!installed) return;
  const to = prunedFontStack(from, installed);
  applyStack(root, to);
  keep(storage, { from, to });
}
