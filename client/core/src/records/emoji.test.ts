import { describe, expect, it } from 'vitest';
import { normalizeEmoji, requireEmoji, sameEmoji } from './emoji';

describe('normalizeEmoji', () => {
  it.each([
    ['heart without selector gains it', '❤', '❤️'],
    ['heart with selector stays', '❤️', '❤️'],
    ['blanks around are trimmed', '  👍  ', '👍'],
    ['emoji-presentation code point is unchanged', '😂', '😂'],
    ['skin tone keeps no selector', '👍🏽', '👍🏽'],
    ['text-default with skin tone gets no selector', '☝🏽', '☝🏽'],
    ['keycap gains its selector', '1\u20E3', '1\uFE0F\u20E3'],
    ['keycap with selector stays', '#\uFE0F\u20E3', '#\uFE0F\u20E3'],
    ['flag (regional indicators)', '🇨🇴', '🇨🇴'],
    ['zwj sequence keeps its joiners', '👩‍💻', '👩‍💻'],
    ['zwj piece that is text-default gains selector', '🏳\u200D🌈', '🏳\uFE0F\u200D🌈'],
    ['check mark', '✅', '✅'],
  ])('%s', (_name, input, expected) => {
    expect(normalizeEmoji(input)).toBe(expected);
  });

  it.each([
    ['empty', ''],
    ['only blanks', '   '],
    ['two emoji', '👍👍'],
    ['emoji and text', '👍a'],
    ['plain letter', 'a'],
    ['plain digit', '1'],
    ['longer than 32 units', '👍'.repeat(17)],
  ])('rejects %s', (_name, input) => {
    expect(normalizeEmoji(input)).toBeNull();
  });

  it('treats both heart spellings as the same reaction and raises invalid_emoji otherwise', () => {
    expect(sameEmoji('❤', '❤️')).toBe(true);
    expect(sameEmoji('❤', '👍')).toBe(false);
    expect(() => requireEmoji('😂😂')).toThrow(expect.objectContaining({ code: 'invalid_emoji' }));
  });
});
