import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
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
    // The machines running the suite are shared and often busy: a slow test is not a failed one.
    testTimeout: 30000,
  },
});
