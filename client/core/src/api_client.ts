// ApiClient: the one object that owns the session, the request layer, the real-time channel,
// the outbox and the ClientState. A thin facade: the logic lives in the modules it composes.
import { bindEndpoints, type BoundEndpoints } from './endpoints_bound';
import { ApiError, apiErrorFrom, clientErrors, isApiError } from './http/api_error';
import { Http, seg, type ClientPlatform, type RequestOptions } from './http/http_client';
import { CONTRACT_VERSION } from './records/common';
import type {
  CreateTopicRequest,
  EditMessageRequest,
  LinkPreviewMode,
  UpdateTopicRequest,
} from './records/conversations';
import type {
  MessageSound,
  SetAvailabilityRequest,
  SetSleepRequest,
  SetSoundsRequest,
} from './records/identity';
import { deviceId as readDeviceId, deviceName } from './records/device';
import { normalizeEmoji } from './records/emoji';
import { ChannelUnavailable, RealtimeChannel } from './realtime/channel';
import type { AccountEvent, ConversationEvent } from './realtime/events';
import { isQuiet } from './realtime/quiet';
import { applyTyping, TypingThrottle } from './realtime/typing';
import {
  Outbox,
  revivePending,
  sendPayload,
  type DeliveryResult,
  type SendOptions,
} from './outbox/outbox';
import { challengeOf, newVerifier, safeNext } from './session/pkce';
import { defaultSecretStore, type SecretStore } from './session/secret_store';
import {
  isNetworkFailure,
  REFRESH_AHEAD_MS,
  Session,
  type LockManagerLike,
} from './session/session';
import { putIssue } from './state/apply_event';
import {
  initialState,
  StateStore,
  type ClientState,
  type Listener,
  type Notice,
  type PendingMessage,
} from './state/client_state';
import type { CoreContext, HttpLike } from './state/core';
import { MailBatchReader } from './state/mail_batch';
import { ReadMarkSender } from './state/read_marks';
import type {
  AuthGrant,
  Availability,
  Bootstrap,
  Conversation,
  ForwardInfo,
  Issue,
  Mention,
  Message,
  MessageRef,
  Reaction,
  Reminder,
  ScheduledMessage,
  SharedEmail,
  Topic,
  WaChat,
} from './state/records';
import {
  bumpMeta,
  confirmedRead,
  localMarkRead,
  mapConversation,
  mergeReadMarks,
  sortByActivity,
  upsertMessage,
  type ReadAnswer,
} from './state/reducers';
import { mergeMail, putCall, Timelines } from './state/timelines';
import {
  bootKey,
  bootCacheUsable,
  dndKey,
  LAST_USER_KEY,
  outboxKey,
  userPrefix,
} from './store/cache';
import { openKeyValueStore, type KeyValueStore } from './store/key_value_store';
import { sweepMeetingMarkers } from './store/meeting_markers';
import { Persistence } from './store/persistence';

export const BOOTSTRAP_DEBOUNCE_MS = 250;
export const BOOTSTRAP_FRESH_MS = 5000;
export const VISIBLE_FLUSH_WINDOW_MS = 60_000;
export const SSO_VERIFIER_KEY = 'sso:verifier';

export interface ApiClientSettings {
  /** Service base URL; empty means the page's own origin. */
  baseUrl: string;
  platform: ClientPlatform;
  deviceName?: string;
  storage?: KeyValueStore;
  secrets?: SecretStore | null;
  onNotice?: (n: Notice) => void;
  fetch?: typeof fetch;
  locks?: LockManagerLike | null;
  /** Extra socket options (e.g. a certificate authority when not in a browser). */
  socketOptions?: Record<string, unknown>;
  now?: () => number;
}

export interface SignupFields {
  name: string;
  email: string;
  password: string;
  title?: string;
  orgName?: string;
  orgInviteToken?: string;
}

export interface SsoOptions {
  org?: string;
  orgName?: string;
  next?: string;
}

export interface SessionInfo {
  id: string;
  deviceName: string;
  platform: string;
  lastSeenAt: string;
}

function nowIso(now: number): string {
  return new Date(now).toISOString();
}

export class ApiClient implements CoreContext {
  readonly http: Http;
  readonly session: Session;
  readonly store = new StateStore(initialState('loading'));
  readonly kv: KeyValueStore;
  readonly platform: ClientPlatform;
  /** Every service endpoint as an operation; state-aware operations are methods of this class. */
  readonly endpoints: BoundEndpoints;
  private readonly timelines: Timelines;
  private readonly outbox: Outbox;
  private readonly persistence: Persistence;
  private readonly reads: ReadMarkSender;
  private readonly mailReader = new MailBatchReader(async (ids) => {
    const r = await this.http.request<{ mails?: SharedEmail[]; emails?: SharedEmail[] }>(
      `/mail/shared?ids=${ids.map(encodeURIComponent).join(',')}`,
    );
    return r.mails ?? r.emails ?? [];
  });
  private readonly typingThrottle = new TypingThrottle();
  private channel: RealtimeChannel | null = null;
  private readonly seen = new Map<string, Set<number>>();
  private readonly hiddenIssues = new Set<string>();
  private bootstrapTimer: ReturnType<typeof setTimeout> | null = null;
  private bootstrapWaiters: { resolve: () => void }[] = [];
  private lastBootstrapAt = 0;
  /** Counts WhatsApp privacy changes, so a load can tell whether one happened meanwhile. */
  private waChanges = 0;
  /** When the channel last dropped; events sent meanwhile are only in the log. */
  private lostAt = 0;
  private hiddenAt: number | null = null;
  private listenersInstalled = false;
  private deviceIdValue: string | null = null;
  private readonly settings: ApiClientSettings;
  readonly now: () => number;

  constructor(settings: ApiClientSettings) {
    this.settings = settings;
    this.platform = settings.platform;
    this.now = settings.now ?? Date.now;
    this.kv = settings.storage ?? openKeyValueStore();
    this.http = new Http({
      baseUrl: settings.baseUrl,
      platform: settings.platform,
      ...(settings.fetch ? { fetch: settings.fetch } : {}),
      now: this.now,
    });
    this.session = new Session(this.http, {
      raw: (path, init, withToken) => this.http.raw(path, init, withToken),
      secrets:
        settings.secrets === undefined ? defaultSecretStore(settings.platform) : settings.secrets,
      ...(settings.locks !== undefined ? { locks: settings.locks } : {}),
      now: this.now,
    });
    this.endpoints = bindEndpoints(this.http);
    this.http.waPrivacy.onChange(() => {
      this.waChanges += 1;
    });
    this.http.setHooks({
      refresh: () => this.session.refresh(),
      signOut: () => this.handleSignedOut(),
    });
    this.timelines = new Timelines(this);
    this.timelines.onOutboxChanged = () => void this.saveOutbox();
    this.persistence = new Persistence({
      kv: this.kv,
      getState: this.getState,
      userId: () => this.userId(),
      generation: () => this.session.generation,
      now: this.now,
    });
    this.outbox = new Outbox({
      store: this.store,
      deliver: (e) => this.deliver(e),
      persist: (list) => this.persistOutbox(list),
      delivered: (e, r) => this.onDelivered(e, r),
      generation: () => this.session.generation,
      now: this.now,
    });
    this.reads = new ReadMarkSender({ send: (id, seq) => this.sendRead(id, seq) });
    // Provider connection markers never outlive their user in this browser.
    this.store.subscribe((next, prev) => {
      if (next.status === 'loading') return;
      const user = next.status === 'ready' ? (next.data?.me.id ?? null) : null;
      const before = prev.status === 'ready' ? (prev.data?.me.id ?? null) : null;
      if (next.status === prev.status && user === before) return;
      const g = globalThis as { sessionStorage?: Storage; localStorage?: Storage };
      sweepMeetingMarkers(g.sessionStorage ?? null, g.localStorage ?? null, user);
    });
  }

