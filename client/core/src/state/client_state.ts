// The one state value every view reads. It is replaced, never mutated: each change makes a
// shallow copy with the changed fields and tells every listener at once.
import type {
  Bootstrap,
  CalendarEvent,
  Call,
  ForwardInfo,
  Issue,
  Mention,
  Message,
  MessageRef,
  Reminder,
  ScheduledMessage,
  SharedEmail,
  TaskInboxItem,
  Topic,
} from './records';

export type SessionStatus = 'loading' | 'ready' | 'anonymous';
export type ConnectionStatus = 'offline' | 'connecting' | 'online';

export interface ConversationState {
  messages: Message[];
  lastEventSeq: number;
  hasMore: boolean;
  loaded: boolean;
  loading: boolean;
  cached?: boolean;
}

export interface TypingEntry {
  userId: string;
  until: number;
}

export interface PendingMessage {
  clientMessageId: string;
  conversationId: string;
  body: string;
  replyTo: string | null;
  forwarded: ForwardInfo | null;
  createdAt: string;
  attachments?: { id: string; [k: string]: unknown }[];
  forwardAttachmentIds?: string[];
  mentions?: Mention[];
  refs?: MessageRef[];
  topicId?: string | null;
  viewOnce?: true;
  attempts: number;
  status: 'pending' | 'sending' | 'failed';
  nextAttemptAt: number;
  error?: string;
}

export type Notice =
  | {
      kind: 'message';
      conversationId: string;
      message: Message;
      mentioned: boolean;
      muted: boolean;
    }
  | { kind: 'reaction'; conversationId: string; message: Message; userId: string; emoji: string }
  | { kind: 'taskInbox'; item: TaskInboxItem; issue: Issue | null }
  | { kind: 'callTranscript'; event: Record<string, unknown> }
  | { kind: 'callHandled'; callId: string; how: 'answered' | 'declined'; label?: string }
  | { kind: 'callRinging'; call: Call; callerName: string; conversationTitle: string }
  | { kind: 'reminder'; reminder: Reminder }
  | { kind: 'eventSoon'; event: CalendarEvent; minutes: number }
  | { kind: 'mentionsDropped'; conversationId: string; userIds: string[] };

export interface WaPrivacyState {
  epoch: number;
  blockedJids: string[];
  ready: boolean;
}

export interface ClientState {
  status: SessionStatus;
  connection: ConnectionStatus;
  data: Bootstrap | null;
  dndLocalOnly: boolean;
  conversations: Readonly<Record<string, ConversationState>>;
  pending: readonly PendingMessage[];
  typing: Readonly<Record<string, readonly TypingEntry[]>>;
  issues: Readonly<Record<string, Issue>>;
  taskInbox: readonly TaskInboxItem[];
  pins: Readonly<Record<string, readonly string[]>>;
  topics: Readonly<Record<string, readonly Topic[]>>;
  reminders: readonly Reminder[];
  scheduled: readonly ScheduledMessage[];
  events: Readonly<Record<string, CalendarEvent>>;
  mails: Readonly<Record<string, SharedEmail>>;
  calls: Readonly<Record<string, Call | null>>;
  missedCalls: number;
  waRevision: number;
  driveRevision: number;
  waPrivacy: Readonly<Record<string, WaPrivacyState>>;
}

export function initialState(status: SessionStatus = 'loading'): ClientState {
  return {
    status,
    connection: 'offline',
    data: null,
    dndLocalOnly: false,
    conversations: {},
    pending: [],
    typing: {},
    issues: {},
    taskInbox: [],
    pins: {},
    topics: {},
    reminders: [],
    scheduled: [],
    events: {},
    mails: {},
    calls: {},
    missedCalls: 0,
    waRevision: 0,
    driveRevision: 0,
    waPrivacy: {},
  };
}

export function emptyConversationState(): ConversationState {
  return { messages: [], lastEventSeq: 0, hasMore: true, loaded: false, loading: false };
}

export type Listener = (state: ClientState, previous: ClientState) => void;

export class StateStore {
  private state: ClientState;
  private readonly listeners = new Set<Listener>();

  constructor(initial: ClientState = initialState()) {
    this.state = initial;
  }

  getState = (): ClientState => this.state;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** Replace the state with a shallow copy carrying `patch`, then notify synchronously. */
  set(patch: Partial<ClientState>): void {
    this.replace({ ...this.state, ...patch });
  }

  /** Apply a pure update; an update that returns the same object changes nothing. */
  update(fn: (s: ClientState) => ClientState): void {
    const next = fn(this.state);
    if (next !== this.state) this.replace(next);
  }

  replace(next: ClientState): void {
    const previous = this.state;
    this.state = next;
    for (const l of [...this.listeners]) {
      try {
        l(next, previous);
      } catch (e) {
        // One broken view must not stop the others from seeing the change.
        queueMicrotask(() => {
          throw e;
        });
      }
    }
  }
}

/** Re-run `select` after each change and call `onChange` only when its result changes. */
export function subscribeSelector<T>(
  store: Pick<StateStore, 'getState' | 'subscribe'>,
  select: (s: ClientState) => T,
  onChange: (value: T) => void,
  equal: (a: T, b: T) => boolean = Object.is,
): () => void {
  let current = select(store.getState());
  return store.subscribe((s) => {
    const next = select(s);
    if (!equal(current, next)) {
      current = next;
      onChange(next);
    }
  });
}
