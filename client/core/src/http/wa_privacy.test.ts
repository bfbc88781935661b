import { describe, expect, it } from 'vitest';
import { WaPrivacy, waScopeOf } from './wa_privacy';
import { json, makeHttp } from './test_support';

const ACC = '0b6f8f0e-1c2d-4e5f-8a9b-0c1d2e3f4a5b';
const ACC2 = '1b6f8f0e-1c2d-4e5f-8a9b-0c1d2e3f4a5b';
const JID = '573001112233@s.whatsapp.net';

describe('waScopeOf', () => {
  it.each([
    [
      `/whatsapp/chats/${ACC}/${encodeURIComponent(JID)}/messages`,
      undefined,
      { kind: 'chats', chats: [{ accountId: ACC, jid: JID }] },
    ],
    [
      `/api/v1/whatsapp/media/${ACC}/${encodeURIComponent(JID)}/m1`,
      undefined,
      { kind: 'chats', chats: [{ accountId: ACC, jid: JID }] },
    ],
    [`/whatsapp/accounts/${ACC}/relink`, undefined, { kind: 'account', accountId: ACC }],
    [`/whatsapp/chats?accountId=${ACC}&limit=5`, undefined, { kind: 'account', accountId: ACC }],
    [
      '/whatsapp/share',
      { accountId: ACC, jid: JID },
      { kind: 'account', accountId: ACC, jid: JID },
    ],
    ['/whatsapp/chats', undefined, { kind: 'global' }],
    ['/whatsapp/organize', {}, { kind: 'global' }],
    [
      `/yx/side?source=wa:${ACC}:${JID}`,
      undefined,
      { kind: 'chats', chats: [{ accountId: ACC, jid: JID }] },
    ],
    [
      '/yx/side/pending?sources=' + encodeURIComponent(`c:${ACC},wa:${ACC2}:abc@g.us`),
      undefined,
      { kind: 'chats', chats: [{ accountId: ACC2, jid: 'abc@g.us' }] },
    ],
    [
      '/yx/side',
      { source: `wa:${ACC}:${JID}` },
      { kind: 'chats', chats: [{ accountId: ACC, jid: JID }] },
    ],
    ['/yx/side', { source: `c:${ACC}` }, { kind: 'none' }],
    ['/conversations/x/messages', undefined, { kind: 'none' }],
  ])('%s', (path, body, expected) => {
    expect(waScopeOf(path, body)).toEqual(expected);
  });
});

describe('privacy identity', () => {
  it('changes for the chat, its account and the global scope when a chat is hidden', () => {
    const p = new WaPrivacy();
    const scopes = [
      waScopeOf(`/whatsapp/chats/${ACC}/${JID}`),
      waScopeOf(`/whatsapp/accounts/${ACC}`),
      waScopeOf('/whatsapp/chats'),
    ];
    const other = waScopeOf(`/whatsapp/chats/${ACC2}/x@g.us`);
    const before = scopes.map((s) => p.identity(s, 's'));
    const otherBefore = p.identity(other, 's');
    p.hideChat(ACC, JID);
    scopes.forEach((s, i) => expect(p.identity(s, 's')).not.toBe(before[i]));
    expect(p.identity(other, 's')).toBe(otherBefore);
    expect(p.scopeHidden(scopes[0]!)).toBe(true);
  });
});

describe('guarded WhatsApp requests', () => {
  const chatPath = `/whatsapp/chats/${ACC}/${encodeURIComponent(JID)}/messages`;

  it('fails with wa_privacy_changed when the chat turns private while the request is out', async () => {
    let release!: (r: Response) => void;
    const { http } = makeHttp([() => new Promise<Response>((r) => (release = r))]);
    const pending = http.request(chatPath);
    await Promise.resolve();
    http.waPrivacy.hideChat(ACC, JID);
    release(json(200, { messages: ['secret'] }));
    await expect(pending).rejects.toMatchObject({ status: 409, code: 'wa_privacy_changed' });
  });

  it('refuses a hidden chat before sending, and a 404 marks the chat hidden', async () => {
    const { http, sent } = makeHttp([json(404, { error: { code: 'not_found' } })]);
    await expect(http.request(chatPath)).rejects.toMatchObject({ code: 'not_found' });
    expect(http.waPrivacy.isHidden(ACC, JID)).toBe(true);
    await expect(http.request(chatPath)).rejects.toMatchObject({ status: 404, code: 'wa_private' });
    await expect(http.fetchBlob(`/whatsapp/media/${ACC}/${JID}/m1`)).rejects.toMatchObject({
      message: 'Archivo de WhatsApp no disponible.',
    });
    expect(sent).toHaveLength(1);
  });

  it('a chats list un-hides listed chats and drops hidden ones and those of accounts not ready', async () => {
    const chat = (accountId: string, jid: string) => ({ accountId, jid, name: jid });
    const { http } = makeHttp([
      json(200, {
        accounts: [
          { id: ACC, privacyReady: true },
          { id: ACC2, privacyReady: false },
        ],
      }),
      json(200, { chats: [chat(ACC, JID), chat(ACC2, 'b@g.us')], next: null }),
      json(200, { accounts: [{ id: ACC2, privacyReady: true }] }),
    ]);
    http.waPrivacy.hideChat(ACC, JID);
    http.waPrivacy.hideChat(ACC, 'gone@g.us');
    await http.request('/whatsapp/accounts');
    const list = await http.request<{ chats: { jid: string }[]; next: null }>('/whatsapp/chats');
    expect(list.chats.map((c) => c.jid)).toEqual([JID]);
    expect(list.next).toBeNull();
    expect(http.waPrivacy.isHidden(ACC, JID)).toBe(false);
    expect(http.waPrivacy.isHidden(ACC, 'gone@g.us')).toBe(true);
    // An account the client knew that is missing from the list is reset (not ready).
    await http.request('/whatsapp/accounts');
    expect(http.waPrivacy.isAccountReady(ACC)).toBe(false);
    expect(http.waPrivacy.isAccountReady(ACC2)).toBe(true);
  });

  it('forgets shared WhatsApp reads when privacy changes, keeping the others', async () => {
    const { http, sent } = makeHttp([
      json(200, { chats: [] }),
      json(200, { me: 1 }),
      json(200, { chats: [] }),
    ]);
    await http.sharedGet('/whatsapp/chats');
    await http.sharedGet('/bootstrap');
    http.waPrivacy.resetAccount(ACC);
    await http.sharedGet('/whatsapp/chats');
    await http.sharedGet('/bootstrap');
    expect(sent.map((s) => new URL(s.url).pathname)).toEqual([
      '/api/v1/whatsapp/chats',
      '/api/v1/bootstrap',
      '/api/v1/whatsapp/chats',
    ]);
  });
});
