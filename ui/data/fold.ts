/** Folds width and case, so "ＡＢＣ", "abc" and "ABC" compare equal; CJK text is left as it is. */
export function foldText(text: string): string {
  return text.normalize('NFKC').toLowerCase();
}
