import { describe, expect, it } from 'vitest';
import { LAYOUTS } from './layouts';
import { bandCount, bandLength, bandOf, bandsInView, boardGeometry, boardWindow, contentLength } from './boardGeometry';

// The window is 1200 px wide by default (the board 1152 px inside the page's 24 px padding); the
// page's content is at most 1400 px wide, so a 1600 px window has a 1352 px board.
const AT_1200 = { viewportWidth: 1200, boardWidth: 1152 };
const AT_1600 = { viewportWidth: 1600, boardWidth: 1352 };
const AT_768 = { viewportWidth: 768, boardWidth: 736 };
const AT_1024 = { viewportWidth: 1024, boardWidth: 976 };
const AT_640 = { viewportWidth: 640, boardWidth: 608 };

describe('band geometry per layout and breakpoint', () => {
  it.each([
    // layout, metrics, cards per band, band pitch, padding before the first band
    ['cards', AT_1200, 3, 224, 0],
    ['cards', AT_1600, 4, 224, 0],
    ['cards', AT_768, 1, 224, 0],
    ['carousel', AT_1200, 3, 220, 0], // 280 px cards at 1200 px or less
    ['carousel', AT_1600, 4, 220, 0], // 320 px cards
    ['carousel', AT_768, 1, 220, 0], // one centred column
    ['timeline', AT_1200, 1, 232, 0],
    ['timeline', AT_768, 1, 232, 0],
    ['hexagon', AT_1200, 6, 245, 40], // 180 px cards with 5 px side margins
    ['hexagon', AT_1600, 6, 245, 40], // 200 px cards
    ['hexagon', AT_768, 4, 220, 40], // plain 150 px cards, 10 px margins, no zigzag
    ['masonry', AT_1600, 4, 220, 20],
    ['masonry', AT_1200, 3, 220, 20],
    ['masonry', AT_1024, 2, 220, 20],
    ['masonry', AT_768, 2, 220, 20],
    ['masonry', AT_640, 1, 220, 20],
    ['grid', AT_1200, 5, 162, 20], // no breakpoint of its own: automatic columns at any width
    ['grid', AT_768, 3, 162, 20],
    ['cube', AT_1200, 4, 230, 30],
    ['cube', AT_768, 2, 230, 30],
    ['magazine', AT_1200, 6, 660, 20], // a block of six cards is three 200 px rows
    ['magazine', AT_768, 6, 660, 20],
    ['kanban', AT_1200, 1, 320, 20], // sideways: 300 px cards 20 px apart
  ] as const)('%s at %o: %i per band, pitch %i, padding %i', (layout, metrics, perBand, pitch, pad) => {
    const g = boardGeometry(layout, metrics);
    expect([g.perBand, g.pitch, g.padStart]).toEqual([perBand, pitch, pad]);
    expect(g.axis).toBe(layout === 'kanban' ? 'horizontal' : 'vertical');
  });

  it('a board too narrow for one track still has one card per band', () => {
    for (const { id } of LAYOUTS) expect(boardGeometry(id, { viewportWidth: 800, boardWidth: 10 }).perBand).toBeGreaterThanOrEqual(1);
  });
});

describe('lengths of the list', () => {
  it.each([
    // the last magazine block is shorter when it is not full: the feature alone is 300 px high
    ['magazine', 6, 640],
    ['magazine', 7, 660 + 300],
    ['magazine', 9, 660 + 420],
    ['magazine', 10, 660 + 640],
    ['cards', 7, 224 * 2 + 200], // three rows of three, 24 px apart
    ['timeline', 3, 232 * 3], // each card keeps its bottom margin
    ['masonry', 10, 220 * 4], // three columns of four, three and three lines at 1200 px
    ['kanban', 4, 320 * 3 + 300],
    ['grid', 0, 0],
  ] as const)('%s with %i cards is %i px long', (layout, count, length) => {
    expect(contentLength(boardGeometry(layout, AT_1200), count)).toBe(length);
  });

  it('a honeycomb line holding one even card alone has no lowered card and is 170 px high', () => {
    const g = boardGeometry('hexagon', { viewportWidth: 1300, boardWidth: 1050 }); // five per line
    expect(g.perBand).toBe(5);
    expect(bandLength(g, 6, 1)).toBe(170); // the sixth card is even
    expect(bandLength(g, 11, 2)).toBe(245); // the eleventh is odd: it sits lower
    expect(bandLength(g, 8, 1)).toBe(245);
  });
});

