// What the state, sync and outbox modules need from the client that owns them. `ApiClient`
// implements it; the modules never reach around it.
import type { KeyValueStore } from '../store/key_value_store';
import type { Session } from '../session/session';
import type { Notice, StateStore } from './client_state';

export interface RequestInit {
  method?: string;
  json?: unknown;
  headers?: Record<string, string>;
  signal?: AbortSignal;
}

export interface HttpLike {
  request<T>(path: string, init?: RequestInit): Promise<T>;
  sharedGet<T>(path: string, maxAgeMs?: number): Promise<T>;
  forgetShared(): void;
}

export interface CoreContext {
  readonly store: StateStore;
  readonly session: Session;
  readonly http: HttpLike;
  readonly kv: KeyValueStore;
  userId(): string | null;
  now(): number;
  notice(n: Notice): void;
  /** Reload the working set 250 ms from now, joining any reload already scheduled. */
  scheduleBootstrap(): void;
  markBootDirty(): void;
  markConversationDirty(conversationId: string): void;
  /** Sequence numbers the user has seen beyond the read mark, per conversation. */
  seenAhead(conversationId: string): ReadonlySet<number> | undefined;
}
