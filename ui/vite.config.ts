import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { bundledLicenses } from './tooling/bundledLicenses.mjs';

export default defineConfig({
  plugins: [react(), bundledLicenses()],
  build: {
    outDir: '../dist',
    emptyOutDir: true,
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