  // ---- CoreContext ---------------------------------------------------------------------------

  get httpLike(): HttpLike {
    return this.http;
  }

  userId(): string | null {
    return this.session.userId;
  }

  notice(n: Notice): void {
    try {
      this.settings.onNotice?.(n);
    } catch {
      // The notification layer's failures are its own.
    }
  }

  markBootDirty(): void {
    this.persistence.markBootDirty();
  }

  markConversationDirty(id: string): void {
    this.persistence.markConversationDirty(id);
  }

  seenAhead(id: string): ReadonlySet<number> | undefined {
    return this.seen.get(id);
  }

  // ---- State ---------------------------------------------------------------------------------

  getState = (): ClientState => this.store.getState();

  subscribe = (listener: Listener): (() => void) => this.store.subscribe(listener);

  getSessionIdentity(): string {
    return this.session.identity();
  }

  private get state(): ClientState {
    return this.store.getState();
  }

  // ---- Start-up and session ------------------------------------------------------------------

  async start(): Promise<void> {
    this.store.set({ status: 'loading' });
    const g = this.session.generation;
    let cached: Bootstrap | null = null;
    try {
      const last = await this.kv.get<string>(LAST_USER_KEY);
      const boot = last ? await this.kv.get(bootKey(last)) : undefined;
      if (bootCacheUsable(boot, last)) {
        cached = { ...(boot.data as Bootstrap), waInbox: [] };
      }
    } catch {
      cached = null;
    }
    if (cached && this.session.generation === g) {
      this.session.userId = cached.me.id;
      this.store.set({ status: 'ready', data: cached });
    }
    const ok = await this.session.refresh();
    if (this.session.generation !== g) return;
    if (ok) {
      try {
        await this.afterLogin();
      } catch (e) {
        if (cached && isNetworkFailure(e)) this.session.needsLogin = true;
        else throw e;
      }
    } else if (cached && this.session.refreshNetworkError) {
      this.session.needsLogin = true;
      this.store.set({ connection: 'offline' });
    } else {
      if (cached) await this.handleSignedOut();
      this.store.set({ status: 'anonymous' });
    }
    this.installPageListeners();
  }

  private installPageListeners(): void {
    if (this.listenersInstalled) return;
    this.listenersInstalled = true;
    const w = globalThis as { addEventListener?: (t: string, f: () => void) => void };
    w.addEventListener?.('online', () => void this.resync());
    const doc = (globalThis as { document?: Document }).document;
    doc?.addEventListener('visibilitychange', () => {
      if (doc.visibilityState === 'hidden') {
        this.hiddenAt = this.now();
        void this.persistence.flush();
      } else {
        const away = this.hiddenAt === null ? 0 : this.now() - this.hiddenAt;
        if (this.state.connection === 'online' && away < VISIBLE_FLUSH_WINDOW_MS) {
          void this.outbox.flush();
        } else {
          void this.resync();
        }
      }
    });
  }

  refresh(): Promise<boolean> {
    return this.session.refresh();
  }

  private async device(): Promise<Record<string, string>> {
    if (!this.deviceIdValue) this.deviceIdValue = await readDeviceId(this.kv);
    const langs =
      typeof navigator !== 'undefined' && navigator.languages ? [...navigator.languages] : [];
    return {
      deviceId: this.deviceIdValue,
      name: this.settings.deviceName ?? deviceName(this.platform, langs),
      platform: this.platform,
      contract: CONTRACT_VERSION,
    };
  }

  private async signedIn(path: string, body: Record<string, unknown>, g?: number): Promise<void> {
    const gen = g ?? this.session.newGeneration();
    const device = await this.device();
    await this.session.signIn(path, { ...body, device }, gen);
    if (this.session.generation !== gen) throw clientErrors.sessionChanged();
    await this.afterLogin();
  }

  login(email: string, password: string): Promise<void> {
    return this.signedIn('/auth/login', { email, password });
  }

  /** Raises `email_confirm_sent` (with `email` and `orgName` in details) when confirmation is on. */
  signup(fields: SignupFields): Promise<void> {
    return this.signedIn('/auth/signup', { ...fields });
  }

  confirmSignup(token: string): Promise<void> {
    return this.signedIn('/auth/signup/confirm', { token });
  }

  private async publicGet<T>(path: string): Promise<T> {
    let res: Response;
    try {
      res = await this.http.raw(path, {}, false);
    } catch {
      throw new ApiError(0, 'network', 'Sin conexión con el servidor');
    }
    const text = await res.text();
    if (!res.ok) throw apiErrorFrom(res.status, res.statusText, text);
    return (text ? JSON.parse(text) : null) as T;
  }

  previewSignupConfirmation(token: string) {
    return this.publicGet<{
      name: string;
      email: string;
      orgName: string | null;
      joining: boolean;
    }>(`/auth/signup/confirm/${seg(token)}`);
  }

  previewInvitation(token: string) {
    return this.publicGet<Record<string, unknown>>(`/invitations/${seg(token)}`);
  }

  previewOrgInvitation(token: string) {
    return this.publicGet<Record<string, unknown>>(`/org-invitations/${seg(token)}`);
  }

  async acceptInvitation(
    token: string,
  ): Promise<{ conversationIds: string[]; workspaceId: string | null }> {
    const r = await this.http.request<{ conversationIds: string[]; workspaceId: string | null }>(
      `/invitations/${seg(token)}/accept`,
      { method: 'POST', json: {} },
    );
    await this.loadBootstrap();
    return r;
  }

  async ssoStartUrl(provider: string, options: SsoOptions = {}): Promise<string> {
    const verifier = newVerifier();
    const challenge = await challengeOf(verifier);
    await this.kv.set(SSO_VERIFIER_KEY, verifier);
    const q = new URLSearchParams({
      platform: this.platform,
      code_challenge: challenge,
      code_challenge_method: 'S256',
    });
    if (options.org) q.set('org', options.org);
    if (options.orgName) q.set('org_name', options.orgName);
    if (options.next) q.set('next', safeNext(options.next));
    if (this.platform === 'macos' || this.platform === 'windows')
      q.set('redirect_scheme', 'wendro');
    return `${this.http.url(`/auth/${seg(provider)}/start`)}?${q.toString()}`;
  }

  async ssoComplete(code: string): Promise<void> {
    const g = this.session.newGeneration();
    let verifier: unknown;
    try {
      verifier = await this.kv.get(SSO_VERIFIER_KEY);
      await this.kv.del(SSO_VERIFIER_KEY);
    } catch {
      verifier = undefined;
    }
    if (typeof verifier !== 'string' || !verifier) {
      throw new ApiError(400, 'sso_state', 'Vuelve a iniciar sesión desde esta app.');
    }
    await this.signedIn('/auth/sso/exchange', { code, codeVerifier: verifier }, g);
  }

