import { defineConfig, type Plugin } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { bundledLicenses } from './tooling/bundledLicenses.mjs';

// The start's opening of the database is its own entry, run before the rest of the page's script has
// been fetched and compiled: the reads travel while the view layer loads.
function bootFirst(): Plugin {
  return {
    name: 'linkhaven-boot-first',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, context) {
        const boot = Object.values(context.bundle ?? {}).find(
          (output) => output.type === 'chunk' && output.isEntry && output.name === 'boot',
        );
        const page = html.indexOf('<script type="module"');
        if (!boot || page < 0) throw new Error('the bundle has no boot entry or no page script');
        // Module scripts run in the order they stand in: the boot's comes first.
        return `${html.slice(0, page)}<script type="module" crossorigin src="/${boot.fileName}"></script>\n    ${html.slice(page)}`;
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), bundledLicenses(), bootFirst()],
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    rollupOptions: { input: { index: 'index.html', boot: 'app/boot.ts' } },
  },
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['node_modules/**'],
    setupFiles: ['./testSetup.ts'],
    // Tests read the stylesheet's text (`?raw`) to ask what colour a theme gives an element; without
    // this Vitest hands them empty files. No component imports CSS, so no other test sees a change.
    css: { include: [/\/styles\/[^/]+\.css(\?|$)/] },
    // The machines running the suite are shared and often busy: a slow test is not a failed one.
    testTimeout: 30000,
  },
});
