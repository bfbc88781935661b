import { describe, expect, it } from 'vitest';
import * as r from './index';
import type { z } from './zod';

const U = '3b241101-e2bb-4255-8caf-4136c566a962';
const ACC = '0b6f8f0e-1c2d-4e5f-8a9b-0c1d2e3f4a5b';

function issues(schema: z.ZodType, value: unknown): [string, string][] {
  const result = schema.safeParse(value);
  return (result.error?.issues ?? []).map((i) => [i.path.join('.'), i.message]);
}

const hours = (pairs: number) => ({ '1': Array.from({ length: pairs }, () => ['09:00', '12:00']) });
const placement = (x: number, w: number) => ({
  page: 1,
  x,
  y: 0.1,
  w,
  h: 0.1,
  type: 'text',
  text: 'Firma',
});

// Rules of requests outside the shared cases (features the service takes on later).
describe('request rules with their own messages', () => {
  it.each<[string, z.ZodType, unknown, [string, string][]]>([
    ['comment with body only', r.IssueCommentRequest, { body: 'ok' }, []],
    ['comment with an attachment only', r.IssueCommentRequest, { attachmentIds: [U] }, []],
    [
      'comment with neither',
      r.IssueCommentRequest,
      { body: '  ' },
      [['body', 'Escribe algo o adjunta un archivo']],
    ],
    ['booking hours, six pairs a day', r.BookingPageRequest, { hours: hours(6) }, []],
    [
      'booking hours, seven pairs a day',
      r.BookingPageRequest,
      { hours: hours(7) },
      [['hours.1', 'Too big: expected array to have <=6 items']],
    ],
    ['booking slug with inner hyphen', r.BookingPageRequest, { slug: 'ana-ruiz' }, []],
    [
      'booking slug ending with a hyphen',
      r.BookingPageRequest,
      { slug: 'ana-' },
      [['slug', 'Invalid string: must match pattern /^[a-z0-9](?:[a-z0-9-]*[a-z0-9])?$/']],
    ],
    ['placement reaching 1.001', r.Placement, placement(0.6, 0.401), []],
    ['placement past 1.001', r.Placement, placement(0.6, 0.402), [['', 'outside_page']]],
    [
      'mail share naming no conversation',
      r.ShareMailRequest,
      { provider: 'google', messageId: 'm1' },
      [['conversationIds', 'Elige al menos un chat']],
    ],
    [
      'mail share to one conversation',
      r.ShareMailRequest,
      { provider: 'google', messageId: 'm1', conversationId: U },
      [],
    ],
    [
      'WhatsApp source with a two-character chat',
      r.SourceSchema,
      `wa:${ACC}:ab`,
      [['', 'Fuente inválida']],
    ],
    ['WhatsApp source in capitals', r.SourceSchema, `WA:${ACC.toUpperCase()}:abc@g.us`, []],
    ['conversation source', r.SourceSchema, `c:${U}`, []],
    [
      'note tag of a conversation without id',
      r.NoteRequest,
      { title: 'n', tags: [{ kind: 'conversation', label: 'Obra' }] },
      [['tags.0.id', 'Falta la referencia']],
    ],
    [
      'note tag that is a label',
      r.NoteRequest,
      { title: 'n', tags: [{ kind: 'label', label: 'x' }] },
      [],
    ],
    [
      'note link that is not http',
      r.NoteRequest,
      { title: 'n', links: ['ftp://x.co'] },
      [['links.0', 'Usa un enlace http o https']],
    ],
    [
      'select column without options',
      r.TaskColumnsRequest,
      { columns: [{ name: 'Estado', type: 'select' }] },
      [['columns.0.options', 'Una lista desplegable necesita opciones']],
    ],
    [
      '31 custom fields',
      r.CustomFieldsSchema,
      Object.fromEntries(Array.from({ length: 31 }, (_, i) => [`f${i}`, i])),
      [['', 'Máximo 30 campos']],
    ],
    [
      'file place naming both',
      r.CreateFolderRequest,
      { workspaceId: U, conversationId: U, name: 'Docs' },
      [['conversationId', 'Elige un espacio o una conversación, no ambos']],
    ],
    [
      'assistant day ending before it starts',
      r.CalendarWindow,
      {
        from: '2026-12-20T00:00:00Z',
        to: '2026-12-21T00:00:00Z',
        durationMin: 30,
        timezone: 'UTC',
        startHour: 10,
        endHour: 10,
      },
      [['endHour', 'Invalid daily hours']],
    ],
    [
      'outgoing URL to localhost over http',
      r.CreateIntegrationRequest,
      { name: 'CI', outgoingUrl: 'http://localhost:8080/hook' },
      [],
    ],
    [
      'outgoing URL over http elsewhere',
      r.CreateIntegrationRequest,
      { name: 'CI', outgoingUrl: 'http://example.com/hook' },
      [['outgoingUrl', 'Debe ser https']],
    ],
    [
      'WhatsApp pairing phone with letters',
      r.ConnectWaAccountRequest,
      { label: 'Ventas', kind: 'business', pairPhone: '300-abc' },
      [['pairPhone', 'Solo números']],
    ],
    [
      'WhatsApp share without messages or chats',
      r.ShareWhatsAppRequest,
      { accountId: ACC, jid: 'abc@g.us' },
      [
        ['messageIds', 'Elige al menos un mensaje'],
        ['conversationIds', 'Elige al menos un chat'],
      ],
    ],
    [
      'preferences with duplicate sections',
      r.PersonalPreferencesRequest,
      {
        sections: [
          { id: 's1', name: 'A' },
          { id: 's1', name: 'B' },
        ],
      },
      [['sections', 'Secciones duplicadas']],
    ],
    [
      'preferences naming a missing section',
      r.PersonalPreferencesRequest,
      { sections: [{ id: 's1', name: 'A' }], conversations: { [U]: { sectionId: 's2' } } },
      [[`conversations.${U}.sectionId`, 'La sección no existe']],
    ],
    ['agent name with @, letters and a blank', r.CreateAgentRequest, { name: '@Bot Ventas' }, []],
    [
      'agent name starting with a hyphen',
      r.CreateAgentRequest,
      { name: '-bot' },
      [['name', 'Usa letras, números, espacio, punto, guion o guion bajo']],
    ],
    [
      'meeting length of 481 minutes',
      r.CreateMeetingRequest,
      {
        provider: 'zoom',
        idempotencyKey: 'k'.repeat(8),
        title: 'Revisión',
        timezone: 'UTC',
        durationMin: 481,
      },
      [['durationMin', 'Too big: expected number to be <=480']],
    ],
  ])('%s', (_name, schema, value, expected) => {
    expect(issues(schema, value)).toEqual(expected);
  });
});

