// Shared by the request-layer tests: a scripted fetch standing in for the network edge.
import { Http, type HttpSettings } from './http_client';

export interface SentRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
  credentials: RequestCredentials | undefined;
}

export type Reply = Response | (() => Response | Promise<Response>) | Error;

export function json(status: number, body: unknown, statusText = ''): Response {
  return new Response(JSON.stringify(body), {
    status,
    statusText,
    headers: { 'content-type': 'application/json' },
  });
}

export function text(status: number, body: string, statusText = ''): Response {
  return new Response(body, { status, statusText });
}

export function scriptedFetch(replies: Reply[]) {
  const sent: SentRequest[] = [];
  const fetch = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    sent.push({
      url: String(input),
      method: init?.method ?? 'GET',
      headers: { ...(init?.headers as Record<string, string>) },
      body: init?.body,
      credentials: init?.credentials,
    });
    const reply = replies.shift();
    if (reply === undefined) throw new Error(`unexpected request ${String(input)}`);
    if (reply instanceof Error) throw reply;
    return typeof reply === 'function' ? reply() : reply;
  };
  return { fetch: fetch as typeof globalThis.fetch, sent };
}

export function makeHttp(replies: Reply[], settings: Partial<HttpSettings> = {}) {
  const net = scriptedFetch(replies);
  const calls = { refresh: 0, signOut: 0 };
  let refreshResult: boolean | (() => boolean) = true;
  const http = new Http({
    baseUrl: 'https://svc.test/',
    platform: 'macos',
    fetch: net.fetch,
    hooks: {
      refresh: async () => {
        calls.refresh += 1;
        const ok = typeof refreshResult === 'function' ? refreshResult() : refreshResult;
        if (ok) http.setToken(`token-${calls.refresh + 1}`, Date.now() + 3600_000);
        return ok;
      },
      signOut: () => {
        calls.signOut += 1;
        http.endSession();
      },
    },
    ...settings,
  });
  http.beginSession('user-1');
  http.setToken('token-1', Date.now() + 3600_000);
  return {
    http,
    sent: net.sent,
    calls,
    setRefreshResult: (r: boolean | (() => boolean)) => (refreshResult = r),
  };
}
