// Build-time settings, in one place. Both come from the build's environment:
// VITE_WENDRO_SERVICE_URL is the service base URL (the desktop edition has it built in; empty
// means the page's own origin, which is how the web edition is served) and
// VITE_WENDRO_PUBLIC_URL is the service's public web address used in links people share.

const env = import.meta.env as Record<string, string | undefined>;

function clean(value: string | undefined): string {
  return (value ?? '').trim().replace(/\/+$/, '');
}

/** The service base URL without a path; empty means the page's own origin. */
export const SERVICE_BASE_URL: string = clean(env.VITE_WENDRO_SERVICE_URL);

/** The base for links people share; falls back to the service base, then the page's origin. */
export function publicWebUrl(): string {
  const configured = clean(env.VITE_WENDRO_PUBLIC_URL);
  if (configured) return configured;
  if (SERVICE_BASE_URL) return SERVICE_BASE_URL;
  return typeof location !== 'undefined' ? location.origin : '';
}
