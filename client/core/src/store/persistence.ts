// Writes the boot and conversation caches at most once per 5 s, and at once when the page hides.
import type { ClientState } from '../state/client_state';
import type { Bootstrap } from '../state/records';
import {
  bootKey,
  cachedSet,
  conversationCacheOf,
  convKey,
  convListKey,
  LAST_USER_KEY,
} from './cache';
import type { KeyValueStore } from './key_value_store';

export const PERSIST_DELAY_MS = 5000;

export interface PersistenceDeps {
  kv: KeyValueStore;
  getState(): ClientState;
  userId(): string | null;
  generation(): number;
  now?: () => number;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (t: unknown) => void;
}

export function bootCacheData(data: Bootstrap): Bootstrap {
  return { ...data, waInbox: [] };
}

export class Persistence {
  private bootDirty = false;
  private readonly dirty = new Set<string>();
  private timer: unknown = null;
  private running: Promise<void> | null = null;
  private readonly now: () => number;
  private readonly setTimer: (fn: () => void, ms: number) => unknown;
  private readonly clearTimer: (t: unknown) => void;

  constructor(private readonly deps: PersistenceDeps) {
    this.now = deps.now ?? Date.now;
    this.setTimer = deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
    this.clearTimer = deps.clearTimer ?? ((t) => clearTimeout(t as ReturnType<typeof setTimeout>));
  }

  markBootDirty(): void {
    this.bootDirty = true;
    this.schedule();
  }

  markConversationDirty(id: string): void {
    this.dirty.add(id);
    this.schedule();
  }

  private schedule(): void {
    if (this.timer !== null || !this.deps.getState().data) return;
    this.timer = this.setTimer(() => {
      this.timer = null;
      void this.run();
    }, PERSIST_DELAY_MS);
  }

  /** Persist now when a write is waiting (page hidden). */
  flush(): Promise<void> {
    if (this.timer === null) return this.running ?? Promise.resolve();
    this.clearTimer(this.timer);
    this.timer = null;
    return this.run();
  }

  /** Forget timers and dirty marks (sign-out). */
  reset(): void {
    if (this.timer !== null) this.clearTimer(this.timer);
    this.timer = null;
    this.bootDirty = false;
    this.dirty.clear();
  }

  run(): Promise<void> {
    const p = this.persist()
      .catch(() => undefined)
      .finally(() => {
        if (this.running === p) this.running = null;
      });
    this.running = p;
    return p;
  }

  private async persist(): Promise<void> {
    const { kv } = this.deps;
    const g = this.deps.generation();
    const s = this.deps.getState();
    const userId = this.deps.userId();
    if (s.status !== 'ready' || !s.data || !userId) return;
    const data = s.data;
    const stamp = () => new Date(this.now()).toISOString();
    if (this.bootDirty) {
      this.bootDirty = false;
      await kv.set(bootKey(userId), { v: 1, userId, savedAt: stamp(), data: bootCacheData(data) });
      await kv.set(LAST_USER_KEY, userId);
    }
    if (this.deps.generation() !== g) return;
    const keep = cachedSet(data.conversations);
    const dirty = [...this.dirty];
    this.dirty.clear();
    const written: string[] = [];
    for (const id of dirty) {
      const tl = s.conversations[id];
      if (!keep.has(id) || !tl?.loaded) continue;
      await kv.set(convKey(userId, id), conversationCacheOf(tl, new Date(this.now())));
      written.push(id);
      if (this.deps.generation() !== g) return;
    }
    const stored = await kv.get<string[]>(convListKey(userId));
    const old = Array.isArray(stored) ? stored : [];
    const next = [...new Set([...old.filter((id) => keep.has(id)), ...written])];
    for (const id of old) if (!keep.has(id)) await kv.del(convKey(userId, id));
    if (this.deps.generation() === g) await kv.set(convListKey(userId), next);
  }
}
