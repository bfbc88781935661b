import { ApiError } from '../http/api_error';

// Reactions are compared and sent in one canonical spelling, so "❤" and "❤️" are the same
// reaction and a keycap always carries its variation selector.

const VS16 = '\uFE0F';
const ZWJ = '\u200D';
const KEYCAP = '\u20E3';
const MAX_INPUT_UNITS = 32;
const PICTOGRAPHIC = /\p{Extended_Pictographic}/u;
const EMOJI_PRESENTATION = /\p{Emoji_Presentation}/u;
const REGIONAL_INDICATOR = /[\u{1F1E6}-\u{1F1FF}]/u;
const SKIN_TONE = /^[\u{1F3FB}-\u{1F3FF}]$/u;

export const QUICK_REACTIONS = ['👍', '❤️', '😂', '👀', '✅', '🙏'] as const;

function normalizePiece(piece: string): string {
  const points = [...piece];
  if (points.length === 2 && /^[0-9#*]$/.test(points[0]!) && points[1] === KEYCAP) {
    return points[0]! + VS16 + KEYCAP;
  }
  const first = points[0];
  if (
    first !== undefined &&
    PICTOGRAPHIC.test(first) &&
    !EMOJI_PRESENTATION.test(first) &&
    !SKIN_TONE.test(points[1] ?? '')
  ) {
    return first + VS16 + points.slice(1).join('');
  }
  return piece;
}

function graphemeCount(text: string): number {
  const segmenter = new Intl.Segmenter(undefined, { granularity: 'grapheme' });
  let n = 0;
  for (const _ of segmenter.segment(text)) n += 1;
  return n;
}

/** The canonical form of one emoji, or null when the input is not exactly one emoji. */
export function normalizeEmoji(input: string): string | null {
  const text = input.trim();
  if (text === '' || text.length > MAX_INPUT_UNITS) return null;
  const result = text.split(VS16).join('').split(ZWJ).map(normalizePiece).join(ZWJ);
  if (graphemeCount(result) !== 1) return null;
  if (!PICTOGRAPHIC.test(result) && !REGIONAL_INDICATOR.test(result) && !result.includes(KEYCAP)) {
    return null;
  }
  return result;
}

/** As `normalizeEmoji`, raising `invalid_emoji` for anything that is not one emoji. */
export function requireEmoji(input: string): string {
  const emoji = normalizeEmoji(input);
  if (emoji === null) throw new ApiError(400, 'invalid_emoji', 'Emoji no válido');
  return emoji;
}

export function sameEmoji(a: string, b: string): boolean {
  const x = normalizeEmoji(a);
  return x !== null && x === normalizeEmoji(b);
}
