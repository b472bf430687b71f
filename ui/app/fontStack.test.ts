import { describe, expect, it } from 'vitest';
import { prunedFontStack, splitFontFamilies } from './fontStack';

// The root's stack as the web view reports it.
const ROOT =
  'Inter, -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, Oxygen, Ubuntu, Cantarell, "Fira Sans", "Droid Sans", "Helvetica Neue", sans-serif';

describe('font stack', () => {
  it.each([
    [ROOT, ['Inter', '-apple-system', 'BlinkMacSystemFont', 'Segoe UI', 'Roboto', 'Oxygen', 'Ubuntu', 'Cantarell', 'Fira Sans', 'Droid Sans', 'Helvetica Neue', 'sans-serif']],
    [`'Noto Sans CJK SC' , serif`, ['Noto Sans CJK SC', 'serif']],
    ['"A, B", "C \\"q\\""', ['A, B', 'C "q"']],
    ['  Times   New  Roman ,monospace', ['Times New Roman', 'monospace']],
    ['', []],
  ])('splits %j into its families', (value, families) => {
    expect(splitFontFamilies(value)).toEqual(families);
  });

  it.each([
    ['keeps what is there, in order, and every keyword', ['Segoe UI', 'Ubuntu'], '"Segoe UI", "Ubuntu", sans-serif'],
    ['drops every named family on a machine with none', [], 'sans-serif'],
    ['changes nothing when all are there', splitFontFamilies(ROOT), null],
  ])('%s', (_name, present, expected) => {
    expect(prunedFontStack(ROOT, (family) => present.includes(family))).toBe(expected);
  });

  it('leaves a stack of only missing names as written, and quotes names that need it', () => {
    expect(prunedFontStack('Nowhere, Gone', () => false)).toBeNull();
    const stack = prunedFontStack('"Say \\"hi\\"", Gone, serif', (family) => family !== 'Gone');
    expect(stack).toBe('"Say \\"hi\\"", serif');
    expect(splitFontFamilies(stack!)).toEqual(['Say "hi"', 'serif']);
  });
});
