// Imported by the entry before the view layer: the root's font stack is pruned and the stored theme
// put on the page before anything is laid out. Not in the boot's own script, which may run before the
// stylesheet has been applied.
import { applyStartTheme } from '../personalization/themes';
import { pruneRootFontStack } from './fontStack';

pruneRootFontStack();
try {
  applyStartTheme(localStorage);
} catch (error) {
  // The view layer applies the theme in any case; only its first frame is then the light one.
  console.warn('无法提前应用主题:', error);
}