  sessions(): Promise<{ sessions: SessionInfo[]; current: string }> {
    return this.http.request('/sessions');
  }

  revokeSession(id: string): Promise<unknown> {
    return this.http.request(`/sessions/${seg(id)}`, { method: 'DELETE' });
  }

  async logout(): Promise<void> {
    const done = this.http.raw('/auth/logout', { method: 'POST', json: {} }, true);
    await this.handleSignedOut();
    await done.catch(() => undefined);
  }

  /** Ends the session here: a new generation, nothing of the user left on the device. */
  async handleSignedOut(): Promise<void> {
    const userId = this.session.userId;
    this.session.end();
    this.hiddenIssues.clear();
    this.channel?.close();
    this.channel = null;
    if (this.bootstrapTimer) clearTimeout(this.bootstrapTimer);
    this.bootstrapTimer = null;
    for (const w of this.bootstrapWaiters.splice(0)) w.resolve();
    this.outbox.stop();
    this.reads.cancelAll();
    this.persistence.reset();
    this.timelines.reset();
    this.typingThrottle.clear();
    this.seen.clear();
    this.session.needsLogin = false;
    this.lastBootstrapAt = 0;
    this.store.replace(initialState('anonymous'));
    await this.session.secrets?.set(null);
    if (userId) {
      try {
        await this.kv.clearPrefix(userPrefix(userId));
        if ((await this.kv.get(LAST_USER_KEY)) === userId) await this.kv.del(LAST_USER_KEY);
      } catch {
        // An unwritable store has nothing of the user to leave behind either.
      }
    }
  }

  /** After any sign-in: working set, outbox, channel, then the idle loads. */
  private async afterLogin(): Promise<void> {
    const g = this.session.generation;
    await this.loadBootstrap();
    if (this.session.generation !== g) return;
    const userId = this.session.userId;
    if (!userId) return;
    let list: PendingMessage[] = [];
    try {
      list = revivePending(await this.kv.get(outboxKey(userId)));
    } catch {
      list = [];
    }
    if (this.session.generation !== g) return;
    this.store.set({ status: 'ready', pending: list });
    this.session.needsLogin = false;
    if (!this.deviceIdValue) this.deviceIdValue = await readDeviceId(this.kv);
    this.connect();
    void this.outbox.flush();
    this.whenIdle(() => {
      if (this.session.generation !== g) return;
      void this.loadIdle().finally(() => {
        if (this.session.generation === g) void this.timelines.prefetch();
      });
    });
  }

  private whenIdle(fn: () => void): void {
    const ric = (
      globalThis as { requestIdleCallback?: (f: () => void, o: { timeout: number }) => void }
    ).requestIdleCallback;
    if (ric) ric(fn, { timeout: 2000 });
    else setTimeout(fn, 1200);
  }

  private async loadIdle(): Promise<void> {
    const tasks: Promise<unknown>[] = [
      this.loadReminders(),
      this.loadScheduled(),
      this.loadIssues({ open: true }),
      this.loadTaskInbox(),
    ];
    if (this.state.data?.features?.calls) tasks.push(this.loadActiveCalls());
    await Promise.allSettled(tasks);
  }

  // ---- Working set ---------------------------------------------------------------------------

  async loadBootstrap(): Promise<void> {
    const g = this.session.generation;
    const waBefore = this.waChanges;
    const served = await this.http.request<Bootstrap>('/bootstrap');
    if (this.session.generation !== g) throw clientErrors.sessionChanged();
    const wa = this.http.waPrivacy;
    if (this.waChanges === waBefore) {
      for (const c of served.waInbox ?? []) wa.unhideChat(c.accountId, c.jid);
    }
    served.waInbox = (served.waInbox ?? []).filter(
      (c) => !wa.isHidden(c.accountId, c.jid) && wa.isAccountReady(c.accountId) !== false,
    );
    let data: Bootstrap = { ...served, conversations: sortByActivity(served.conversations ?? []) };
    let dndLocal = false;
    if (!('dndUntil' in data.me)) {
      dndLocal = true;
      let kept: string | null = null;
      try {
        const v = await this.kv.get<string | null>(dndKey(data.me.id));
        if (typeof v === 'string' && Date.parse(v) > this.now()) kept = v;
      } catch {
        kept = null;
      }
      data = { ...data, me: { ...data.me, dndUntil: kept } };
    }
    const held = this.state.data;
    if (held && held.me.id === data.me.id) {
      data = mergeReadMarks(held, data, (id) => this.seen.get(id));
    }
    if (this.session.generation !== g) throw clientErrors.sessionChanged();
    this.lastBootstrapAt = this.now();
    if (this.session.userId !== data.me.id) {
      this.session.userId = data.me.id;
    }
    // Another account's working set must not leak into this one's.
    const base =
      held && held.me.id !== data.me.id
        ? { ...initialState(this.state.status), connection: this.state.connection }
        : this.state;
    if (base !== this.state) this.seen.clear();
    const ids = new Set(data.conversations.map((c) => c.id));
    const conversations = Object.fromEntries(
      Object.entries(base.conversations).filter(([id]) => ids.has(id)),
    );
    let next: ClientState = {
      ...base,
      data,
      dndLocalOnly: dndLocal,
      conversations,
      missedCalls: data.missedCalls ?? base.missedCalls,
    };
    if (data.myActiveCall) next = putCall(next, data.myActiveCall);
    this.store.replace(next);
    this.markBootDirty();
  }

  /** Reload the working set shortly; requests within the window join one reload. */
  scheduleBootstrap(): Promise<void> {
    return new Promise<void>((resolve) => {
      this.bootstrapWaiters.push({ resolve });
      if (this.bootstrapTimer) return;
      this.bootstrapTimer = setTimeout(() => {
        this.bootstrapTimer = null;
        const waiters = this.bootstrapWaiters.splice(0);
        void this.loadBootstrap()
          .catch(() => undefined)
          .finally(() => waiters.forEach((w) => w.resolve()));
      }, BOOTSTRAP_DEBOUNCE_MS);
    });
  }

  // ---- Real-time -----------------------------------------------------------------------------

  connect(): void {
    if (this.channel) return;
    const g = this.session.generation;
    const channel = new RealtimeChannel({
      baseUrl: this.http.baseUrl,
      token: async () => {
        if (this.session.expiresWithin(REFRESH_AHEAD_MS)) await this.session.refresh();
        return this.session.accessToken;
      },
      handlers: {
        status: (s) => {
          if (this.session.generation !== g) return;
          if (s === 'offline' && this.state.connection === 'online') this.lostAt = this.now();
          if (this.state.connection !== s) this.store.set({ connection: s });
        },
        ready: () => {
          if (this.session.generation === g) void this.resync();
        },
        convEvent: (e) => {
          if (this.session.generation === g)
            this.timelines.handleConversationEvent(e as ConversationEvent);
        },
        accountEvent: (e) => {
          if (this.session.generation === g) this.handleAccountEvent(e as AccountEvent);
        },
        typing: (e) => {
          if (this.session.generation === g) this.onTyping(e);
        },
        unauthorized: () => {
          void this.session.refresh().then((ok) => {
            if (this.session.generation !== g) return;
            if (ok) this.channel?.reconnect();
            else void this.handleSignedOut();
          });
        },
      },
      ...(this.settings.socketOptions ? { extra: this.settings.socketOptions } : {}),
    });
    this.channel = channel;
    channel.connect();
  }

