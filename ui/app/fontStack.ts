// The root's font stack names a family for every desktop, and most of them are missing on any one
// machine. The web view looks every missing family up again for each new font size and weight it
// meets (about 1.5 ms each here), so the first layout of a card, with its five sizes and weights,
// cost some 100 ms, and every layout or dialog shown for the first time paid the same. At start the
// families this machine lacks are dropped from the root's stack: the browser skipped them anyway, so
// what is drawn does not change, and each new size then costs one lookup instead of a dozen.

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

/** Drops the root stack's missing families; does nothing where text cannot be measured. */
export function pruneRootFontStack(root: HTMLElement = document.documentElement): void {
  const installed = canvasFontProbe();
  if (!installed) return;
  const pruned = prunedFontStack(getComputedStyle(root).fontFamily, installed);
  if (pruned) root.style.fontFamily = pruned;
}
