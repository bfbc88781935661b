// Timelines of open conversations: opening (shared, cache first), older pages, catch-up from the
// event log, and the handling of live conversation events with gap detection.
import type { ConversationEvent } from '../realtime/events';
import { isQuiet } from '../realtime/quiet';
import { convKey, usableConversationCache } from '../store/cache';
import { applyEvents, applyToTimeline, putIssue } from './apply_event';
import { emptyConversationState, type ClientState, type ConversationState } from './client_state';
import type { CoreContext } from './core';
import type { Call, Conversation, Message, SharedEmail } from './records';
import { bumpMeta } from './reducers';
import { isMuted, isMutedForever } from './unread';

export const PAGE = 50;
export const CATCH_UP_PAGE = 200;
export const CACHED_CATCH_UP_PAGES = 25;

interface EventsPage {
  events: ConversationEvent[];
  resetRequired?: boolean;
}

interface MessagesPage {
  messages: Message[];
  hasMore: boolean;
  lastEventSeq: number;
}

class AbortedError extends Error {
  override readonly name = 'AbortError';
}

function abortError(): Error {
  return new AbortedError('aborted');
}

function waitOrAbort<T>(p: Promise<T>, signal?: AbortSignal): Promise<T> {
  if (!signal) return p;
  if (signal.aborted) return Promise.reject(abortError());
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(abortError());
    signal.addEventListener('abort', onAbort, { once: true });
    p.then(
      (v) => {
        signal.removeEventListener('abort', onAbort);
        resolve(v);
      },
      (e: unknown) => {
        signal.removeEventListener('abort', onAbort);
        reject(e);
      },
    );
  });
}

export function mentionsUser(m: Message, userId: string): boolean {
  return (m.mentions ?? []).some((x) => x.userId === userId || x.userId === 'all');
}

export class Timelines {
  private readonly opens = new Map<string, { g: number; p: Promise<void> }>();
  private readonly catchUps = new Map<string, object>();

  constructor(private readonly ctx: CoreContext) {}

  reset(): void {
    this.opens.clear();
    this.catchUps.clear();
  }

  private get state(): ClientState {
    return this.ctx.store.getState();
  }

  private timeline(id: string): ConversationState {
    return this.state.conversations[id] ?? emptyConversationState();
  }

  setTimeline(id: string, patch: Partial<ConversationState>): void {
    const s = this.state;
    const prev = s.conversations[id] ?? emptyConversationState();
    const next = { ...prev, ...patch };
    this.ctx.store.set({ conversations: { ...s.conversations, [id]: next } });
    if (
      next.loaded &&
      (patch.messages !== undefined || patch.lastEventSeq !== undefined) &&
      (next.messages !== prev.messages || next.lastEventSeq !== prev.lastEventSeq)
    ) {
      this.ctx.markConversationDirty(id);
    }
  }

  private summary(id: string): Conversation | undefined {
    return this.state.data?.conversations.find((c) => c.id === id);
  }

  // ---- live events ---------------------------------------------------------------------------

  handleConversationEvent(e: ConversationEvent): void {
    const ctx = this.ctx;
    const userId = ctx.userId();
    const s0 = this.state;
    if (!s0.data || !userId) return;
    const conv = s0.data.conversations.find((c) => c.id === e.conversationId);
    if (!conv) {
      ctx.scheduleBootstrap();
      return;
    }
    this.applyUnordered(e);
    const now = ctx.now();
    let summarised = false;
    if (e.type === 'message.created') {
      const m = e.message;
      if (m.authorId !== userId && m.kind === 'text' && !isQuiet(this.state.data?.me, now)) {
        const muted = isMuted(conv, now);
        const mentioned = mentionsUser(m, userId);
        if (!muted || (!isMutedForever(conv, now) && mentioned)) {
          ctx.notice({ kind: 'message', conversationId: conv.id, message: m, mentioned, muted });
        }
      }
      const data = this.state.data;
      if (data) {
        const open = this.state.conversations[e.conversationId]?.loaded === true;
        const next = bumpMeta(
          data,
          m,
          userId,
          ctx.seenAhead(conv.id),
          open ? undefined : e.eventSeq,
        );
        if (next !== data) {
          ctx.store.set({ data: next });
          ctx.markBootDirty();
          summarised = !open;
        }
      }
    }
    const tl = this.state.conversations[e.conversationId];
    if (!tl || !tl.loaded) {
      // The summary follows the log while no timeline is open (already done for new messages).
      const data = this.state.data;
      if (data && !summarised) {
        const i = data.conversations.findIndex((c) => c.id === e.conversationId);
        const c = data.conversations[i];
        if (c && e.eventSeq > c.lastEventSeq) {
          const list = data.conversations.slice();
          list[i] = { ...c, lastEventSeq: e.eventSeq };
          ctx.store.set({ data: { ...data, conversations: list } });
        }
      }
      return;
    }
    if (e.eventSeq <= tl.lastEventSeq) return;
    if (e.eventSeq > tl.lastEventSeq + 1) {
      void this.catchUp(e.conversationId);
      return;
    }
    this.apply(e);
  }