  /**
   * Shuts this client down without signing out (the page is closing): timers stop, the channel
   * closes, the persisted state is written, and everything stored stays for the next start.
   */
  async close(): Promise<void> {
    this.channel?.close();
    this.channel = null;
    this.outbox.stop();
    this.reads.cancelAll();
    if (this.bootstrapTimer) clearTimeout(this.bootstrapTimer);
    this.bootstrapTimer = null;
    await this.persistence.flush();
    await this.saveOutbox();
    this.session.newGeneration();
  }

  /** Closes the channel without signing out (tests and offline simulation use it). */
  disconnect(): void {
    if (this.state.connection === 'online') this.lostAt = this.now();
    this.channel?.close();
    this.channel = null;
    this.store.set({ connection: 'offline' });
  }

  private onTyping(e: { conversationId: string; userId: string }): void {
    if (!e || e.userId === this.userId()) return;
    const s = this.state;
    this.store.set({
      typing: {
        ...s.typing,
        [e.conversationId]: applyTyping(s.typing[e.conversationId], e.userId, this.now()),
      },
    });
  }

  typing(conversationId: string): void {
    if (this.typingThrottle.shouldEmit(conversationId, this.now())) {
      this.channel?.emitTyping(conversationId);
    }
  }

  async resync(): Promise<void> {
    if (this.state.status !== 'ready') return;
    const g = this.session.generation;
    if (this.session.needsLogin) {
      const ok = await this.session.refresh();
      if (this.session.generation !== g) return;
      if (ok) await this.afterLogin().catch(() => undefined);
      else if (!this.session.refreshNetworkError) await this.handleSignedOut();
      return;
    }
    this.http.forgetShared();
    this.store.set({ waRevision: this.state.waRevision + 1 });
    try {
      // A reload within the fresh window would still miss what was sent while the channel was
      // down, so a reconnect always reloads.
      const stale = this.now() - this.lastBootstrapAt > BOOTSTRAP_FRESH_MS;
      if (stale || this.lostAt >= this.lastBootstrapAt) await this.loadBootstrap();
      if (this.session.generation !== g) return;
      const s = this.state;
      const runs: Promise<void>[] = [];
      for (const c of s.data?.conversations ?? []) {
        const tl = s.conversations[c.id];
        if (tl?.loaded && c.lastEventSeq > tl.lastEventSeq) runs.push(this.timelines.catchUp(c.id));
      }
      await Promise.all(runs);
    } catch {
      // The next resync tries again.
    }
    if (this.session.generation === g) await this.outbox.flush();
  }

  /** What the channel calls for every conversation event. */
  handleConversationEvent(e: ConversationEvent): void {
    this.timelines.handleConversationEvent(e);
  }

  /** What the channel calls for every account event. */
  handleAccountEvent(e: AccountEvent): void {
    const s = this.state;
    const now = this.now();
    switch (e.type) {
      case 'scope.changed':
        void this.scheduleBootstrap();
        void this.loadIssues({ open: true }).catch(() => undefined);
        break;
      case 'prefs.updated':
        void this.scheduleBootstrap();
        break;
      case 'me.dnd':
      case 'me.sleep': {
        if (!s.data) return;
        const me =
          e.type === 'me.dnd'
            ? { ...s.data.me, dndUntil: e.dndUntil }
            : { ...s.data.me, sleep: e.sleep as Bootstrap['me']['sleep'] };
        this.store.set({ data: { ...s.data, me } });
        this.markBootDirty();
        break;
      }
      case 'person.availability': {
        if (!s.data) return;
        const incoming = e.availability as Availability;
        const newer = (held?: { revision?: number }) =>
          !held || (held.revision ?? 0) <= (incoming.revision ?? 0);
        let data = s.data;
        if (e.userId === data.me.id && newer(data.me.availability)) {
          data = { ...data, me: { ...data.me, availability: incoming } };
        }
        data = {
          ...data,
          people: data.people.map((p) =>
            p.id === e.userId && newer(p.availability) ? { ...p, availability: incoming } : p,
          ),
        };
        this.store.set({ data });
        break;
      }
      case 'issue.updated':
        this.putIssues([e.issue]);
        break;
      case 'issue.personal':
        this.putIssues([e.issue]);
        break;
      case 'issue.inbox': {
        if (e.issue) this.putIssues([e.issue]);
        const st = this.state;
        this.store.set({
          taskInbox: [e.item, ...st.taskInbox.filter((i) => i.issueId !== e.item.issueId)],
        });
        if (!isQuiet(st.data?.me, now)) {
          this.notice({ kind: 'taskInbox', item: e.item, issue: e.issue ?? null });
        }
        break;
      }
      case 'issue.inbox_seen': {
        const ids = e.issueIds ? new Set(e.issueIds) : null;
        this.store.set({ taskInbox: ids ? s.taskInbox.filter((i) => !ids.has(i.issueId)) : [] });
        break;
      }
      case 'issue.hidden': {
        this.hiddenIssues.add(e.issueId);
        const held = s.issues[e.issueId];
        const issues = { ...s.issues };
        delete issues[e.issueId];
        this.store.set({ issues, taskInbox: s.taskInbox.filter((i) => i.issueId !== e.issueId) });
        const conv = e.conversationId ?? held?.conversationId;
        if (conv) this.recountIssues(conv);
        break;
      }
      case 'call.updated':
        this.store.update((st) => putCall(st, e.call));
        break;
      case 'calls.missed':
        this.store.set({ missedCalls: e.missedCalls });
        break;
      case 'call.processing':
      case 'call.transcript':
        this.notice({ kind: 'callTranscript', event: e as unknown as Record<string, unknown> });
        break;
      case 'call.answered':
        if (e.deviceKey !== this.callDeviceKey()) {
          this.notice({ kind: 'callHandled', callId: e.callId, how: 'answered', label: e.label });
        }
        break;
      case 'call.declined':
        this.notice({ kind: 'callHandled', callId: e.callId, how: 'declined' });
        break;
      case 'call.ringing':
        this.store.update((st) => putCall(st, e.call));
        if (!isQuiet(s.data?.me, now)) {
          this.notice({
            kind: 'callRinging',
            call: e.call,
            callerName: e.callerName,
            conversationTitle: e.conversationTitle,
          });
        }
        break;
      case 'reminders.changed':
        void this.loadReminders().catch(() => undefined);
        break;
      case 'reminder.due': {
        const reminders = [...s.reminders.filter((r) => r.id !== e.reminder.id), e.reminder].sort(
          (a, b) => (a.remindAt < b.remindAt ? -1 : a.remindAt > b.remindAt ? 1 : 0),
        );
        this.store.set({ reminders });
        this.notice({ kind: 'reminder', reminder: e.reminder });
        break;
      }
      case 'scheduled.updated':
        this.putScheduled(e.scheduled);
        break;
      case 'event.soon':
        this.store.set({ events: { ...s.events, [e.event.id]: e.event } });
        this.notice({ kind: 'eventSoon', event: e.event, minutes: e.minutes });
        break;
      case 'whatsapp.updated':
      case 'wa.drafts':
        this.store.set({ waRevision: s.waRevision + 1 });
        break;
      case 'drive.updated':
        this.store.set({ driveRevision: s.driveRevision + 1 });
        break;
      case 'wa.privacy':
        this.applyWaPrivacy(e.accountId, e.jids ?? [], e.reset === true);
        break;
      case 'wa.inbox': {
        if (!s.data) return;
        const chat = e.chat;
        const others = (s.data.waInbox ?? []).filter(
          (c) => !(c.accountId === chat.accountId && c.jid === chat.jid),
        );
        const visible =
          !!chat.inboxPlace &&
          !chat.hidden &&
          !this.http.waPrivacy.isHidden(chat.accountId, chat.jid) &&
          this.http.waPrivacy.isAccountReady(chat.accountId) !== false;
        this.store.set({ data: { ...s.data, waInbox: visible ? [chat, ...others] : others } });
        break;
      }
      case 'read.updated':
        if (typeof e.readRevision !== 'number') void this.scheduleBootstrap();
        else
          this.applyConfirmedRead(e.conversationId, {
            lastReadSeq: e.seq,
            readRevision: e.readRevision,
            ...(typeof e.unreadMentions === 'number' ? { unreadMentions: e.unreadMentions } : {}),
          });
        break;
      default:
        break;
    }
  }