describe('the built window', () => {
  // Whatever is built, the space before it, the built bands and the space after it add up to the
  // whole list: the scrollbar spans the list and nothing jumps when the window moves.
  it.each(LAYOUTS.flatMap(({ id }) => [1, 7, 20000].map((count) => [id, count] as const)))(
    '%s with %i cards: space before + built bands + space after = the whole list',
    (layout, count) => {
      const g = boardGeometry(layout, AT_1200);
      const bands = bandCount(g, count);
      for (const [first, last] of [
        [0, 3],
        [Math.floor(bands / 2), Math.floor(bands / 2) + 4],
        [bands - 3, bands + 10],
      ]) {
        const w = boardWindow(g, count, first, last);
        let built = 0;
        for (let band = w.firstBand; band <= w.lastBand; band++) {
          built += bandLength(g, count, band) + (band < w.lastBand ? g.gap : 0);
        }
        expect(w.before + built + w.after).toBe(contentLength(g, count));
        expect(w.before).toBe(w.firstBand * g.pitch);
        expect(w.indices.length).toBeLessThanOrEqual((w.lastBand - w.firstBand + 1) * g.perBand);
        expect(w.indices.every((i) => i >= 0 && i < count)).toBe(true);
      }
    },
  );

  it.each([
    // layout, metrics, requested first band, built first band, its first card
    ['carousel', AT_1200, 3, 2, 6], // three per line: card 9 would start an odd/even flip
    ['carousel', AT_1600, 3, 3, 12],
    ['hexagon', { viewportWidth: 1300, boardWidth: 1050 }, 1, 0, 0], // five per line
    ['hexagon', AT_1200, 1, 1, 6],
    ['magazine', AT_1200, 5, 5, 30], // blocks of six always start a "6n+1" feature
    ['cards', AT_1200, 5, 5, 15],
  ] as const)('%s: first band %i is built from band %i (card %i), keeping the position rules', (layout, metrics, asked, band, index) => {
    const w = boardWindow(boardGeometry(layout, metrics), 1000, asked, asked + 2);
    expect([w.firstBand, w.indices[0]]).toEqual([band, index]);
  });

  it('masonry builds the same lines of every column and places each card in its line and column', () => {
    const g = boardGeometry('masonry', AT_1600); // four columns
    // Ten cards: columns of three, three, three and one.
    const w = boardWindow(g, 10, 1, 2);
    expect(w.indices).toEqual([1, 2, 4, 5, 7, 8]);
    expect(w.placement).toEqual([
      { row: 1, column: 1 },
      { row: 2, column: 1 },
      { row: 1, column: 2 },
      { row: 2, column: 2 },
      { row: 1, column: 3 },
      { row: 2, column: 3 },
    ]);
    expect([w.before, w.after]).toEqual([220, 0]);
    // Eight cards in four columns put cards 1 and 2 in the first column.
    const all = boardWindow(g, 8, 0, 10);
    expect(all.placement!.slice(0, 3)).toEqual([
      { row: 1, column: 1 },
      { row: 2, column: 1 },
      { row: 1, column: 2 },
    ]);
    expect(bandOf(g, 10, 9)).toBe(0);
    expect(bandOf(g, 10, 5)).toBe(2);
  });

  it('an empty list builds nothing; a window past the end is clamped to the last band', () => {
    const g = boardGeometry('cards', AT_1200);
    expect(boardWindow(g, 0, 0, 5).indices).toEqual([]);
    const w = boardWindow(g, 10, 50, 60);
    expect([w.firstBand, w.lastBand, w.indices, w.after]).toEqual([3, 3, [9], 0]);
    expect(bandOf(g, 10, 9)).toBe(3);
  });
});

describe('the bands in view', () => {
  it.each([
    // layout, cards, view start after the container's edge, view length, first and last band in view
    ['cards', 46, -250, 800, 0, 2], // the board starts 250 px down: rows 0 to 2 (224 px apart) show
    ['cards', 46, 0, 800, 0, 3],
    ['cards', 46, 500, 400, 2, 4], // a row showing by one pixel counts
    ['cards', 46, 1e6, 800, 12, 15], // scrolled far past a short list: its end shows once laid out
    ['cards', 4, 1e6, 800, 0, 1], // a list shorter than the view shows whole
    ['grid', 40, -100, 400, 0, 1], // 120 px down (its padding too), 280 px of 162 px rows show
    ['masonry', 30, 0, 500, 0, 2], // lines across the three columns
    ['kanban', 10, 0, 1152, 0, 3], // sideways: 320 px columns after 20 px padding
    ['kanban', 10, 1e5, 1152, 6, 9], // the last 1152 px of 3180
    ['cards', 0, 0, 800, 0, -1],
  ] as const)('%s, %i cards, view at %i for %i px: bands %i to %i', (layout, count, offset, length, first, last) => {
    expect(bandsInView(boardGeometry(layout, AT_1200), count, offset, length)).toEqual([first, last]);
  });
});
