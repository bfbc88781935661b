import { describe, expect, it } from 'vitest';
import { translate } from '../i18n';
import { parseSystemBody, systemMessageText } from './system_message';

describe('parseSystemBody', () => {
  it.each([
    ['valid JSON', '{"k":"member.left","name":"Ana"}', { k: 'member.left', name: 'Ana' }],
    [
      'broken JSON keeps the quoted pairs',
      '{"k":"member.left", "name": "Ana", oops}',
      { k: 'member.left', name: 'Ana' },
    ],
    [
      'numbers, booleans and null survive lenient reading',
      'x "k": "call.ended" "durationSec": 75, "live": false, "by": null, "n": -1.5e2',
      { k: 'call.ended', durationSec: 75, live: false, by: null, n: -150 },
    ],
    [
      'escaped quotes inside a value',
      '{"k":"issue.created","title":"Plan \\"B\\"" ,}',
      { k: 'issue.created', title: 'Plan "B"' },
    ],
  ])('%s', (_name, body, expected) => {
    expect(parseSystemBody(body)).toEqual(expected);
  });

  it.each([
    ['plain text', 'hola'],
    ['JSON without k', '{"name":"Ana"}'],
    ['k that is not a string', '{"k":3}'],
    ['JSON array', '[{"k":"member.left"}]'],
    ['broken JSON whose k is a number', '"k": 4, "x"'],
  ])('is not a system body: %s', (_name, body) => {
    expect(parseSystemBody(body)).toBeNull();
  });
});

describe('systemMessageText', () => {
  it.each([
    ['es', '{"k":"issue.created","title":"Cotizar"}', 'Creó la tarea «Cotizar».'],
    ['es', '{"k":"call.ended","durationSec":125}', 'Terminó la llamada · 2:05.'],
    ['es', '{"k":"call.ended","durationSec":59, bad', 'Terminó la llamada · 0:59.'],
    [
      'es',
      '{"k":"members.added","names":"Ana","history":"all"}',
      'Se unió: Ana, con acceso al historial.',
    ],
    ['es', '{"k":"members.added","names":"Ana","history":"now"}', 'Se unió: Ana.'],
  ] as const)('%s %s', (lang, body, expected) => {
    expect(systemMessageText(body, lang)).toBe(expected);
  });

  it('picks the in-group text for a side conversation with a parent name', () => {
    const params = { authorName: 'Leo', excerpt: 'ok', parentName: 'Obra' };
    expect(systemMessageText(JSON.stringify({ k: 'side.started', ...params }), 'en')).toBe(
      translate('en', 'sys.side.startedIn', params),
    );
    expect(systemMessageText('{"k":"side.started","authorName":"Leo","excerpt":"ok"}', 'en')).toBe(
      translate('en', 'sys.side.started', { authorName: 'Leo', excerpt: 'ok' }),
    );
  });

  it('shows the raw body for a kind without a text, and for a body that is not a system one', () => {
    expect(systemMessageText('{"k":"nope.unknown","a":1}', 'es')).toBe(
      '{"k":"nope.unknown","a":1}',
    );
    expect(systemMessageText('just text', 'en')).toBe('just text');
  });

  it('fills the member name of a leniently read body', () => {
    const text = systemMessageText('{"k":"member.left","name":"Ana Ruiz" ...', 'es');
    expect(text).toContain('Ana Ruiz');
    expect(text).not.toContain('{');
  });
});
