import type { Plugin } from 'vite';

export function packageOf(moduleId: string): string | null;
export function licenceFileName(name: string): string;
export function bundledLicenses(): Plugin;
