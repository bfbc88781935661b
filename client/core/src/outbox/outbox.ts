// Messages written but not yet delivered. Delivered strictly in order, one flush at a time; a
// transient failure stops the flush and retries later, a permanent one parks the entry.
import { ApiError } from '../http/api_error';
import type { ClientState, PendingMessage, StateStore } from '../state/client_state';
import type { Message, Mention, MessageRef, ForwardInfo } from '../state/records';
import { backoffDelay } from './backoff';

export interface DeliveryResult {
  message: Message;
  droppedMentions?: string[];
}

export interface OutboxDeps {
  store: StateStore;
  /** Channel first, HTTPS fallback with the same client id. */
  deliver(entry: PendingMessage): Promise<DeliveryResult>;
  /** Writes the list to the user's outbox key. */
  persist(list: readonly PendingMessage[]): Promise<void>;
  delivered(entry: PendingMessage, result: DeliveryResult): void;
  generation(): number;
  now?: () => number;
  random?: () => number;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (t: unknown) => void;
}

export interface SendOptions {
  attachments?: { id: string; [k: string]: unknown }[];
  forwardAttachmentIds?: string[];
  mentions?: Mention[];
  refs?: MessageRef[];
  topicId?: string | null;
  viewOnce?: boolean;
}

export function newClientId(): string {
  const c = (globalThis as { crypto?: Crypto }).crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  return Math.random().toString(36).slice(2) + Date.now().toString(36);
}

/** Spans move left by the blanks trimmed off the front; spans outside the text are dropped. */
export function shiftSpans<T extends { start: number; length: number }>(
  spans: readonly T[] | undefined,
  removed: number,
  bodyLength: number,
): T[] | undefined {
  if (!spans) return undefined;
  return spans
    .map((s) => ({ ...s, start: s.start - removed }))
    .filter((s) => s.start >= 0 && s.start + s.length <= bodyLength);
}

export function buildPending(
  conversationId: string,
  text: string,
  replyTo: string | null,
  forwarded: ForwardInfo | null,
  options: SendOptions,
  now: Date,
): PendingMessage | null {
  const body = text.trim();
  const removed = text.length - text.trimStart().length;
  const hasFiles =
    (options.attachments?.length ?? 0) > 0 || (options.forwardAttachmentIds?.length ?? 0) > 0;
  if (!body && !hasFiles) return null;
  const entry: PendingMessage = {
    clientMessageId: newClientId(),
    conversationId,
    body,
    replyTo,
    forwarded,
    createdAt: now.toISOString(),
    attempts: 0,
    status: 'pending',
    nextAttemptAt: 0,
  };
  if (options.attachments?.length) entry.attachments = options.attachments;
  if (options.forwardAttachmentIds?.length)
    entry.forwardAttachmentIds = options.forwardAttachmentIds;
  const mentions = shiftSpans(options.mentions, removed, body.length);
  if (mentions) entry.mentions = mentions;
  const refs = shiftSpans(options.refs, removed, body.length);
  if (refs) entry.refs = refs;
  if (options.topicId !== undefined) entry.topicId = options.topicId;
  if (options.viewOnce) entry.viewOnce = true;
  return entry;
}

/** The request body shared by the channel and HTTPS (HTTPS drops `conversationId`). */
export function sendPayload(p: PendingMessage): Record<string, unknown> {
  const body: Record<string, unknown> = {
    conversationId: p.conversationId,
    clientMessageId: p.clientMessageId,
    body: p.body,
    replyTo: p.replyTo,
    forwarded: p.forwarded,
  };
  if (p.attachments?.length) body.attachmentIds = p.attachments.map((a) => a.id);
  if (p.forwardAttachmentIds?.length) body.forwardAttachmentIds = p.forwardAttachmentIds;
  if (p.mentions?.length) body.mentions = p.mentions;
  if (p.topicId !== undefined) body.topicId = p.topicId;
  if (p.refs?.length) body.refs = p.refs;
  if (p.viewOnce) body.viewOnce = true;
  return body;
}

/** After a restart, an entry caught mid-send is simply pending again. */
export function revivePending(list: unknown): PendingMessage[] {
  if (!Array.isArray(list)) return [];
  return (list as PendingMessage[])
    .filter((p) => p && typeof p.clientMessageId === 'string')
    .map((p) => (p.status === 'sending' ? { ...p, status: 'pending' as const } : p));
}

