import type { WaAccount, WaChat } from '../records/work';

// WhatsApp chats can turn private at any moment (hidden, account reset). Every request that
// touches WhatsApp data notes a privacy identity at its start and fails if it changed, so data
// that just became private never reaches a view.

export interface WaChatRef {
  accountId: string;
  jid: string;
}

export type WaScope =
  | { kind: 'none' }
  | { kind: 'global' }
  | { kind: 'account'; accountId: string; jid?: string }
  | { kind: 'chats'; chats: WaChatRef[] };

const API_PREFIX = '/api/v1';
const WA_SOURCE = /^wa:([0-9a-f-]{36}):(\S{3,200})$/i;

function stripPrefix(path: string): string {
  return path.startsWith(API_PREFIX + '/') || path === API_PREFIX
    ? path.slice(API_PREFIX.length)
    : path;
}

function safeDecode(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

function bodyString(body: unknown, key: string): string | undefined {
  if (!body || typeof body !== 'object') return undefined;
  const value = (body as Record<string, unknown>)[key];
  return typeof value === 'string' && value !== '' ? value : undefined;
}

function parseSource(source: string): WaChatRef | null {
  const m = WA_SOURCE.exec(source.trim());
  return m ? { accountId: m[1]!.toLowerCase(), jid: m[2]! } : null;
}

/** The WhatsApp privacy scope of a request, from its path (with query) and JSON body. */
export function waScopeOf(pathWithQuery: string, body?: unknown): WaScope {
  const parsed = new URL(stripPrefix(pathWithQuery), 'http://scope.invalid');
  const path = parsed.pathname;
  const query = parsed.searchParams;
  const segments = path.split('/').filter((s) => s !== '');
  if (segments[0] === 'whatsapp') {
    if ((segments[1] === 'chats' || segments[1] === 'media') && segments.length >= 4) {
      return {
        kind: 'chats',
        chats: [
          { accountId: safeDecode(segments[2]!).toLowerCase(), jid: safeDecode(segments[3]!) },
        ],
      };
    }
    const accountId =
      (segments[1] === 'accounts' && segments[2] ? safeDecode(segments[2]) : undefined) ??
      query.get('accountId') ??
      bodyString(body, 'accountId');
    if (!accountId) return { kind: 'global' };
    const jid = bodyString(body, 'jid');
    return jid
      ? { kind: 'account', accountId: accountId.toLowerCase(), jid }
      : { kind: 'account', accountId: accountId.toLowerCase() };
  }
  if (segments[0] === 'yx') {
    const sources = [
      query.get('source') ?? '',
      bodyString(body, 'source') ?? '',
      ...(query.get('sources') ?? '').split(','),
    ];
    const chats: WaChatRef[] = [];
    for (const s of sources) {
      const ref = s ? parseSource(s) : null;
      if (ref && !chats.some((c) => c.accountId === ref.accountId && c.jid === ref.jid)) {
        chats.push(ref);
      }
    }
    return chats.length > 0 ? { kind: 'chats', chats } : { kind: 'none' };
  }
  return { kind: 'none' };
}

/** The chats a scope names one by one (a 404 for them marks them hidden). */
export function scopeChats(scope: WaScope): WaChatRef[] {
  if (scope.kind === 'chats') return scope.chats;
  if (scope.kind === 'account' && scope.jid) {
    return [{ accountId: scope.accountId, jid: scope.jid }];
  }
  return [];
}

interface AccountState {
  reset: number;
  epoch: number;
  /** null until the service said; false after a reset until it says ready again. */
  ready: boolean | null;
}

interface ChatState {
  counter: number;
  hidden: boolean;
}

const chatKey = (accountId: string, jid: string) => `${accountId.toLowerCase()}\n${jid}`;

export class WaPrivacy {
  private globalEpoch = 0;
  private accounts = new Map<string, AccountState>();
  private chats = new Map<string, ChatState>();
  private listeners = new Set<() => void>();

  /** Called after every privacy change (shared reads are forgotten then). */
  onChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    this.globalEpoch += 1;
    for (const l of [...this.listeners]) l();
  }

  private account(accountId: string): AccountState {
    const id = accountId.toLowerCase();
    let state = this.accounts.get(id);
    if (!state) {
      state = { reset: 0, epoch: 0, ready: null };
      this.accounts.set(id, state);
    }
    return state;
  }

  private chat(accountId: string, jid: string): ChatState {
    const key = chatKey(accountId, jid);
    let state = this.chats.get(key);
    if (!state) {
      state = { counter: 0, hidden: false };
      this.chats.set(key, state);
    }
    return state;
  }

  clear(): void {
    this.accounts.clear();
    this.chats.clear();
    this.changed();
  }

  isHidden(accountId: string, jid: string): boolean {
    return this.chats.get(chatKey(accountId, jid))?.hidden ?? false;
  }

  isAccountReady(accountId: string): boolean | null {
    return this.accounts.get(accountId.toLowerCase())?.ready ?? null;
  }

  hideChat(accountId: string, jid: string): void {
    const chat = this.chat(accountId, jid);
    chat.hidden = true;
    chat.counter += 1;
    this.account(accountId).epoch += 1;
    this.changed();
  }

  unhideChat(accountId: string, jid: string): void {
    const chat = this.chats.get(chatKey(accountId, jid));
    if (!chat?.hidden) return;
    chat.hidden = false;
    chat.counter += 1;
    this.account(accountId).epoch += 1;
    this.changed();
  }

  /** The account's privacy was reset: every chat of it is private until it is ready again. */
  resetAccount(accountId: string): void {
    const account = this.account(accountId);
    account.reset += 1;
    account.epoch += 1;
    account.ready = false;
    this.changed();
  }

  setAccountReady(accountId: string): void {
    const account = this.account(accountId);
    if (account.ready === true) return;
    account.ready = true;
    account.epoch += 1;
    this.changed();
  }

  /** The privacy identity of a scope under the given session identity. */
  identity(scope: WaScope, session: string): string {
    switch (scope.kind) {
      case 'none':
        return session;
      case 'global':
        return `${session}|g${this.globalEpoch}`;
      case 'account': {
        const a = this.accounts.get(scope.accountId);
        const base = `${session}|a${a?.reset ?? 0}.${a?.epoch ?? 0}`;
        if (!scope.jid) return base;
        const c = this.chats.get(chatKey(scope.accountId, scope.jid));
        return `${base}|c${c?.counter ?? 0}`;
      }
      case 'chats':
        return [
          session,
          ...scope.chats.map((ref) => {
            const a = this.accounts.get(ref.accountId.toLowerCase());
            const c = this.chats.get(chatKey(ref.accountId, ref.jid));
            return `${a?.reset ?? 0}.${c?.counter ?? 0}`;
          }),
        ].join('|');
    }
  }

  /** True when a chat of the scope is hidden (its data must not be asked for). */
  scopeHidden(scope: WaScope): boolean {
    return scopeChats(scope).some((c) => this.isHidden(c.accountId, c.jid));
  }

  /** Applies what a WhatsApp list answer says about privacy, and drops chats still private. */
  filterResponse(method: string, pathWithQuery: string, body: unknown): unknown {
    if (method !== 'GET') return body;
    const path = new URL(stripPrefix(pathWithQuery), 'http://scope.invalid').pathname.replace(
      /\/+$/,
      '',
    );
    if (path === '/whatsapp/accounts') {
      const list = Array.isArray(body)
        ? body
        : ((body as { accounts?: unknown } | null)?.accounts ?? null);
      if (Array.isArray(list)) this.applyAccounts(list as WaAccount[]);
      return body;
    }
    if (path === '/whatsapp/chats' && body && typeof body === 'object') {
      const chats = (body as { chats?: unknown }).chats;
      if (!Array.isArray(chats)) return body;
      return { ...(body as object), chats: this.applyChats(chats as WaChat[]) };
    }
    return body;
  }

  private applyAccounts(list: WaAccount[]): void {
    const listed = new Set(list.map((a) => String(a.id).toLowerCase()));
    for (const [id, state] of this.accounts) {
      if (!listed.has(id) && state.ready !== false) this.resetAccount(id);
    }
    for (const a of list) {
      if (a.privacyReady === false) {
        if (this.account(String(a.id)).ready !== false) this.resetAccount(String(a.id));
      } else if (a.privacyReady === true) {
        this.setAccountReady(String(a.id));
      } else {
        this.account(String(a.id));
      }
    }
  }

  private applyChats(chats: WaChat[]): WaChat[] {
    for (const c of chats) {
      if (this.isHidden(c.accountId, c.jid) && this.isAccountReady(c.accountId) !== false) {
        this.unhideChat(c.accountId, c.jid);
      }
    }
    return chats.filter(
      (c) => !this.isHidden(c.accountId, c.jid) && this.isAccountReady(c.accountId) !== false,
    );
  }
}