  /** Effects that do not depend on the order of events. */
  private applyUnordered(e: ConversationEvent): void {
    const store = this.ctx.store;
    switch (e.type) {
      case 'issue.updated':
        store.update((s) => putIssue(s, e.issue));
        break;
      case 'pins.changed':
        store.update((s) => ({ ...s, pins: { ...s.pins, [e.conversationId]: e.messageIds } }));
        break;
      case 'topics.changed':
        store.update((s) => ({
          ...s,
          topics: {
            ...s.topics,
            [e.conversationId]: [...e.topics].sort((a, b) => a.position - b.position),
          },
        }));
        break;
      case 'calendar.updated':
        store.update((s) => ({ ...s, events: { ...s.events, [e.event.id]: e.event } }));
        break;
      case 'mail.updated':
        store.update((s) => ({
          ...s,
          mails: { ...s.mails, [e.email.id]: mergeMail(s.mails[e.email.id], e.email) },
        }));
        break;
      case 'call.updated':
        store.update((s) => putCall(s, e.call));
        break;
      default:
        break;
    }
  }

  /** Applies an in-order event to its loaded timeline. */
  apply(e: ConversationEvent): void {
    const userId = this.ctx.userId();
    if (!userId) return;
    const before = this.state;
    const r = applyToTimeline(before, e, userId);
    if (r.state === before) return;
    this.ctx.store.replace(r.state);
    this.ctx.markConversationDirty(e.conversationId);
    if (r.state.data !== before.data) this.ctx.markBootDirty();
    for (const n of r.notices) this.ctx.notice(n);
    if (r.reloadBootstrap) this.ctx.scheduleBootstrap();
    if (r.state.pending !== before.pending) this.onOutboxChanged?.();
  }

  /** Set by the owner so that an echo removing an outbox entry is persisted. */
  onOutboxChanged: (() => void) | null = null;

  // ---- catch-up ------------------------------------------------------------------------------

  /** Brings a loaded timeline up to date from the event log; one run per conversation. */
  async catchUp(id: string): Promise<void> {
    if (this.catchUps.has(id)) return;
    const run = {};
    this.catchUps.set(id, run);
    const g = this.ctx.session.generation;
    try {
      for (;;) {
        const tl = this.state.conversations[id];
        if (!tl || !tl.loaded) return;
        const page = await this.ctx.http.request<EventsPage>(
          `/conversations/${encodeURIComponent(id)}/events?after=${tl.lastEventSeq}&limit=${CATCH_UP_PAGE}`,
        );
        if (this.ctx.session.generation !== g) return;
        if (page.resetRequired) {
          if (this.catchUps.get(id) === run) this.catchUps.delete(id);
          await this.openConversation(id, true);
          return;
        }
        this.applyLogged(id, page.events);
        if (page.events.length < CATCH_UP_PAGE) return;
      }
    } catch {
      // The next resync or gap tries again.
    } finally {
      if (this.catchUps.get(id) === run) this.catchUps.delete(id);
    }
  }