export class Outbox {
  private flushing: Promise<void> | null = null;
  private again = false;
  private timer: unknown = null;
  private readonly now: () => number;
  private readonly random: () => number;
  private readonly setTimer: (fn: () => void, ms: number) => unknown;
  private readonly clearTimer: (t: unknown) => void;

  constructor(private readonly deps: OutboxDeps) {
    this.now = deps.now ?? Date.now;
    this.random = deps.random ?? Math.random;
    this.setTimer = deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
    this.clearTimer = deps.clearTimer ?? ((t) => clearTimeout(t as ReturnType<typeof setTimeout>));
  }

  private get state(): ClientState {
    return this.deps.store.getState();
  }

  private setPending(list: readonly PendingMessage[]): void {
    this.deps.store.set({ pending: list });
  }

  private patch(id: string, patch: Partial<PendingMessage>): void {
    this.setPending(
      this.state.pending.map((p) => (p.clientMessageId === id ? { ...p, ...patch } : p)),
    );
  }

  private save(): Promise<void> {
    return this.deps.persist(this.state.pending).catch(() => undefined);
  }

  send(
    conversationId: string,
    text: string,
    replyTo: string | null = null,
    forwarded: ForwardInfo | null = null,
    options: SendOptions = {},
  ): PendingMessage | null {
    const entry = buildPending(
      conversationId,
      text,
      replyTo,
      forwarded,
      options,
      new Date(this.now()),
    );
    if (!entry) return null;
    this.setPending([...this.state.pending, entry]);
    void this.save();
    void this.flush();
    return entry;
  }

  retry(clientMessageId: string): void {
    const held = this.state.pending.find((p) => p.clientMessageId === clientMessageId);
    if (!held) return;
    const { error: _dropped, ...rest } = held;
    this.setPending(
      this.state.pending.map((p) =>
        p.clientMessageId === clientMessageId
          ? { ...rest, status: 'pending' as const, nextAttemptAt: 0 }
          : p,
      ),
    );
    void this.save();
    void this.flush();
  }

  discard(clientMessageId: string): void {
    this.setPending(this.state.pending.filter((p) => p.clientMessageId !== clientMessageId));
    void this.save();
  }

  /** One flush at a time; a call during a flush runs one more pass after it. */
  flush(): Promise<void> {
    if (this.flushing) {
      this.again = true;
      return this.flushing;
    }
    const p = (async () => {
      try {
        do {
          this.again = false;
          await this.pass();
        } while (this.again);
      } finally {
        this.flushing = null;
      }
    })();
    this.flushing = p;
    return p;
  }

  /** Forget timers and the running flush, e.g. on sign-out. */
  stop(): void {
    if (this.timer !== null) this.clearTimer(this.timer);
    this.timer = null;
    this.again = false;
  }

  private schedule(ms: number): void {
    if (this.timer !== null) this.clearTimer(this.timer);
    this.timer = this.setTimer(() => {
      this.timer = null;
      void this.flush();
    }, ms);
  }

  private async pass(): Promise<void> {
    if (this.state.status !== 'ready') return;
    const g = this.deps.generation();
    const ids = this.state.pending.map((p) => p.clientMessageId);
    try {
      for (const id of ids) {
        if (this.deps.generation() !== g) return;
        const entry = this.state.pending.find((p) => p.clientMessageId === id);
        if (!entry || entry.status === 'failed') continue;
        if (entry.nextAttemptAt > this.now()) {
          // Later entries wait behind it, so order holds.
          this.schedule(entry.nextAttemptAt - this.now());
          return;
        }
        this.patch(id, { status: 'sending' });
        let result: DeliveryResult;
        try {
          result = await this.deps.deliver({ ...entry, status: 'sending' });
        } catch (e) {
          if (this.deps.generation() !== g) return;
          const attempts = entry.attempts + 1;
          const err =
            e instanceof ApiError ? e : new ApiError(0, 'network', 'Sin conexión con el servidor');
          if (err.permanent) {
            this.patch(id, { status: 'failed', attempts, error: err.message });
            continue;
          }
          const delay = backoffDelay(attempts, this.random());
          this.patch(id, { status: 'pending', attempts, nextAttemptAt: this.now() + delay });
          this.schedule(delay);
          return;
        }
        if (this.deps.generation() !== g) return;
        this.setPending(this.state.pending.filter((p) => p.clientMessageId !== id));
        this.deps.delivered(entry, result);
      }
    } finally {
      if (this.deps.generation() === g) await this.save();
    }
  }
}
