/// <reference types="vite/client" />
// For tests: the app's stylesheet as the page gets it, so a test can ask what colour an element
// takes under a theme. jsdom applies matching rules in source order and ignores specificity, so a
// test with it shows that an element carries a class that some rule colours, not which rule wins
// in the real engine (the end-to-end tests see that).

const partials = import.meta.glob<string>('./*.css', { query: '?raw', import: 'default', eager: true });

/** Adds the whole stylesheet, its imports inlined in order, to `doc`; returns what removes it. */
export function installStylesheet(doc: Document = document): () => void {
  const inline = (name: string): string => {
    const text = partials[`./${name}`];
    if (text === undefined) throw new Error(`no stylesheet ${name}`);
    return text.replace(/@import '\.\/([^']+)';/g, (_, imported: string) => inline(imported));
  };
  const style = doc.createElement('style');
  style.textContent = inline('index.css');
  doc.head.appendChild(style);
  return () => style.remove();
}