  /** A page read from the log: applied in one change, the list summary following it. */
  private applyLogged(id: string, events: readonly ConversationEvent[]): void {
    const userId = this.ctx.userId();
    if (!userId || events.length === 0) return;
    const before = this.state;
    const r = applyEvents(before, id, events, userId);
    let next = r.state;
    if (next.data) {
      let data = next.data;
      for (const e of events) {
        if (e.type === 'message.created') {
          data = bumpMeta(data, e.message, userId, this.ctx.seenAhead(id));
        }
      }
      if (data !== next.data) next = { ...next, data };
    }
    if (next === before) return;
    this.ctx.store.replace(next);
    this.ctx.markConversationDirty(id);
    if (next.data !== before.data) this.ctx.markBootDirty();
    for (const n of r.notices) this.ctx.notice(n);
    if (r.reloadBootstrap) this.ctx.scheduleBootstrap();
    if (next.pending !== before.pending) this.onOutboxChanged?.();
  }

  /** Catch-up of a timeline shown from the device cache: true when it is now in step. */
  private async cachedCatchUp(id: string, g: number, signal?: AbortSignal): Promise<boolean> {
    for (let pageNo = 0; pageNo < CACHED_CATCH_UP_PAGES; pageNo++) {
      if (signal?.aborted) throw abortError();
      const tl = this.timeline(id);
      let page: EventsPage;
      try {
        page = await waitOrAbort(
          this.ctx.http.request<EventsPage>(
            `/conversations/${encodeURIComponent(id)}/events?after=${tl.lastEventSeq}&limit=${CATCH_UP_PAGE}`,
            signal ? { signal } : {},
          ),
          signal,
        );
      } catch {
        if (signal?.aborted) throw abortError();
        return false;
      }
      if (this.ctx.session.generation !== g) return false;
      if (page.resetRequired) return false;
      this.applyCachedPage(id, page.events);
      if (page.events.length < CATCH_UP_PAGE) return true;
    }
    return false;
  }

  private applyCachedPage(id: string, events: readonly ConversationEvent[]): void {
    const userId = this.ctx.userId();
    if (!userId) return;
    const r = applyEvents(this.state, id, events, userId);
    if (r.state !== this.state) this.ctx.store.replace(r.state);
  }

  // ---- opening -------------------------------------------------------------------------------

  openConversation(id: string, force = false, signal?: AbortSignal): Promise<void> {
    if (signal?.aborted) return Promise.reject(abortError());
    const g = this.ctx.session.generation;
    const running = this.opens.get(id);
    if (running && running.g === g) return waitOrAbort(running.p, signal);
    const p = this.doOpen(id, force, g).finally(() => {
      if (this.opens.get(id)?.p === p) this.opens.delete(id);
    });
    this.opens.set(id, { g, p });
    return waitOrAbort(p, signal);
  }

  private async doOpen(id: string, force: boolean, g: number): Promise<void> {
    const current = () => this.ctx.session.generation === g;
    const tl = this.timeline(id);
    if (tl.loaded && !force) {
      await this.catchUp(id);
      return;
    }
    if (!force && tl.messages.length === 0) {
      const cache = await this.readConversationCache(id);
      if (!current()) return;
      if (cache) {
        this.setTimeline(id, {
          messages: cache.messages,
          hasMore: cache.hasMore,
          lastEventSeq: cache.lastEventSeq,
          loaded: false,
          loading: true,
          cached: true,
        });
        const ok = await this.cachedCatchUp(id, g);
        if (!current()) return;
        if (ok) {
          this.setTimeline(id, { loaded: true, loading: false, cached: false });
          this.ctx.markConversationDirty(id);
          await this.catchUp(id);
          return;
        }
      }
    }
    this.setTimeline(id, { loading: true });
    try {
      const page = await this.ctx.http.request<MessagesPage>(
        `/conversations/${encodeURIComponent(id)}/messages?limit=${PAGE}`,
      );
      if (!current()) return;
      this.setTimeline(id, {
        messages: page.messages,
        hasMore: page.hasMore,
        lastEventSeq: page.lastEventSeq,
        loaded: true,
        loading: false,
        cached: false,
      });
      this.ctx.markConversationDirty(id);
    } catch (e) {
      if (current()) this.setTimeline(id, { loading: false });
      throw e;
    }
    await this.catchUp(id);
  }

