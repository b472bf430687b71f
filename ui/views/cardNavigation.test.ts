import { describe, expect, it } from 'vitest';
import { cardMoveForKey, nextCardIndex, type CardBox, type CardMove } from './cardNavigation';

const box = (left: number, top: number, width = 100, height = 100): CardBox => ({ left, top, width, height });

// Row-major grid of three columns, seven cards: the last row holds one card.
const grid = Array.from({ length: 7 }, (_, i) => box((i % 3) * 100, Math.floor(i / 3) * 100));

// A magazine page: a large card over two rows, two small ones beside it, three under it.
const magazine = [
  box(0, 0, 400, 300),
  box(400, 0, 200, 200),
  box(400, 200, 200, 200),
  box(0, 400, 200, 200),
  box(200, 400, 200, 200),
  box(400, 400, 200, 200),
];

// Masonry flows down the columns: four columns of two.
const masonry = Array.from({ length: 8 }, (_, i) => box(Math.floor(i / 2) * 100, (i % 2) * 100));

// Hexagons zigzag: every other card of a row sits 60 px lower.
const hexagon = Array.from({ length: 8 }, (_, i) => box((i % 5) * 200, Math.floor(i / 5) * 300 + (i % 2 === 0 ? 60 : 0), 200, 200));

const kanban = Array.from({ length: 4 }, (_, i) => box(i * 320, 0, 300, 120));
const timeline = Array.from({ length: 3 }, (_, i) => box(60, i * 232, 800, 200));

// Only some cards drawn, as on a board that builds the cards near the view.
const partly = [undefined, undefined, box(0, 200), box(100, 200), box(0, 300), undefined];

describe('arrow keys follow the layout', () => {
  it.each<[string, number, CardMove, number, (CardBox | undefined)[]]>([
    ['grid', 0, 'right', 1, grid],
    ['grid: right at the end of a row goes on to the next row', 2, 'right', 3, grid],
    ['grid: left at the start of a row goes back to the previous row', 3, 'left', 2, grid],
    ['grid: left on the first card stays', 0, 'left', 0, grid],
    ['grid', 1, 'down', 4, grid],
    ['grid: down into a shorter last row takes its nearest card', 5, 'down', 6, grid],
    ['grid', 6, 'up', 3, grid],
    ['grid: down on the last row stays', 6, 'down', 6, grid],
    ['grid: right on the last card stays', 6, 'right', 6, grid],
    ['grid', 4, 'first', 0, grid],
    ['grid', 1, 'last', 6, grid],
    ['magazine: under the large card, the first of the two below it', 0, 'down', 3, magazine],
    ['magazine', 1, 'down', 2, magazine],
    ['magazine', 2, 'down', 5, magazine],
    ['magazine: up from under the large card', 4, 'up', 0, magazine],
    ['magazine', 0, 'right', 1, magazine],
    ['magazine: right from the top small card wraps to the one below it', 1, 'right', 2, magazine],
    ['magazine', 2, 'right', 3, magazine],
    ['magazine', 2, 'left', 1, magazine],
    ['masonry: right goes to the next column', 0, 'right', 2, masonry],
    ['masonry: down stays in the column', 0, 'down', 1, masonry],
    ['masonry: right from the last column wraps to the next row', 6, 'right', 1, masonry],
    ['masonry: right on the last card stays', 7, 'right', 7, masonry],
    ['hexagon: the zigzag is one row', 0, 'right', 1, hexagon],
    ['hexagon', 1, 'left', 0, hexagon],
    ['hexagon: down goes to the next row, not the lower half of the zigzag', 1, 'down', 6, hexagon],
    ['hexagon: right from a row end wraps', 4, 'right', 5, hexagon],
    ['kanban', 1, 'right', 2, kanban],
    ['kanban: a single row has nothing above or below', 1, 'down', 1, kanban],
    ['timeline: down', 0, 'down', 1, timeline],
    ['timeline: right in a single column reads on', 1, 'right', 2, timeline],
    ['partly drawn: moves among the drawn cards', 2, 'down', 4, partly],
    ['partly drawn: first drawn', 3, 'first', 2, partly],
    ['partly drawn: last drawn', 2, 'last', 4, partly],
    ['partly drawn: from a card not drawn, the first drawn', 0, 'right', 2, partly],
    ['nothing drawn', 1, 'down', 1, [undefined, undefined]],
  ])('%s: %i %s → %i', (_name, from, move, expected, boxes) => {
    expect(nextCardIndex(boxes, from, move)).toBe(expected);
  });
});

it.each([
  ['ArrowLeft', 'left'],
  ['ArrowDown', 'down'],
  ['Home', 'first'],
  ['End', 'last'],
  ['Enter', null],
  ['e', null],
])('key %s moves %s', (key, move) => {
  expect(cardMoveForKey(key)).toBe(move);
});
