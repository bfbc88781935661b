import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from './api_error';
import { Http, withQuery } from './http_client';
import { json, makeHttp, scriptedFetch, text } from './test_support';

afterEach(() => {
  vi.useRealTimers();
});

describe('raw', () => {
  it('sends the client, contract, JSON and token headers, with the caller headers last', async () => {
    const { http, sent } = makeHttp([json(200, {}), json(200, {})]);
    await http.raw('/things', { method: 'POST', json: { a: 1 }, headers: { 'x-extra': 'y' } });
    await http.raw('/invitations/tok', { headers: { 'x-norvale-client': 'web' } }, false);
    expect(sent[0]).toMatchObject({
      url: 'https://svc.test/api/v1/things',
      method: 'POST',
      body: '{"a":1}',
      credentials: 'include',
      headers: {
        'x-norvale-client': 'macos',
        'x-norvale-contract': '2026-09-29.2',
        'content-type': 'application/json',
        authorization: 'Bearer token-1',
        'x-extra': 'y',
      },
    });
    expect(sent[1]!.headers.authorization).toBeUndefined();
    expect(sent[1]!.headers['x-norvale-client']).toBe('web');
    expect(sent[1]!.headers['content-type']).toBeUndefined();
  });

  it.each([
    ['/a', { limit: 50, before: undefined }, '/a?limit=50'],
    ['/a', { mine: true, open: false }, '/a?mine=1&open=0'],
    ['/a?x=1', { sources: ['c:1', 'wa:2:3'] }, '/a?x=1&sources=c%3A1%2Cwa%3A2%3A3'],
    ['/a', { q: null }, '/a'],
  ])('builds the query of %s %j', (path, query, expected) => {
    expect(withQuery(path, query)).toBe(expected);
  });

  it('an empty base URL means the page origin', () => {
    const http = new Http({ baseUrl: '', platform: 'web' });
    expect(http.url('/bootstrap')).toBe('/api/v1/bootstrap');
  });
});

describe('request guards', () => {
  it.each([
    {
      name: '401, refresh, resend succeeds',
      replies: [json(401, {}), json(200, { ok: 1 })],
      refresh: true,
      result: { ok: 1 },
      signOuts: 0,
      sends: 2,
    },
    {
      name: '401 twice signs out and raises the answer',
      replies: [json(401, {}), json(401, { error: { code: 'unauthorized', message: 'no' } })],
      refresh: true,
      error: { status: 401, code: 'unauthorized' },
      signOuts: 1,
      sends: 2,
    },
    {
      name: '401 with a failed refresh signs out without resending',
      replies: [json(401, {})],
      refresh: false,
      error: { status: 401, code: 'http_401' },
      signOuts: 1,
      sends: 1,
    },
    {
      name: 'a 403 is raised without refresh',
      replies: [json(403, { error: { code: 'forbidden', message: 'No' } })],
      refresh: true,
      error: { status: 403, code: 'forbidden', message: 'No' },
      signOuts: 0,
      sends: 1,
    },
  ])('$name', async (c) => {
    const { http, sent, calls, setRefreshResult } = makeHttp(c.replies);
    setRefreshResult(c.refresh);
    const outcome = http.request('/bootstrap');
    if (c.error) await expect(outcome).rejects.toMatchObject(c.error);
    else expect(await outcome).toEqual(c.result);
    expect(calls.signOut).toBe(c.signOuts);
    expect(sent).toHaveLength(c.sends);
    if (c.sends === 2) expect(sent[1]!.headers.authorization).toBe('Bearer token-2');
  });

  it.each([
    [10_000, 1],
    [29_000, 1],
    [31_000, 0],
    [600_000, 0],
  ])('a token expiring in %i ms causes %i refreshes before sending', async (left, refreshes) => {
    const { http, calls, sent } = makeHttp([json(200, {})]);
    http.setToken('token-1', Date.now() + left);
    await http.request('/bootstrap');
    expect(calls.refresh).toBe(refreshes);
    expect(sent[0]!.headers.authorization).toBe(refreshes ? 'Bearer token-2' : 'Bearer token-1');
  });

  it('a refresh that fails for lack of network keeps the token and the request proceeds', async () => {
    const { http, sent, setRefreshResult } = makeHttp([json(200, { fine: true })]);
    http.setToken('token-1', Date.now() + 1000);
    setRefreshResult(() => {
      throw new TypeError('Failed to fetch');
    });
    expect(await http.request('/bootstrap')).toEqual({ fine: true });
    expect(sent[0]!.headers.authorization).toBe('Bearer token-1');
  });

  it('an answer that arrives after sign-out fails with session_changed', async () => {
    let release!: (r: Response) => void;
    const { http } = makeHttp([() => new Promise<Response>((r) => (release = r))]);
    const pending = http.request('/bootstrap');
    await Promise.resolve();
    http.endSession();
    http.beginSession('user-2');
    release(json(200, { me: 'user-1 data' }));
    await expect(pending).rejects.toMatchObject({ status: 409, code: 'session_changed' });
  });

  it('treats a successful answer that is not JSON as a service fault, and an empty one as null', async () => {
    const { http } = makeHttp([text(200, '<html>proxy</html>'), text(204, '')]);
    await expect(http.request('/bootstrap')).rejects.toMatchObject({
      status: 200,
      code: 'bad_response',
    });
    expect(await http.request('/calls/seen', { method: 'POST', json: {} })).toBeNull();
  });

  it('lets a network failure of the fetch surface as a type error', async () => {
    const { http } = makeHttp([new TypeError('Failed to fetch')]);
    await expect(http.request('/bootstrap')).rejects.toBeInstanceOf(TypeError);
  });

  it('fetchBlob accepts paths with or without the API prefix and uses the guards', async () => {
    const { http, sent, calls } = makeHttp([text(200, 'abc'), json(401, {}), text(200, 'defg')]);
    expect(await (await http.fetchBlob('/api/v1/attachments/a1/content')).text()).toBe('abc');
    expect(await (await http.fetchBlob('/attachments/a2/content')).text()).toBe('defg');
    expect(sent.map((s) => s.url)).toEqual([
      'https://svc.test/api/v1/attachments/a1/content',
      'https://svc.test/api/v1/attachments/a2/content',
      'https://svc.test/api/v1/attachments/a2/content',
    ]);
    expect(calls.refresh).toBe(1);
  });
});