  /**
   * A privacy change for a WhatsApp account or some of its chats: requests in flight for them
   * fail, their cached reads go, and they leave the main list at once.
   */
  applyWaPrivacy(accountId: string, jids: string[], reset: boolean): void {
    const wa = this.http.waPrivacy;
    if (reset) wa.resetAccount(accountId);
    for (const jid of jids) wa.hideChat(accountId, jid);
    const s = this.state;
    const held = s.waPrivacy[accountId] ?? { epoch: 0, blockedJids: [], ready: true };
    const blocked = [...new Set([...held.blockedJids, ...jids])];
    const next = { epoch: held.epoch + 1, blockedJids: blocked, ready: reset ? false : held.ready };
    let data = s.data;
    if (data?.waInbox) {
      const hit = (c: WaChat) =>
        c.accountId === accountId && (reset || jids.length === 0 || jids.includes(c.jid));
      const inbox = data.waInbox.filter((c) => !hit(c));
      if (inbox.length !== data.waInbox.length) data = { ...data, waInbox: inbox };
    }
    this.store.set({
      data,
      waPrivacy: { ...s.waPrivacy, [accountId]: next },
      waRevision: s.waRevision + 1,
    });
    this.markBootDirty();
  }

  private callDeviceKey(): string {
    const id = this.deviceIdValue ?? '';
    return id.replace(/[^A-Za-z0-9_-]/g, '').slice(0, 8) || 'web';
  }

  // ---- Timelines -----------------------------------------------------------------------------

  openConversation(id: string, force = false, signal?: AbortSignal): Promise<void> {
    return this.timelines.openConversation(id, force, signal);
  }

  loadOlder(id: string, n?: number): Promise<boolean> {
    return this.timelines.loadOlder(id, n);
  }

  ensureMessage(id: string, messageId: string, seq: number): Promise<boolean> {
    return this.timelines.ensureMessage(id, messageId, seq);
  }

  catchUp(id: string): Promise<void> {
    return this.timelines.catchUp(id);
  }

  prefetch(): Promise<void> {
    return this.timelines.prefetch();
  }

  readOnlyMessages(id: string, before?: number, limit = 50) {
    const q = before ? `&before=${before}` : '';
    return this.http.request<{ messages: Message[]; hasMore: boolean; lastEventSeq: number }>(
      `/conversations/${seg(id)}/messages?limit=${limit}${q}`,
    );
  }

  // ---- Read marks ----------------------------------------------------------------------------

  /** The timeline showed `seq` beyond the read mark; it never counts as unread again. */
  noteSeen(conversationId: string, seq: number): void {
    let set = this.seen.get(conversationId);
    if (!set) this.seen.set(conversationId, (set = new Set()));
    set.add(seq);
  }

  private updateConversation(id: string, fn: (c: Conversation) => Conversation): void {
    const data = this.state.data;
    if (!data) return;
    const next = mapConversation(data, id, fn);
    if (next !== data) {
      this.store.set({ data: next });
      this.markBootDirty();
    }
  }

  private conversation(id: string): Conversation | undefined {
    return this.state.data?.conversations.find((c) => c.id === id);
  }

  markRead(id: string, seq: number): void {
    const c = this.conversation(id);
    if (!c) return;
    const next = localMarkRead(c, seq, this.seen.get(id));
    if (!next) return;
    this.updateConversation(id, () => next);
    this.reads.queue(id, next.lastReadSeq);
  }

  markConversationRead(id: string): void {
    const c = this.conversation(id);
    if (c) this.markRead(id, c.lastMessageSeq);
  }

  private async sendRead(id: string, seq: number): Promise<void> {
    const g = this.session.generation;
    try {
      const a = await this.http.request<ReadAnswer>(`/conversations/${seg(id)}/read`, {
        method: 'POST',
        json: { seq },
      });
      if (this.session.generation === g) this.applyConfirmedRead(id, a);
    } catch {
      if (this.session.generation === g) void this.scheduleBootstrap();
    }
  }

  applyConfirmedRead(id: string, a: ReadAnswer): void {
    this.updateConversation(id, (c) => confirmedRead(c, a, this.seen.get(id)));
  }

  async markUnread(id: string): Promise<void> {
    const c = this.conversation(id);
    if (!c || c.lastMessageSeq <= c.historyFromSeq) return;
    const g = this.session.generation;
    const a = await this.http.request<ReadAnswer>(`/conversations/${seg(id)}/unread`, {
      method: 'POST',
      json: { seq: c.lastMessageSeq },
    });
    if (this.session.generation !== g) return;
    // Marking unread moves the mark back, so it is taken as served whatever the local value.
    this.updateConversation(id, (cc) => {
      const next = { ...cc, lastReadSeq: a.lastReadSeq };
      if (typeof a.readRevision === 'number') next.readRevision = a.readRevision;
      return confirmedRead(
        next,
        {
          lastReadSeq: a.lastReadSeq,
          ...(a.readRevision !== undefined ? { readRevision: a.readRevision } : {}),
        },
        this.seen.get(id),
      );
    });
  }

  async markTreeRead(id: string): Promise<void> {
    const data = this.state.data;
    if (!data) return;
    const items = data.conversations
      .filter((c) => c.id === id || (c.parentId === id && c.deriveKind !== 'side'))
      .filter(
        (c) => c.unread > 0 || (c.unreadMentions ?? 0) > 0 || c.lastReadSeq < c.lastMessageSeq,
      )
      .map((c) => ({ conversationId: c.id, seq: c.lastMessageSeq }));
    if (items.length === 0) return;
    const g = this.session.generation;
    const r = await this.http.request<{ marked: ({ conversationId: string } & ReadAnswer)[] }>(
      `/conversations/${seg(id)}/read-tree`,
      { method: 'POST', json: { items } },
    );
    if (this.session.generation !== g) return;
    for (const m of r.marked ?? []) this.applyConfirmedRead(m.conversationId, m);
  }

  // ---- Outbox --------------------------------------------------------------------------------

  send(
    conversationId: string,
    text: string,
    replyTo: string | null = null,
    forwarded: ForwardInfo | null = null,
    options: SendOptions = {},
  ): PendingMessage | null {
    return this.outbox.send(conversationId, text, replyTo, forwarded, options);
  }

  retry(clientMessageId: string): void {
    this.outbox.retry(clientMessageId);
  }