  async readConversationCache(id: string) {
    const userId = this.ctx.userId();
    const conv = this.summary(id);
    if (!userId || !conv) return null;
    try {
      const raw = await this.ctx.kv.get(convKey(userId, id));
      return usableConversationCache<Message>(raw, conv);
    } catch {
      return null;
    }
  }

  async loadOlder(id: string, n = PAGE): Promise<boolean> {
    const tl = this.state.conversations[id];
    const first = tl?.messages[0];
    if (!tl || !tl.loaded || !tl.hasMore || tl.loading || !first || typeof first.seq !== 'number') {
      return false;
    }
    const g = this.ctx.session.generation;
    const limit = Math.max(1, Math.min(100, Math.floor(n)));
    this.setTimeline(id, { loading: true });
    try {
      const page = await this.ctx.http.request<MessagesPage>(
        `/conversations/${encodeURIComponent(id)}/messages?before=${first.seq}&limit=${limit}`,
      );
      if (this.ctx.session.generation !== g) return false;
      const cur = this.timeline(id);
      const head = cur.messages[0]?.seq ?? first.seq;
      const older = page.messages.filter((m) => m.seq < head);
      this.setTimeline(id, {
        messages: older.length ? [...older, ...cur.messages] : cur.messages,
        hasMore: page.hasMore,
        loading: false,
      });
      return older.length > 0 || !page.hasMore;
    } catch {
      if (this.ctx.session.generation === g) this.setTimeline(id, { loading: false });
      return false;
    }
  }

  async ensureMessage(id: string, messageId: string, seq: number): Promise<boolean> {
    await this.openConversation(id);
    const held = () => this.timeline(id).messages.some((m) => m.id === messageId);
    for (let i = 0; i < 20 && !held(); i++) {
      const tl = this.timeline(id);
      const firstSeq = tl.messages[0]?.seq;
      if (firstSeq !== undefined && firstSeq <= seq) break;
      if (!tl.hasMore) break;
      const before = tl.messages.length;
      await this.loadOlder(id, 100);
      if (this.timeline(id).messages.length === before) break;
    }
    return held();
  }

  /** Opens unread and pinned conversations ahead of time, two at a time. */
  async prefetch(): Promise<void> {
    const s = this.state;
    if (!s.data) return;
    const g = this.ctx.session.generation;
    const picks = s.data.conversations
      .filter((c) => {
        const tl = s.conversations[c.id];
        return !(tl?.loaded || tl?.loading) && (c.unread > 0 || !!c.pinnedAt);
      })
      .sort((a, b) => {
        const ua = a.unread > 0 ? 0 : 1;
        const ub = b.unread > 0 ? 0 : 1;
        if (ua !== ub) return ua - ub;
        const x = a.lastMessageAt ?? '';
        const y = b.lastMessageAt ?? '';
        return x === y ? 0 : x < y ? 1 : -1;
      })
      .slice(0, 8)
      .map((c) => c.id);
    const worker = async () => {
      for (;;) {
        const id = picks.shift();
        if (!id || this.ctx.session.generation !== g) return;
        await this.openConversation(id).catch(() => undefined);
      }
    };
    await Promise.all([worker(), worker()]);
  }
}

export function putCall(s: ClientState, call: Call): ClientState {
  const held = s.calls[call.conversationId];
  const ended = !!call.endedAt;
  if (ended && held && held.id !== call.id) return s;
  let next: Call | null = call;
  if (ended) next = null;
  else if (
    held &&
    held.id === call.id &&
    call.myDevices === undefined &&
    held.myDevices !== undefined
  ) {
    next = { ...call, myDevices: held.myDevices };
  }
  if (JSON.stringify(held ?? null) === JSON.stringify(next) && call.conversationId in s.calls)
    return s;
  return { ...s, calls: { ...s.calls, [call.conversationId]: next } };
}

export function mergeMail(held: SharedEmail | undefined, mail: SharedEmail): SharedEmail {
  const next: SharedEmail = { ...mail };
  if (held) {
    next.scheduledReply =
      mail.status === 'scheduled' ? (held.scheduledReply ?? mail.scheduledReply ?? null) : null;
    if (held.webLink !== undefined) next.webLink = held.webLink;
    if (!mail.full && held.full) {
      next.body = held.body;
      next.full = true;
    }
  }
  return next;
}
