// Imported first by the entry: the database opens while the rest of the page's modules evaluate and
// React builds the shell; the root's font stack is pruned and the stored theme put on the page before
// anything is laid out.
import { bootEarly } from './databaseStart';
import { applyStartTheme } from '../personalization/themes';
import { pruneRootFontStack } from './fontStack';

bootEarly();
pruneRootFontStack();
try {
  applyStartTheme(localStorage);
} catch (error) {
  // The view layer applies the theme in any case; only its first frame is then the light one.
  console.warn('无法提前应用主题:', error);
}