  discard(clientMessageId: string): void {
    this.outbox.discard(clientMessageId);
  }

  flush(): Promise<void> {
    return this.outbox.flush();
  }

  private async persistOutbox(list: readonly PendingMessage[]): Promise<void> {
    const userId = this.userId();
    if (userId) await this.kv.set(outboxKey(userId), list);
  }

  private saveOutbox(): Promise<void> {
    return this.persistOutbox(this.state.pending).catch(() => undefined);
  }

  /** The channel with an 8 s acknowledgement; HTTPS with the same client id when it fails. */
  private async deliver(entry: PendingMessage): Promise<DeliveryResult> {
    const payload = sendPayload(entry);
    if (this.channel?.connected) {
      try {
        return await this.channel.send(payload);
      } catch (e) {
        if (!(e instanceof ChannelUnavailable)) throw e;
      }
    }
    const { conversationId: _c, ...body } = payload;
    try {
      return await this.http.request<DeliveryResult>(
        `/conversations/${seg(entry.conversationId)}/messages`,
        {
          method: 'POST',
          json: body,
        },
      );
    } catch (e) {
      if (isApiError(e)) throw e;
      throw new ApiError(0, 'network', 'Sin conexión con el servidor');
    }
  }

  private onDelivered(entry: PendingMessage, r: DeliveryResult): void {
    this.mergeMessage(r.message);
    if (r.droppedMentions && r.droppedMentions.length > 0) {
      this.notice({
        kind: 'mentionsDropped',
        conversationId: entry.conversationId,
        userIds: r.droppedMentions.map(String),
      });
    }
  }

  /** Puts a message the service returned into its loaded timeline and the list summary. */
  private mergeMessage(m: Message): void {
    const userId = this.userId();
    const s = this.state;
    const tl = s.conversations[m.conversationId];
    let next: ClientState = s;
    if (tl?.loaded) {
      next = {
        ...next,
        conversations: {
          ...next.conversations,
          [m.conversationId]: { ...tl, messages: upsertMessage(tl.messages, m) },
        },
      };
    }
    if (next.data && userId) {
      const data = bumpMeta(next.data, m, userId, this.seen.get(m.conversationId));
      if (data !== next.data) next = { ...next, data };
      else if (
        next.data.conversations.find((c) => c.id === m.conversationId)?.lastMessageSeq === m.seq
      ) {
        next = {
          ...next,
          data: mapConversation(next.data, m.conversationId, (c) => ({
            ...c,
            lastMessagePreview: m.viewOnce ? '①' : m.body.slice(0, 140),
          })),
        };
      }
    }
    if (next !== s) {
      this.store.replace(next);
      if (tl?.loaded) this.markConversationDirty(m.conversationId);
      if (next.data !== s.data) this.markBootDirty();
    }
  }

  // ---- Messages, reactions, pins, topics -----------------------------------------------------

  /** Runs a request and raises `session_changed` when the user changed meanwhile. */
  private async guard<T>(fn: () => Promise<T>): Promise<T> {
    const g = this.session.generation;
    const r = await fn();
    if (this.session.generation !== g) throw clientErrors.sessionChanged();
    return r;
  }

  async editMessage(
    id: string,
    body: string,
    mentions?: Mention[],
    refs?: MessageRef[],
  ): Promise<Message> {
    const req: EditMessageRequest = { body };
    if (mentions) req.mentions = mentions;
    if (refs) req.refs = refs;
    const m = await this.guard(() => this.endpoints.editMessage(id, req));
    this.mergeMessage(m);
    return m;
  }

  async deleteMessage(id: string): Promise<Message> {
    const m = await this.guard(() => this.endpoints.deleteMessage(id));
    this.mergeMessage(m);
    return m;
  }

  async setMessageTopic(id: string, topicId: string | null): Promise<Message> {
    const m = await this.guard(() => this.endpoints.setMessageTopic(id, topicId));
    this.mergeMessage(m);
    return m;
  }

  /** Opens a view-once message; the held copy is marked opened with what the service gave. */
  async openViewOnce(id: string): Promise<{ body: string; attachments: unknown[] }> {
    try {
      const r = await this.guard(() => this.endpoints.openViewOnce(id));
      this.markViewOnceOpened(id);
      return r;
    } catch (e) {
      if (isApiError(e) && (e.code === 'already_opened' || e.code === 'expired')) {
        this.markViewOnceOpened(id);
      }
      throw e;
    }
  }

  markViewOnceOpened(id: string): void {
    const held = this.findMessage(id);
    if (held && held.viewOnceState !== 'opened') {
      this.replaceMessage({ ...held, viewOnceState: 'opened' });
    }
  }

  private findMessage(id: string): Message | undefined {
    for (const tl of Object.values(this.state.conversations)) {
      const m = tl.messages.find((x) => x.id === id);
      if (m) return m;
    }
    return undefined;
  }

  private replaceMessage(m: Message): void {
    const tl = this.state.conversations[m.conversationId];
    if (!tl) return;
    this.store.set({
      conversations: {
        ...this.state.conversations,
        [m.conversationId]: { ...tl, messages: upsertMessage(tl.messages, m) },
      },
    });
  }

  private sortReminders(list: Reminder[]): Reminder[] {
    return list.sort((a, b) => (a.remindAt < b.remindAt ? -1 : a.remindAt > b.remindAt ? 1 : 0));
  }

  /** Optimistic: the user's reaction moves at once and comes back if the service refuses. */
  async react(
    messageId: string,
    emojiInput: string,
    on: boolean,
    remindAt?: string,
  ): Promise<void> {
    const emoji = normalizeEmoji(emojiInput);
    if (!emoji) throw new ApiError(400, 'invalid_emoji', 'invalid_emoji');
    const userId = this.userId();
    const held = this.findMessage(messageId);
    if (held && userId) {
      const groups: Reaction[] = held.reactions.map((r) =>
        r.emoji === emoji ? { ...r, userIds: r.userIds.filter((u) => u !== userId) } : r,
      );
      if (on) {
        const i = groups.findIndex((r) => r.emoji === emoji);
        if (i >= 0) groups[i] = { ...groups[i]!, userIds: [...groups[i]!.userIds, userId] };
        else groups.push({ emoji, userIds: [userId] });
      }
      this.replaceMessage({
        ...held,
        reactions: groups.filter((r) => r.userIds.length > 0 || (r.external?.length ?? 0) > 0),
      });
    }
    try {
      const r = await this.guard(() =>
        on
          ? this.endpoints.addReaction(messageId, emoji, remindAt ? { remindAt } : {})
          : this.endpoints.removeReaction(messageId, emoji),
      );
      if (r?.message) this.mergeMessage(r.message);
      if (r?.reminder || r?.closedReminderIds) {
        const closed = new Set(r.closedReminderIds ?? []);
        const list = this.state.reminders.filter(
          (x) => !closed.has(x.id) && x.id !== r.reminder?.id,
        );
        if (r.reminder) list.push(r.reminder);
        this.store.set({ reminders: this.sortReminders(list) });
      }
    } catch (e) {
      const cur = held ? this.findMessage(messageId) : undefined;
      if (held && cur) this.replaceMessage({ ...cur, reactions: held.reactions });
      throw e;
    }
  }

