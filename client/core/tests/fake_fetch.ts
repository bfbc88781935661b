// A scripted service at the edge of the world for unit tests: routes by method and path, records
// every call. Integration tests use the real service instead.

export interface Call {
  method: string;
  path: string;
  body: unknown;
  auth: string | null;
}

type Handler = (call: Call) => unknown | Promise<unknown>;

export class FakeFetch {
  readonly calls: Call[] = [];
  private readonly routes: { method: string; re: RegExp; handler: Handler }[] = [];

  on(method: string, path: string | RegExp, handler: Handler): this {
    const re =
      typeof path === 'string'
        ? new RegExp(`^${path.replace(/[.?*+^$()[\]{}|\\]/g, '\\$&')}$`)
        : path;
    this.routes.push({ method, re, handler });
    return this;
  }

  count(method: string, prefix: string): number {
    return this.calls.filter((c) => c.method === method && c.path.startsWith(prefix)).length;
  }

  fetch = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const url = new URL(String(input));
    const path = url.pathname.replace(/^\/api\/v1/, '') + url.search;
    const method = init?.method ?? 'GET';
    const headers = (init?.headers ?? {}) as Record<string, string>;
    const call: Call = {
      method,
      path,
      body: typeof init?.body === 'string' ? JSON.parse(init.body) : null,
      auth: headers.authorization ?? null,
    };
    this.calls.push(call);
    const route = this.routes.find((r) => r.method === method && r.re.test(path));
    if (!route) return json(404, { error: { code: 'not_found', message: 'no route' } });
    const out = await route.handler(call);
    return out instanceof Response ? out : json(200, out);
  };
}

export function json(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), {
    status,
    headers: { 'content-type': 'application/json' },
  });
}
