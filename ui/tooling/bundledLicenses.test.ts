import { describe, expect, it } from 'vitest';
import { licenceFileName, packageOf } from './bundledLicenses.mjs';

describe('the package a bundled module comes from', () => {
  it.each([
    ['/p/ui/node_modules/react/cjs/react.production.js', 'react'],
    ['/p/ui/node_modules/@tanstack/virtual-core/dist/esm/index.js', '@tanstack/virtual-core'],
    // A copy nested under another package is its own package.
    ['/p/ui/node_modules/a/node_modules/@scope/b/index.js', '@scope/b'],
    ['/p/ui/node_modules/a/node_modules/c/index.js', 'c'],
    ['C:\\p\\ui\\node_modules\\scheduler\\index.js', 'scheduler'],
    ['\0rolldown/runtime.js', 'rolldown'],
    ['\0vite/modulepreload-polyfill.js', 'vite'],
    ['\0commonjsHelpers.js', null],
    ['/p/ui/main.tsx', null],
    ['/p/ui/views/node_modules_list.ts', null],
  ])('%s', (id, name) => {
    expect(packageOf(id)).toBe(name);
  });

  it('names each licence file after its package', () => {
    expect(['@dnd-kit/core', 'react-dom'].map(licenceFileName)).toEqual(['dnd-kit-core.txt', 'react-dom.txt']);
  });
});