  async setMessagePinned(
    conversationId: string,
    messageId: string,
    pinned: boolean,
  ): Promise<void> {
    const r = await this.guard(() => this.endpoints.setMessagePinned(messageId, pinned));
    if (r?.messageIds)
      this.store.set({ pins: { ...this.state.pins, [conversationId]: r.messageIds } });
  }

  async loadPins(conversationId: string): Promise<Message[]> {
    const r = await this.guard(() => this.endpoints.loadPins(conversationId));
    const messages = r.messages ?? [];
    this.store.set({ pins: { ...this.state.pins, [conversationId]: messages.map((m) => m.id) } });
    return messages;
  }

  private setTopics(conversationId: string, topics: readonly Topic[]): void {
    this.store.set({
      topics: {
        ...this.state.topics,
        [conversationId]: [...topics].sort((a, b) => a.position - b.position),
      },
    });
  }

  async loadTopics(conversationId: string): Promise<void> {
    const r = await this.guard(() => this.endpoints.loadTopics(conversationId));
    this.setTopics(conversationId, r.topics);
  }

  async createTopic(
    conversationId: string,
    fields: CreateTopicRequest,
  ): Promise<Topic | undefined> {
    const r = await this.guard(() => this.endpoints.createTopic(conversationId, fields));
    this.setTopics(conversationId, r.topics);
    return r.topic;
  }

  async updateTopic(
    conversationId: string,
    topicId: string,
    fields: UpdateTopicRequest,
  ): Promise<void> {
    const r = await this.guard(() => this.endpoints.updateTopic(topicId, fields));
    this.setTopics(conversationId, r.topics);
  }

  /** Deleting a topic also clears it from the messages of the open timeline. */
  async deleteTopic(conversationId: string, topicId: string): Promise<void> {
    const r = await this.guard(() => this.endpoints.deleteTopic(topicId));
    this.setTopics(conversationId, r.topics);
    const tl = this.state.conversations[conversationId];
    if (tl && tl.messages.some((m) => m.topicId === topicId)) {
      this.store.set({
        conversations: {
          ...this.state.conversations,
          [conversationId]: {
            ...tl,
            messages: tl.messages.map((m) =>
              m.topicId === topicId ? { ...m, topicId: null, topicBy: null } : m,
            ),
          },
        },
      });
    }
  }

  /** Optimistic: positions follow the new order at once; the old list returns on failure. */
  async reorderTopics(conversationId: string, ids: string[]): Promise<void> {
    const before = this.state.topics[conversationId] ?? [];
    const pos = new Map(ids.map((id, i) => [id, i]));
    this.setTopics(
      conversationId,
      before.map((t) => (pos.has(t.id) ? { ...t, position: pos.get(t.id)! } : t)),
    );
    try {
      const r = await this.guard(() => this.endpoints.reorderTopics(conversationId, ids));
      if (r?.topics) this.setTopics(conversationId, r.topics);
    } catch (e) {
      this.store.set({ topics: { ...this.state.topics, [conversationId]: before } });
      throw e;
    }
  }

  // ---- Preferences ---------------------------------------------------------------------------

  /**
   * Pin, mute and sound change the local record first. A failure leaves the change in place and
   * is raised for the view to show, as the conversation list expects.
   */
  async setConversationPrefs(
    id: string,
    prefs: { pinned?: boolean; mutedUntil?: string | null; sound?: MessageSound | null },
  ): Promise<void> {
    this.updateConversation(id, (c) => {
      const n = { ...c };
      if (prefs.pinned !== undefined) n.pinnedAt = prefs.pinned ? nowIso(this.now()) : null;
      if (prefs.mutedUntil !== undefined) n.mutedUntil = prefs.mutedUntil;
      if (prefs.sound !== undefined) n.sound = prefs.sound;
      return n;
    });
    await this.guard(() => this.endpoints.setConversationPrefs(id, prefs));
  }

  async setLinkPreviewMode(id: string, mode: LinkPreviewMode): Promise<void> {
    this.updateConversation(id, (c) => ({ ...c, linkPreviews: mode }));
    await this.guard(() => this.endpoints.setLinkPreviewMode(id, mode));
  }

  async setWorkspacePinned(workspaceId: string, pinned: boolean): Promise<void> {
    const data = this.state.data;
    if (data) {
      this.store.set({
        data: {
          ...data,
          workspaces: data.workspaces.map((w) =>
            w.id === workspaceId ? { ...w, pinnedAt: pinned ? nowIso(this.now()) : null } : w,
          ),
        },
      });
      this.markBootDirty();
    }
    await this.guard(() => this.endpoints.setWorkspacePinned(workspaceId, pinned));
  }

  private patchMe(patch: Partial<Bootstrap['me']>): Bootstrap['me'] | null {
    const d = this.state.data;
    if (!d) return null;
    const before = d.me;
    this.store.set({ data: { ...d, me: { ...d.me, ...patch } } });
    this.markBootDirty();
    return before;
  }

  /** Runs an optimistic change of `me`, restoring the previous fields if the service refuses. */
  private async optimisticMe<T>(
    patch: Partial<Bootstrap['me']>,
    send: () => Promise<T>,
  ): Promise<T> {
    const before = this.patchMe(patch);
    try {
      return await this.guard(send);
    } catch (e) {
      if (before && this.state.data) {
        const restore: Partial<Bootstrap['me']> = {};
        for (const k of Object.keys(patch) as (keyof Bootstrap['me'])[]) {
          (restore as Record<string, unknown>)[k] = before[k];
        }
        this.patchMe(restore);
      }
      throw e;
    }
  }

  async setSounds(body: SetSoundsRequest): Promise<void> {
    const patch: Partial<Bootstrap['me']> = {};
    if (body.messageSound !== undefined) patch.messageSound = body.messageSound;
    if (body.ringtone !== undefined) patch.ringtone = body.ringtone;
    await this.optimisticMe(patch, () => this.endpoints.setSounds(body));
  }

  async setLinkDigest(on: boolean): Promise<void> {
    const r = await this.optimisticMe({ linkDigest: on }, () => this.endpoints.setLinkDigest(on));
    if (r && typeof r === 'object') this.patchMe(r as Partial<Bootstrap['me']>);
  }

  async setSleep(body: SetSleepRequest): Promise<void> {
    const r = await this.guard(() => this.endpoints.setSleep(body));
    if (r?.sleep) this.patchMe({ sleep: r.sleep });
  }

  async setAvailability(body: SetAvailabilityRequest): Promise<void> {
    const r = await this.guard(() => this.endpoints.setAvailability(body));
    if (r?.availability) this.patchMe({ availability: r.availability });
  }

  /**
   * Optimistic. Without a service endpoint (404) the end is kept on this device; any other
   * failure restores the previous value.
   */
  async setDnd(until: string | null): Promise<void> {
    const data = this.state.data;
    if (!data) return;
    const previous = data.me.dndUntil ?? null;
    this.patchMe({ dndUntil: until });
    try {
      const r = await this.guard(() => this.endpoints.setDnd(until));
      if (r && 'dndUntil' in r) {
        this.store.set({ dndLocalOnly: false });
        this.patchMe({ dndUntil: r.dndUntil ?? null });
        return;
      }
      await this.kv.set(dndKey(data.me.id), until).catch(() => undefined);
      this.store.set({ dndLocalOnly: true });
    } catch (e) {
      if (isApiError(e) && e.status === 404) {
        await this.kv.set(dndKey(data.me.id), until).catch(() => undefined);
        this.store.set({ dndLocalOnly: true });
        return;
      }
      this.patchMe({ dndUntil: previous });
      throw e;
    }
  }

