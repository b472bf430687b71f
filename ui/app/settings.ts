/// <reference types="vite/client" />
// Build-time settings. Set VITE_PROJECT_PAGE_URL in the environment of `npm run build` (or of the
// CMake build, which runs it) to point the header's project-page button elsewhere.
export const PROJECT_PAGE_URL: string =
  import.meta.env.VITE_PROJECT_PAGE_URL || 'https://github.com/linkhaven/linkhaven';
