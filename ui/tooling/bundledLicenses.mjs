// Every npm package whose code the page's bundle holds must ship its licence text with the program.
// At build time this plugin reads the bundler's own list of the modules it rendered into the bundle
// and, when LINKHAVEN_BUNDLE_REPORT_DIR names a folder, writes there `modules.txt` (those modules)
// and `licenses/<package>.txt` (each package's licence text), which the Debian package installs.
// A bundled package without a licence file fails the build.
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';

const LICENCE_FILE = /^(licen[cs]e|copying)(\.(md|txt))?$/i;

/**
 * The npm package a bundled module's code comes from, or null for the page's own code. Modules the
 * bundler makes itself ("\0rolldown/runtime.js", "\0vite/modulepreload-polyfill.js") come from the
 * package that names them.
 * @param {string} moduleId
 * @returns {string | null}
 */
export function packageOf(moduleId) {
  const id = moduleId.replaceAll('\\', '/');
  let rest;
  if (id.startsWith('\0')) {
    rest = id.slice(1);
    if (!rest.includes('/')) return null;
  } else {
    const at = id.lastIndexOf('/node_modules/');
    if (at < 0) return null;
    rest = id.slice(at + '/node_modules/'.length);
  }
  const [first, second] = rest.split('/');
  if (first.startsWith('@')) return second ? `${first}/${second}` : null;
  return first || null;
}

/** "@dnd-kit/core" → "dnd-kit-core": the name of the package's licence file in the report. */
export function licenceFileName(name) {
  return `${name.replace(/^@/, '').replaceAll('/', '-')}.txt`;
}

function packageDir(moduleId, name, root) {
  if (moduleId.startsWith('\0')) return path.join(root, 'node_modules', name);
  const id = moduleId.replaceAll('\\', '/');
  const at = id.lastIndexOf('/node_modules/');
  return id.slice(0, at + '/node_modules/'.length) + name;
}

/** @returns {import('vite').Plugin} */
export function bundledLicenses() {
  let root = process.cwd();
  return {
    name: 'linkhaven-bundled-licenses',
    apply: 'build',
    configResolved(config) {
      root = config.root;
    },
    generateBundle(_options, bundle) {
      const reportDir = process.env.LINKHAVEN_BUNDLE_REPORT_DIR;
      if (!reportDir) return;
      const packages = new Map();
      const modules = [];
      for (const chunk of Object.values(bundle)) {
        if (chunk.type !== 'chunk') continue;
        for (const [id, info] of Object.entries(chunk.modules)) {
          if (info.renderedLength === 0) continue;
          const name = packageOf(id);
          if (!name) continue;
          modules.push(id.startsWith('\0') ? `virtual:${id.slice(1)}` : path.relative(root, id));
          if (!packages.has(name)) packages.set(name, packageDir(id, name, root));
        }
      }
      const licences = path.join(reportDir, 'licenses');
      rmSync(reportDir, { recursive: true, force: true });
      mkdirSync(licences, { recursive: true });
      for (const [name, dir] of [...packages].sort(([a], [b]) => a.localeCompare(b))) {
        const file = existsSync(dir) ? readdirSync(dir).find((entry) => LICENCE_FILE.test(entry)) : undefined;
        if (!file) this.error(`the bundle holds code of ${name}, but ${dir} has no licence file to ship with it`);
        const meta = JSON.parse(readFileSync(path.join(dir, 'package.json'), 'utf8'));
        const header = `${name} ${meta.version ?? ''} (${meta.license ?? 'see below'})\n\n`;
        writeFileSync(path.join(licences, licenceFileName(name)), header + readFileSync(path.join(dir, file), 'utf8'));
      }
      writeFileSync(path.join(reportDir, 'modules.txt'), [...new Set(modules)].sort().join('\n') + '\n');
    },
  };
}
