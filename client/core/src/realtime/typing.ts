// Who is typing where. A signal lasts a few seconds and is renewed by the next one.

export const TYPING_TTL_MS = 4000;
export const TYPING_EMIT_INTERVAL_MS = 1500;

export interface TypingEntry {
  userId: string;
  until: number;
}

export function applyTyping(
  entries: readonly TypingEntry[] | undefined,
  userId: string,
  now: number,
): TypingEntry[] {
  const kept = (entries ?? []).filter((e) => e.userId !== userId && e.until > now);
  kept.push({ userId, until: now + TYPING_TTL_MS });
  return kept;
}

/** Throttles outgoing signals per conversation. */
export class TypingThrottle {
  private readonly last = new Map<string, number>();

  shouldEmit(conversationId: string, now: number): boolean {
    const prev = this.last.get(conversationId);
    if (prev !== undefined && now - prev < TYPING_EMIT_INTERVAL_MS) return false;
    this.last.set(conversationId, now);
    return true;
  }

  clear(): void {
    this.last.clear();
  }
}
