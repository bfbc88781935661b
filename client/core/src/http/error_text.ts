import { errorEntry, getLang, translate, type Lang } from '../i18n';
import { isApiError } from './api_error';

/** The fetch itself failed (no answer at all): the platform raises a type error. */
export function isNetworkFailure(e: unknown): boolean {
  return e instanceof TypeError;
}

function badRequestPaths(details: unknown): string[] | null {
  if (!Array.isArray(details) || details.length === 0) return null;
  const paths: string[] = [];
  for (const entry of details) {
    const path = entry && typeof entry === 'object' ? (entry as { path?: unknown }).path : null;
    const text = Array.isArray(path) ? path.join('.') : typeof path === 'string' ? path : '';
    if (text && !paths.includes(text)) paths.push(text);
  }
  return paths;
}

/** The text a view shows for any failure of a service call. */
export function errorText(error: unknown, lang: Lang = getLang()): string {
  if (isApiError(error)) {
    if (/^http_50[234]$/.test(error.code)) return translate(lang, 'err.updating');
    if (error.code === 'bad_request') {
      const paths = badRequestPaths(error.details);
      if (paths) {
        const base = translate(lang, 'err.bad_request');
        return paths.length > 0 ? `${base}: ${paths.join(', ')}` : base;
      }
    }
    const entry = errorEntry(error.code, lang);
    if (entry !== null) {
      // In Spanish the service's own words are preferred; English always uses the dictionary.
      return lang === 'es' && error.serviceMessage && error.message ? error.message : entry;
    }
  }
  if (isNetworkFailure(error)) return translate(lang, 'err.network');
  const message = error instanceof Error ? error.message : '';
  return message || translate(lang, 'common.error');
}
