// The page's first script, an entry of its own: the database opens while the rest of the page's
// script is fetched, compiled and evaluated.
import { bootEarly } from './databaseStart';

bootEarly();
warmFallbackFonts();

/**
 * The first layout looks up the fonts that draw Chinese text and emoji, which no font named in the
 * stylesheet has: about 10 ms the first time. Done here, it happens while the page's script is still
 * on its way instead of in front of the first frame.
 */
function warmFallbackFonts(): void {
  const probe = document.createElement('span');
  probe.setAttribute('aria-hidden', 'true');
  probe.style.cssText = 'position:absolute;visibility:hidden;pointer-events:none;font:14px sans-serif';
  probe.textContent = '书签 Linkhaven 📚';
  document.documentElement.appendChild(probe);
  void probe.offsetWidth;
  probe.remove();
}
