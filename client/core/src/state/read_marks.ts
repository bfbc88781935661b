// Read marks move locally at once; the service hears about them at most every 400 ms per
// conversation, with the latest mark.

export const READ_DEBOUNCE_MS = 400;

export interface ReadSenderDeps {
  send(conversationId: string, seq: number): Promise<void>;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (t: unknown) => void;
}

export class ReadMarkSender {
  private readonly waiting = new Map<string, { seq: number; timer: unknown }>();
  private readonly setTimer: (fn: () => void, ms: number) => unknown;
  private readonly clearTimer: (t: unknown) => void;

  constructor(private readonly deps: ReadSenderDeps) {
    this.setTimer = deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
    this.clearTimer = deps.clearTimer ?? ((t) => clearTimeout(t as ReturnType<typeof setTimeout>));
  }

  /** A later mark replaces the one waiting and restarts the wait. */
  queue(conversationId: string, seq: number): void {
    const held = this.waiting.get(conversationId);
    if (held) this.clearTimer(held.timer);
    const timer = this.setTimer(() => {
      const entry = this.waiting.get(conversationId);
      this.waiting.delete(conversationId);
      if (entry) void this.deps.send(conversationId, entry.seq);
    }, READ_DEBOUNCE_MS);
    this.waiting.set(conversationId, { seq, timer });
  }

  cancelAll(): void {
    for (const e of this.waiting.values()) this.clearTimer(e.timer);
    this.waiting.clear();
  }
}
