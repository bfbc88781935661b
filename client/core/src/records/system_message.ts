import { getLang, systemText, type Lang } from '../i18n';

export type SystemBody = Record<string, string | number | boolean | null | unknown>;

// A key in quotes, a colon, then a JSON string, number, true, false or null.
const PAIR =
  /"((?:[^"\\]|\\.)*)"\s*:\s*("(?:[^"\\]|\\.)*"|-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?|true|false|null)/g;

function leniently(body: string): SystemBody {
  const found: SystemBody = {};
  for (const m of body.matchAll(PAIR)) {
    try {
      const key = JSON.parse(`"${m[1]}"`) as string;
      if (!(key in found)) found[key] = JSON.parse(m[2]!);
    } catch {
      // A pair whose escapes do not parse is skipped; the rest still count.
    }
  }
  return found;
}

/**
 * The parameters of a system message's body, read leniently: a body that is not valid JSON still
 * yields every quoted key with a plain value. Null when there is no string `k` (not a system
 * message).
 */
export function parseSystemBody(body: string): SystemBody | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    parsed = leniently(body);
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return null;
  const record = parsed as SystemBody;
  return typeof record.k === 'string' ? record : null;
}

/** The line shown for a system message: its dictionary text, else the raw body. */
export function systemMessageText(body: string, lang: Lang = getLang()): string {
  const parsed = parseSystemBody(body);
  return (parsed && systemText(parsed, lang)) ?? body;
}

/** The JSON-notice kind of a system body (`issue.created` …), or null. */
export function systemKind(body: string): string | null {
  const parsed = parseSystemBody(body);
  return parsed ? (parsed.k as string) : null;
}
