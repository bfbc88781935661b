import { CONTRACT_VERSION } from '../records/common';
import { ApiError, apiErrorFromResponse, clientErrors, publicErrorFrom } from './api_error';
import { scopeChats, WaPrivacy, waScopeOf, type WaScope } from './wa_privacy';

export type ClientPlatform = 'web' | 'macos' | 'windows' | 'android' | 'ios';

/** What the session (which owns sign-in and refresh) lends the request layer. */
export interface SessionHooks {
  /** Single-flight refresh; resolves true when a fresh access token is now held. */
  refresh(): Promise<boolean>;
  /** Local sign-out after the service refused a freshly refreshed token. */
  signOut(): void | Promise<void>;
}

export interface HttpSettings {
  /** Service base URL without a path; empty means the page's own origin. */
  baseUrl: string;
  platform: ClientPlatform;
  hooks?: SessionHooks;
  fetch?: typeof fetch;
  now?: () => number;
  createXhr?: () => XMLHttpRequest;
}

export type QueryValue = string | number | boolean | null | undefined;
export type Query = Record<string, QueryValue | readonly (string | number)[]>;

export interface RequestOptions {
  method?: string;
  /** A JSON value, serialised as the body. */
  json?: unknown;
  /** A raw body (bytes for uploads). */
  body?: BodyInit;
  query?: Query;
  headers?: Record<string, string>;
  signal?: AbortSignal;
}

export const API_PREFIX = '/api/v1';
const REFRESH_MARGIN_MS = 30000;
export const DEFAULT_SHARED_MAX_AGE_MS = 10000;

/** Appends a query; flags become `1`/`0`, lists are comma-joined, empty values are left out. */
export function withQuery(path: string, query?: Query): string {
  if (!query) return path;
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(query)) {
    if (value === undefined || value === null) continue;
    if (Array.isArray(value)) params.set(key, value.join(','));
    else if (typeof value === 'boolean') params.set(key, value ? '1' : '0');
    else params.set(key, String(value));
  }
  const text = params.toString();
  if (!text) return path;
  return path + (path.includes('?') ? '&' : '?') + text;
}

/** A path segment carrying user data (token, chat address, emoji…), encoded. */
export const seg = (value: string | number) => encodeURIComponent(String(value));

function stripApiPrefix(path: string): string {
  return path.startsWith(API_PREFIX + '/') ? path.slice(API_PREFIX.length) : path;
}

/** A successful answer's JSON (null when empty); a body that is not JSON is a service fault. */
export function parseBody<T>(status: number, text: string): T {
  if (!text) return null as T;
  try {
    return JSON.parse(text) as T;
  } catch {
    throw new ApiError(status, 'bad_response', 'Respuesta no válida del servidor');
  }
}

function expiryMs(value: string | number | null | undefined): number | null {
  if (value === null || value === undefined) return null;
  if (typeof value === 'number') return value;
  const ms = Date.parse(value);
  return Number.isNaN(ms) ? null : ms;
}

interface SharedEntry {
  generation: number;
  startedAt: number;
  scoped: boolean;
  promise: Promise<unknown>;
}

/** One guarded exchange: a checked, successful response plus the fence to re-check later. */
interface Guarded {
  res: Response;
  check: () => void;
  scope: WaScope;
  method: string;
  target: string;
}

export class Http {
  readonly baseUrl: string;
  readonly platform: ClientPlatform;
  readonly waPrivacy = new WaPrivacy();
  private hooks: SessionHooks | null;
  private readonly doFetch: typeof fetch;
  readonly now: () => number;
  readonly createXhr: () => XMLHttpRequest;
  private token: string | null = null;
  private expiresAt: number | null = null;
  private gen = 0;
  private user: string | null = null;
  private shared = new Map<string, SharedEntry>();

  constructor(settings: HttpSettings) {
    this.baseUrl = settings.baseUrl.replace(/\/+$/, '');
    this.platform = settings.platform;
    this.hooks = settings.hooks ?? null;
    this.doFetch = settings.fetch ?? ((input, init) => globalThis.fetch(input, init));
    this.now = settings.now ?? (() => Date.now());
    this.createXhr = settings.createXhr ?? (() => new XMLHttpRequest());
    this.waPrivacy.onChange(() => this.forgetShared((e) => e.scoped));
  }

  setHooks(hooks: SessionHooks): void {
    this.hooks = hooks;
  }

  // ---- Session state held by the request layer -------------------------------------------------

  get generation(): number {
    return this.gen;
  }
  get userId(): string | null {
    return this.user;
  }
  get accessToken(): string | null {
    return this.token;
  }
  /** Epoch milliseconds at which the held token stops being accepted. */
  get accessExpiresAt(): number | null {
    return this.expiresAt;
  }

  /** Stores the access token of a grant (sign-in or refresh). */
  setToken(accessToken: string | null, accessExpiresAt?: string | number | null): void {
    this.token = accessToken;
    this.expiresAt = accessToken ? expiryMs(accessExpiresAt) : null;
  }

  /** A new signed-in user: work started for anyone before is fenced off. */
  beginSession(userId: string): void {
    this.gen += 1;
    this.user = userId;
    this.forgetShared();
    this.waPrivacy.clear();
  }

  /** The session ended: token, shared reads and privacy counters go. */
  endSession(): void {
    this.gen += 1;
    this.user = null;
    this.token = null;
    this.expiresAt = null;
    this.forgetShared();
    this.waPrivacy.clear();
  }

  private sessionIdentity(): string {
    return `${this.gen}:${this.user ?? ''}`;
  }

  // ---- Plain calls -----------------------------------------------------------------------------

  url(path: string, query?: Query): string {
    return this.baseUrl + API_PREFIX + withQuery(path, query);
  }