  // ---- Tasks, reminders, scheduled, calls ----------------------------------------------------

  putIssues(list: Issue[]): void {
    const me = this.userId();
    const touched = new Set<string>();
    this.store.update((s) => {
      let next = s;
      for (const i of list) {
        if (this.hiddenIssues.has(i.id)) continue;
        if (!i.conversationId && i.ownerId !== me) continue;
        const old = next.issues[i.id];
        if (old?.conversationId) touched.add(old.conversationId);
        if (i.conversationId) touched.add(i.conversationId);
        next = putIssue(next, i);
      }
      return next;
    });
    for (const c of touched) this.recountIssues(c);
  }

  recountIssues(conversationId: string): void {
    const open = Object.values(this.state.issues).filter(
      (i) => i.conversationId === conversationId && i.status !== 'done' && i.status !== 'cancelled',
    ).length;
    this.updateConversation(conversationId, (c) =>
      c.openIssues === open ? c : { ...c, openIssues: open },
    );
  }

  async loadIssues(
    q: { workspaceId?: string; conversationId?: string; mine?: boolean; open?: boolean } = {},
  ): Promise<void> {
    const p = new URLSearchParams();
    if (q.workspaceId) p.set('workspaceId', q.workspaceId);
    if (q.conversationId) p.set('conversationId', q.conversationId);
    if (q.mine) p.set('mine', '1');
    if (q.open) p.set('open', '1');
    const qs = p.toString();
    const g = this.session.generation;
    const r = await this.http.sharedGet<{ issues: Issue[] }>(`/issues${qs ? `?${qs}` : ''}`);
    if (this.session.generation === g) this.putIssues(r.issues ?? []);
  }

  async loadTaskInbox(): Promise<void> {
    const g = this.session.generation;
    let items: ClientState['taskInbox'] = [];
    try {
      const r = await this.http.request<{ items: ClientState['taskInbox'] }>('/issues/inbox');
      items = r.items ?? [];
    } catch {
      items = [];
    }
    if (this.session.generation === g) this.store.set({ taskInbox: items });
  }

  async loadReminders(): Promise<void> {
    const g = this.session.generation;
    const r = await this.http.request<{ reminders: Reminder[] }>('/reminders');
    if (this.session.generation !== g) return;
    this.store.set({
      reminders: [...(r.reminders ?? [])].sort((a, b) =>
        a.remindAt < b.remindAt ? -1 : a.remindAt > b.remindAt ? 1 : 0,
      ),
    });
  }

  async deleteIssue(id: string): Promise<void> {
    const r = await this.guard(() => this.endpoints.deleteIssue(id));
    const gone = new Set(r.deleted ?? [id]);
    const s = this.state;
    const convs = new Set<string>();
    const issues = { ...s.issues };
    for (const d of gone) {
      const held = issues[d];
      if (held?.conversationId) convs.add(held.conversationId);
      delete issues[d];
    }
    this.store.set({ issues, taskInbox: s.taskInbox.filter((i) => !gone.has(i.issueId)) });
    for (const c of convs) this.recountIssues(c);
  }

  /**
   * The task report: tasks hidden after it was asked for stay hidden, and of the held and the
   * reported copy the newer by `updatedAt` is kept.
   */
  async issueReport(): Promise<Issue[]> {
    const r = await this.guard(() => this.endpoints.issueReport());
    // Hidden while the report was on its way (or before): it must not come back.
    const fresh = (r.issues ?? []).filter((i) => !this.hiddenIssues.has(i.id));
    const held = this.state.issues;
    const newer = fresh.map((i) => {
      const h = held[i.id];
      return h && h.updatedAt > i.updatedAt ? h : i;
    });
    this.putIssues(newer);
    return newer;
  }

  /** Optimistic; a failure is ignored (the inbox is reloaded with the next change anyway). */
  async markTaskInboxSeen(issueIds?: string[]): Promise<void> {
    const ids = issueIds ? new Set(issueIds) : null;
    this.store.set({
      taskInbox: ids ? this.state.taskInbox.filter((i) => !ids.has(i.issueId)) : [],
    });
    await this.endpoints.markTaskInboxSeen(issueIds ? { issueIds } : {}).catch(() => undefined);
  }

  async completeReminder(id: string): Promise<void> {
    await this.guard(() => this.endpoints.completeReminder(id));
    this.store.set({ reminders: this.state.reminders.filter((r) => r.id !== id) });
  }

  async snoozeReminder(id: string, until: string): Promise<void> {
    const r = await this.guard(() => this.endpoints.snoozeReminder(id, until));
    const held = this.state.reminders.find((x) => x.id === id);
    const next: Reminder | undefined =
      r?.reminder ?? (held ? { ...held, remindAt: until, firedAt: null } : undefined);
    if (!next) return;
    this.store.set({
      reminders: this.sortReminders([...this.state.reminders.filter((x) => x.id !== id), next]),
    });
  }

  /** Keeps the held full body when the update is not the full mail. */
  putMail(mail: SharedEmail): void {
    this.store.update((s) => ({
      ...s,
      mails: { ...s.mails, [mail.id]: mergeMail(s.mails[mail.id], mail) },
    }));
  }

  /** One shared mail, read together with others asked for at the same moment. */
  async loadSharedMail(id: string): Promise<SharedEmail> {
    const g = this.session.generation;
    const m = await this.mailReader.read(id);
    if (this.session.generation !== g) throw clientErrors.sessionChanged();
    this.putMail(m);
    return this.state.mails[id] ?? m;
  }

  putScheduled(m: ScheduledMessage): void {
    const keep = m.status === 'pending' || m.status === 'sending' || m.status === 'failed';
    const list = this.state.scheduled.filter((x) => x.id !== m.id);
    if (keep) list.push(m);
    this.store.set({
      scheduled: list.sort((a, b) => (a.sendAt < b.sendAt ? -1 : a.sendAt > b.sendAt ? 1 : 0)),
    });
  }

  async loadScheduled(): Promise<void> {
    const g = this.session.generation;
    const r = await this.http.request<{ scheduled: ScheduledMessage[] }>('/scheduled');
    if (this.session.generation !== g) return;
    this.store.set({ scheduled: [] });
    for (const m of r.scheduled ?? []) this.putScheduled(m);
  }

  async loadActiveCalls(): Promise<void> {
    const g = this.session.generation;
    const r = await this.http.sharedGet<{ calls: import('./state/records').Call[] }>(
      '/calls/active',
      3000,
    );
    if (this.session.generation !== g) return;
    this.store.update((s) => (r.calls ?? []).reduce(putCall, s));
  }

  // ---- Membership changes --------------------------------------------------------------------

  /** Any change of membership or structure: send it, then reload the working set. */
  async changeStructure<T>(path: string, options: RequestOptions): Promise<T> {
    const r = await this.guard(() => this.http.request<T>(path, options));
    await this.loadBootstrap();
    return r;
  }

  /** Grants installed by tools (tests, the desktop bridge) go through the same path. */
  async useGrant(grant: AuthGrant): Promise<void> {
    const g = this.session.newGeneration();
    await this.session.applyGrant(grant);
    if (this.session.generation !== g) throw clientErrors.sessionChanged();
    await this.afterLogin();
  }
}