describe('ApiError from a failed answer', () => {
  it.each([
    [502, '<html>bad gateway</html>', 'Bad Gateway', 'internal', 'Bad Gateway'],
    [500, '', 'Server Error', 'internal', 'Server Error'],
    [429, '', 'Too Many Requests', 'rate_limited', 'Too Many Requests'],
    [404, 'not json', 'Not Found', 'http_404', 'Not Found'],
    [503, '{"error":{"code":"http_503"}}', 'Unavailable', 'http_503', 'Unavailable'],
    [
      409,
      '{"error":{"code":"conflict","message":"Ya existe"}}',
      'Conflict',
      'conflict',
      'Ya existe',
    ],
  ])('%i %s → %s', async (status, body, statusText, code, message) => {
    const { http } = makeHttp([text(status, body, statusText)]);
    const error = await http.request('/x').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ status, code, message });
  });

  it.each([
    [400, true],
    [404, true],
    [409, true],
    [401, false],
    [408, false],
    [429, false],
    [500, false],
    [0, false],
  ])('status %i permanent=%s', (status, permanent) => {
    expect(new ApiError(status, 'x', 'm').permanent).toBe(permanent);
  });
});

describe('sharedGet', () => {
  it.each([
    [5_000, 10_000, 1],
    [11_000, 10_000, 2],
    [2_000, 3_000, 1],
    [3_500, 3_000, 2],
    [59_000, 60_000, 1],
  ])('two reads %i ms apart with a window of %i ms make %i requests', async (gap, window, n) => {
    vi.useFakeTimers();
    const { http, sent } = makeHttp([json(200, { n: 1 }), json(200, { n: 2 })]);
    const first = await http.sharedGet('/calls/active', window);
    vi.advanceTimersByTime(gap);
    const second = await http.sharedGet('/calls/active', window);
    expect(sent).toHaveLength(n);
    expect(second).toEqual(n === 1 ? first : { n: 2 });
  });

  it('shares one promise between concurrent callers', async () => {
    const { http, sent } = makeHttp([json(200, { v: 1 })]);
    const [a, b] = await Promise.all([http.sharedGet('/bootstrap'), http.sharedGet('/bootstrap')]);
    expect(a).toEqual({ v: 1 });
    expect(b).toBe(a);
    expect(sent).toHaveLength(1);
  });

  it('forgets a failed read at once', async () => {
    const { http, sent } = makeHttp([json(500, {}), json(200, { v: 2 })]);
    await expect(http.sharedGet('/blocks')).rejects.toMatchObject({ code: 'internal' });
    expect(await http.sharedGet('/blocks')).toEqual({ v: 2 });
    expect(sent).toHaveLength(2);
  });

  it('does not share across sessions or after forgetShared', async () => {
    const { http, sent } = makeHttp([
      json(200, { v: 1 }),
      json(200, { v: 2 }),
      json(200, { v: 3 }),
    ]);
    await http.sharedGet('/bootstrap');
    http.beginSession('user-2');
    expect(await http.sharedGet('/bootstrap')).toEqual({ v: 2 });
    http.forgetShared();
    expect(await http.sharedGet('/bootstrap')).toEqual({ v: 3 });
    expect(sent).toHaveLength(3);
  });
});

describe('public requests', () => {
  it('carry no token or contract and turn failures into the body code, default internal', async () => {
    const net = scriptedFetch([
      json(200, { slug: 'ana' }),
      json(410, { error: { code: 'link_revoked', message: 'Ya no' } }),
      text(500, 'oops', 'Server Error'),
    ]);
    const http = new Http({ baseUrl: 'https://svc.test', platform: 'macos', fetch: net.fetch });
    http.setToken('secret-token', Date.now() + 3600_000);
    expect(await http.publicRequest('GET', '/book/ana', undefined, { lang: 'en' })).toEqual({
      slug: 'ana',
    });
    expect(net.sent[0]).toMatchObject({
      url: 'https://svc.test/api/v1/book/ana?lang=en',
      headers: { 'content-type': 'application/json', 'x-norvale-client': 'web' },
    });
    expect(net.sent[0]!.headers.authorization).toBeUndefined();
    expect(net.sent[0]!.headers['x-norvale-contract']).toBeUndefined();
    await expect(
      http.publicRequest('POST', '/call-links/t/join', { name: 'Ana' }),
    ).rejects.toMatchObject({ status: 410, code: 'link_revoked', message: 'Ya no' });
    await expect(http.publicRequest('GET', '/file-links/t')).rejects.toMatchObject({
      status: 500,
      code: 'internal',
    });
  });
});
