// Whether the user is "quiet" right now: do-not-disturb, a silent availability, or quiet hours.

export interface QuietInputs {
  dndUntil?: string | null;
  availability?: { mode?: string | null; silent?: boolean; until?: string | null } | null;
  sleep?: { on?: boolean; start?: string; end?: string; tz?: string } | null;
}

/** The wall-clock time `HH:MM` in a time zone, or null when the zone cannot be resolved. */
export function clockIn(tz: string, now: number): string | null {
  try {
    const parts = new Intl.DateTimeFormat('en-GB', {
      timeZone: tz,
      hour: '2-digit',
      minute: '2-digit',
      hourCycle: 'h23',
    }).formatToParts(new Date(now));
    const h = parts.find((p) => p.type === 'hour')?.value;
    const m = parts.find((p) => p.type === 'minute')?.value;
    if (!h || !m) return null;
    return `${h.padStart(2, '0')}:${m.padStart(2, '0')}`;
  } catch {
    return null;
  }
}

/** `start` inclusive to `end` exclusive; across midnight when start is later; never when equal. */
export function inQuietWindow(time: string, start: string, end: string): boolean {
  if (start === end) return false;
  if (start < end) return time >= start && time < end;
  return time >= start || time < end;
}

export function isQuiet(me: QuietInputs | null | undefined, now: number): boolean {
  if (!me) return false;
  const dnd = me.dndUntil ? Date.parse(me.dndUntil) : NaN;
  if (Number.isFinite(dnd) && dnd > now) return true;
  const av = me.availability;
  if (av && av.silent) {
    if (!av.until) return true;
    const until = Date.parse(av.until);
    if (Number.isFinite(until) && until > now) return true;
  }
  const sl = me.sleep;
  if (sl && sl.on && sl.start && sl.end && sl.tz) {
    const time = clockIn(sl.tz, now);
    if (time !== null && inQuietWindow(time, sl.start, sl.end)) return true;
  }
  return false;
}