describe('values the rules produce', () => {
  it('trims and lower-cases e-mail addresses, and fills defaults', () => {
    const body = r.SignupRequest.parse({
      name: '  Ana  ',
      email: '  Ana.Ruiz@Example.COM ',
      password: 'x'.repeat(10),
      device: { deviceId: 'abcdefgh' },
    });
    expect(body).toMatchObject({ name: 'Ana', email: 'ana.ruiz@example.com' });
    expect(r.WorkspaceInvitationRequest.parse({})).toEqual({
      role: 'member',
      conversationIds: [],
      expiresInDays: 7,
      history: 'now',
      lang: 'es',
    });
    expect(r.OrgInvitationRequest.parse({}).expiresInDays).toBe(14);
  });

  it('builds the own person entry from the profile and keeps the newest availability', () => {
    const me = {
      id: U,
      name: 'Ana',
      email: 'a@b.co',
      primaryOrgId: ACC,
      title: 'Jefa',
      area: null,
      phone: null,
      company: null,
      bio: null,
      linkDigest: false,
      aiConsent: false,
      messageSound: null,
      ringtone: null,
    };
    expect(r.personFromMe(me)).toEqual({
      id: U,
      name: 'Ana',
      kind: 'human',
      orgId: ACC,
      title: 'Jefa',
      area: null,
      avatarUrl: null,
      guest: false,
      guestUntil: null,
    });
    const held = { mode: 'busy' as const, until: null, silent: false, revision: 5 };
    expect(r.newerAvailability(held, { ...held, revision: 4 })).toBe(false);
    expect(r.newerAvailability(held, { ...held, revision: 6 })).toBe(true);
    expect(r.newerAvailability(undefined, held)).toBe(true);
  });
});
