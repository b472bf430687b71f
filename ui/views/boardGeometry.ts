// Where the stylesheet puts each card, reduced to what windowing the board needs: the board is a
// run of equal bands (a grid row, a flex line, a magazine block of six, or a masonry line across
// the columns), one after the other along one axis. Only the bands near the viewport are built;
// the space of the others is added to the container's padding (or, in the kanban row, to a spacer
// at each end), so every built card sits exactly where it would sit among all the others and the
// scrollbar spans the whole list.
//
// The numbers mirror ui/styles/layouts.css and card.css (card sizes, gaps, paddings, breakpoints);
// change both together.

export type Axis = 'vertical' | 'horizontal';

export interface BoardMetrics {
  /** Width of the viewport, which the stylesheet's breakpoints read (window.innerWidth). */
  viewportWidth: number;
  /** Border-box width of the board container. */
  boardWidth: number;
}

export interface BoardGeometry {
  axis: Axis;
  /** Cards in one full band. */
  perBand: number;
  /** From the start of one band to the start of the next, along the axis. */
  pitch: number;
  /** Space after a band that belongs to no band (the grid or flex gap). */
  gap: number;
  /** The stylesheet's per-position rules (odd/even, every sixth) repeat every `period` cards. */
  period: number;
  /** The container's own padding before the first and after the last band, along the axis. */
  padStart: number;
  padEnd: number;
  /** Masonry: cards fill this many columns top to bottom, one column after the other. */
  columns?: number;
  /** Length of a band that is not full-sized: given its number of cards and its first index. */
  shortBand?: (cards: number, firstIndex: number) => number | undefined;
}

/** The built part of the board: which cards, and the space that stands in for the others. */
export interface BoardWindow {
  /** List indices of the built cards, in list order. */
  indices: number[];
  /** Masonry only: grid line (from 1, counted within the built bands) and column (from 1) per built card. */
  placement?: Array<{ row: number; column: number }>;
  /** Length taken by the bands before the first built one, measured to that band's start. */
  before: number;
  /** Length taken by the bands after the last built one, measured from that band's end. */
  after: number;
  /** First and last built band. */
  firstBand: number;
  lastBand: number;
}

const NARROW = 768;

/** Height of a magazine block of 1 to 6 cards: the feature alone is 300 px, the block grows by rows. */
const MAGAZINE_BLOCK = [0, 300, 300, 420, 640, 640, 640];

/** auto-fill tracks of at least `min` px with `gap` between them in `width` px: at least one. */
function autoFill(width: number, min: number, gap: number): number {
  return Math.max(1, Math.floor((width + gap) / (min + gap)));
}

function rows(perBand: number, pitch: number, gap: number, pad = 0, period = 1): BoardGeometry {
  return { axis: 'vertical', perBand, pitch, gap, period, padStart: pad, padEnd: pad };
}

export function boardGeometry(layout: string, { viewportWidth: vw, boardWidth: width }: BoardMetrics): BoardGeometry {
  const narrow = vw <= NARROW;
  switch (layout) {
    case 'carousel': {
      // Flex lines of 200 px cards, 20 px apart; one centred column on narrow screens.
      if (narrow) return rows(1, 220, 20, 0, 2);
      const card = vw <= 1200 ? 280 : 320;
      return rows(autoFill(width, card, 20), 220, 20, 0, 2);
    }
    case 'timeline':
      // One card per line; each keeps its 32 px bottom margin inside the column.
      return rows(1, 232, 0);
    case 'hexagon': {
      // Margins -15 px above and below, odd cards 60 px lower: every line is 245 px high as long as
      // it holds an odd card. Narrow screens: plain 150 px cards with 10 px margins all round.
      if (narrow) return rows(Math.max(1, Math.floor(width / 170)), 220, 0, 40, 2);
      const outer = (vw <= 1200 ? 180 : 200) + 10;
      const perLine = Math.max(1, Math.floor(width / outer));
      // A single file alternates 245 px (odd) and 170 px (even) lines: one band holds both.
      if (perLine === 1) return { ...rows(2, 415, 0, 40, 2), shortBand: (cards) => (cards === 1 ? 245 : undefined) };
      // A last line of one even card has no lowered card in it.
      return { ...rows(perLine, 245, 0, 40, 2), shortBand: (cards, first) => (cards === 1 && first % 2 === 1 ? 170 : undefined) };
    }
    case 'masonry': {
      const columns = vw <= 640 ? 1 : vw <= 1024 ? 2 : vw <= 1400 ? 3 : 4;
      return { ...rows(columns, 220, 0, 20), columns };
    }
    case 'grid':
      return rows(autoFill(width - 40, 180, 12), 162, 12, 20);
    case 'cube':
      return rows(autoFill(width - 60, 250, 30), 230, 30, 30);
    case 'magazine':
      // Six cards make three 200 px rows: the feature spans two of them beside two small cards,
      // then three small ones.
      return { ...rows(6, 660, 20, 20, 6), shortBand: (cards) => MAGAZINE_BLOCK[cards] };
    case 'kanban':
      return { axis: 'horizontal', perBand: 1, pitch: 320, gap: 20, period: 1, padStart: 20, padEnd: 20 };
    default:
      // "cards": auto-fill columns of at least 280 px, 24 px apart; one column on narrow screens.
      return rows(narrow ? 1 : autoFill(width, 280, 24), 224, 24);
  }
}