  /** One fetch, no retry, no guard. */
  raw(path: string, options: RequestOptions = {}, withToken = true): Promise<Response> {
    const headers: Record<string, string> = {
      'x-norvale-client': this.platform,
      'x-norvale-contract': CONTRACT_VERSION,
    };
    let body: BodyInit | undefined = options.body;
    if (options.json !== undefined) {
      headers['content-type'] = 'application/json';
      body = JSON.stringify(options.json);
    }
    if (withToken && this.token) headers.authorization = `Bearer ${this.token}`;
    Object.assign(headers, options.headers);
    const init: RequestInit = {
      method: options.method ?? (body === undefined ? 'GET' : 'POST'),
      headers,
      credentials: 'include',
    };
    if (body !== undefined) init.body = body;
    if (options.signal) init.signal = options.signal;
    return this.doFetch(this.url(path, options.query), init);
  }

  /**
   * Requests of the public pages (guests, file links, booking): no token, no contract. `raw`
   * sends bytes with extra headers instead of a JSON value.
   */
  async publicRequest<T>(
    method: string,
    path: string,
    json?: unknown,
    query?: Query,
    raw?: { body: BodyInit; headers: Record<string, string> },
  ): Promise<T> {
    const headers: Record<string, string> = {
      'content-type': 'application/json',
      'x-norvale-client': 'web',
      ...raw?.headers,
    };
    const init: RequestInit = { method, headers };
    if (raw) init.body = raw.body;
    else if (json !== undefined) init.body = JSON.stringify(json);
    const res = await this.doFetch(this.url(path, query), init);
    const text = await res.text();
    if (!res.ok) throw publicErrorFrom(res.status, res.statusText, text);
    return parseBody<T>(res.status, text);
  }

  // ---- Guarded calls ---------------------------------------------------------------------------

  /** The session's refresh; a failure counts as no new token. */
  async refreshToken(): Promise<boolean> {
    if (!this.hooks) return false;
    try {
      return await this.hooks.refresh();
    } catch {
      return false;
    }
  }

  private async guarded(path: string, options: RequestOptions, forFile: boolean): Promise<Guarded> {
    const target = withQuery(stripApiPrefix(path), options.query);
    const sent: RequestOptions = { ...options, query: undefined };
    const method =
      options.method ?? (options.json !== undefined || options.body !== undefined ? 'POST' : 'GET');
    const generation = this.gen;
    const scope = waScopeOf(target, options.json);
    const identity = this.waPrivacy.identity(scope, this.sessionIdentity());
    const checkScope = () => {
      if (scope.kind === 'none') return;
      if (this.waPrivacy.identity(scope, this.sessionIdentity()) !== identity) {
        throw clientErrors.waPrivacyChanged(forFile);
      }
      if (this.waPrivacy.scopeHidden(scope)) throw clientErrors.waPrivate(forFile);
    };
    const check = () => {
      if (this.gen !== generation) throw clientErrors.sessionChanged();
      checkScope();
    };

    checkScope();
    if (this.token && this.expiresAt !== null && this.expiresAt - this.now() < REFRESH_MARGIN_MS) {
      await this.refreshToken();
    }
    check();
    let res = await this.raw(target, sent);
    check();
    if (res.status === 401) {
      if (await this.refreshToken()) {
        check();
        res = await this.raw(target, sent);
      }
      check();
      if (res.status === 401) {
        const error = await apiErrorFromResponse(res);
        await this.hooks?.signOut();
        throw error;
      }
    }
    if (!res.ok) {
      const error = await apiErrorFromResponse(res);
      if (res.status === 404) {
        for (const chat of scopeChats(scope)) this.waPrivacy.hideChat(chat.accountId, chat.jid);
      }
      throw error;
    }
    return { res, check, scope, method, target };
  }

  /** The guarded call every operation uses: parsed JSON body, or an `ApiError`. */
  async request<T = unknown>(path: string, options: RequestOptions = {}): Promise<T> {
    const { res, check, method, target } = await this.guarded(path, options, false);
    const body = parseBody<unknown>(res.status, await res.text());
    check();
    return this.waPrivacy.filterResponse(method, target, body) as T;
  }

  /** A service path as raw bytes, with the same guards; `/api/v1` in front is accepted. */
  async fetchBlob(path: string, options: RequestOptions = {}): Promise<Blob> {
    const { res, check } = await this.guarded(path, options, true);
    const blob = await res.blob();
    check();
    return blob;
  }

  /** A read shared by callers of the same path within `maxAgeMs` in the same session. */
  sharedGet<T = unknown>(path: string, maxAgeMs = DEFAULT_SHARED_MAX_AGE_MS): Promise<T> {
    const key = stripApiPrefix(path);
    const held = this.shared.get(key);
    const now = this.now();
    if (held && held.generation === this.gen && now - held.startedAt < maxAgeMs) {
      return held.promise as Promise<T>;
    }
    const entry: SharedEntry = {
      generation: this.gen,
      startedAt: now,
      scoped: waScopeOf(key).kind !== 'none',
      promise: this.request<T>(key),
    };
    this.shared.set(key, entry);
    entry.promise.catch(() => {
      if (this.shared.get(key) === entry) this.shared.delete(key);
    });
    return entry.promise as Promise<T>;
  }

  /** Forgets shared reads (all of them, or those the predicate picks). */
  forgetShared(predicate?: (entry: { path: string; scoped: boolean }) => boolean): void {
    if (!predicate) {
      this.shared.clear();
      return;
    }
    for (const [path, entry] of [...this.shared]) {
      if (predicate({ path, scoped: entry.scoped })) this.shared.delete(path);
    }
  }
}
