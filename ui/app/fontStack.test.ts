import { afterEach, describe, expect, it, vi } from 'vitest';
import { KEPT_STACK_KEY, RECHECK_DELAY_MS, prunedFontStack, pruneRootFontStack, splitFontFamilies } from './fontStack';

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

describe('pruning the root stack at start', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  // A root whose stylesheet gives ROOT, storage of its own, and a probe that counts its measurements.
  function machine(installed: string[]) {
    const root = document.createElement('div');
    root.style.setProperty('font-family', ROOT);
    const storage = new Map<string, string>();
    const store = {
      getItem: (key: string) => storage.get(key) ?? null,
      setItem: (key: string, value: string) => void storage.set(key, value),
    } as Storage;
    const probed: string[] = [];
    const probe = () => (family: string) => {
      probed.push(family);
      return installed.includes(family);
    };
    // The stylesheet's value, read as the web view gives it, whatever the element's own style says.
    vi.spyOn(window, 'getComputedStyle').mockReturnValue({ fontFamily: ROOT } as CSSStyleDeclaration);
    return { root, store, storage, probed, probe, installed };
  }

  it('probes on the first start, and a later start takes the kept stack at once and checks it afterwards', async () => {
    vi.useFakeTimers();
    const m = machine(['Ubuntu']);
    pruneRootFontStack(m.root, m.store, m.probe);
    expect(splitFontFamilies(m.root.style.fontFamily)).toEqual(['Ubuntu', 'sans-serif']);
    expect(m.probed).toHaveLength(11);
    expect(JSON.parse(m.storage.get(KEPT_STACK_KEY)!)).toEqual({ from: ROOT, to: '"Ubuntu", sans-serif' });

    // The next start: nothing measured before the board is laid out.
    const next = document.createElement('div');
    m.probed.length = 0;
    pruneRootFontStack(next, m.store, m.probe);
    expect(splitFontFamilies(next.style.fontFamily)).toEqual(['Ubuntu', 'sans-serif']);
    expect(m.probed).toHaveLength(0);

    // A font installed in the meantime comes in with the later check, which keeps the new answer.
    m.installed.push('Cantarell');
    await vi.advanceTimersByTimeAsync(RECHECK_DELAY_MS + 100);
    expect(m.probed).toHaveLength(11);
    expect(splitFontFamilies(next.style.fontFamily)).toEqual(['Ubuntu', 'Cantarell', 'sans-serif']);
    expect(JSON.parse(m.storage.get(KEPT_STACK_KEY)!).to).toBe('"Ubuntu", "Cantarell", sans-serif');
  });

  it.each([
    ['kept for another stylesheet', JSON.stringify({ from: 'Other, serif', to: 'serif' })],
    ['not JSON', '{'],
    ['of the wrong shape', JSON.stringify({ from: ROOT, to: 7 })],
  ])('probes anew when the kept stack is %s', (_name, kept) => {
    const m = machine(['Roboto']);
    m.storage.set(KEPT_STACK_KEY, kept);
    pruneRootFontStack(m.root, m.store, m.probe);
    expect(splitFontFamilies(m.root.style.fontFamily)).toEqual(['Roboto', 'sans-serif']);
    expect(m.probed).toHaveLength(11);
  });

  it('puts the whole stack back when every family it names is installed at the check', async () => {
    vi.useFakeTimers();
    const m = machine(splitFontFamilies(ROOT));
    m.storage.set(KEPT_STACK_KEY, JSON.stringify({ from: ROOT, to: 'sans-serif' }));
    pruneRootFontStack(m.root, m.store, m.probe);
    expect(splitFontFamilies(m.root.style.fontFamily)).toEqual(['sans-serif']);
    await vi.advanceTimersByTimeAsync(RECHECK_DELAY_MS + 100);
    expect(splitFontFamilies(m.root.style.fontFamily)).toEqual([]);
    expect(JSON.parse(m.storage.get(KEPT_STACK_KEY)!).to).toBeNull();
  });
});