/** Number of bands that `count` cards fill. */
export function bandCount(g: BoardGeometry, count: number): number {
  return count <= 0 ? 0 : Math.ceil(count / g.perBand);
}

/** Masonry: cards per column (the first columns are full, the last may be short or empty). */
function columnLength(g: BoardGeometry, count: number): number {
  return Math.ceil(count / (g.columns ?? 1));
}

/** Length of band `band` itself, without the gap after it. */
export function bandLength(g: BoardGeometry, count: number, band: number): number {
  const full = g.pitch - g.gap;
  if (!g.shortBand || g.columns !== undefined) return full;
  const first = band * g.perBand;
  const cards = Math.max(0, Math.min(g.perBand, count - first));
  return g.shortBand(cards, first) ?? full;
}

/** Length of all bands together, without the container's padding. */
export function contentLength(g: BoardGeometry, count: number): number {
  const bands = bandCount(g, count);
  if (bands === 0) return 0;
  return (bands - 1) * g.pitch + bandLength(g, count, bands - 1);
}

/** The band that holds card `index`. */
export function bandOf(g: BoardGeometry, count: number, index: number): number {
  if (g.columns !== undefined) return index % columnLength(g, count);
  return Math.floor(index / g.perBand);
}

/**
 * The first and last band that a view `length` long shows when it starts `offset` after the
 * container's edge, along the axis (less than the padding while the board begins inside the view).
 * A list shorter than the distance scrolled gets the scroll position pulled back once it is laid
 * out, so then the bands at its end are the ones in view.
 */
export function bandsInView(g: BoardGeometry, count: number, offset: number, length: number): [number, number] {
  const bands = bandCount(g, count);
  if (bands === 0) return [0, -1];
  const start = Math.min(offset - g.padStart, contentLength(g, count) - length);
  const first = Math.min(bands - 1, Math.max(0, Math.floor(start / g.pitch)));
  const last = Math.min(bands - 1, Math.max(first, Math.floor((start + length) / g.pitch)));
  return [first, last];
}

/**
 * The cards to build for bands `first` to `last` (clamped to the list). The first band is moved
 * back until its first card keeps the stylesheet's per-position rules (odd/even, every sixth), since
 * those count the container's children from the first built card.
 */
export function boardWindow(g: BoardGeometry, count: number, first: number, last: number): BoardWindow {
  const bands = bandCount(g, count);
  if (bands === 0) return { indices: [], before: 0, after: 0, firstBand: 0, lastBand: -1 };
  let a = Math.min(Math.max(0, Math.floor(first)), bands - 1);
  const b = Math.min(Math.max(a, Math.floor(last)), bands - 1);
  if (g.columns === undefined) while (a > 0 && (a * g.perBand) % g.period !== 0) a--;

  const before = a * g.pitch;
  const after = contentLength(g, count) - (b * g.pitch + bandLength(g, count, b));
  if (g.columns === undefined) {
    const start = a * g.perBand;
    const end = Math.min(count, (b + 1) * g.perBand);
    return { indices: range(start, end), before, after, firstBand: a, lastBand: b };
  }
  // Masonry: column j holds cards j·h … j·h + h − 1; the built bands are lines a … b of every column.
  const h = columnLength(g, count);
  const indices: number[] = [];
  const placement: Array<{ row: number; column: number }> = [];
  for (let column = 0; column < g.columns; column++) {
    for (let line = a; line <= b; line++) {
      const index = column * h + line;
      if (index >= count) break;
      indices.push(index);
      placement.push({ row: line - a + 1, column: column + 1 });
    }
  }
  return { indices, placement, before, after, firstBand: a, lastBand: b };
}

function range(start: number, end: number): number[] {
  const out = new Array<number>(Math.max(0, end - start));
  for (let i = start; i < end; i++) out[i - start] = i;
  return out;
}
