// Shared mail is read in batches: ids asked for within 16 ms go in one request of up to 50.
import { ApiError } from '../http/api_error';
import type { SharedEmail } from './records';

export const MAIL_BATCH_WINDOW_MS = 16;
export const MAIL_BATCH_MAX = 50;

type Waiter = { resolve: (m: SharedEmail) => void; reject: (e: unknown) => void };

export class MailBatchReader {
  private readonly waiting = new Map<string, Waiter[]>();
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly fetchMany: (ids: string[]) => Promise<SharedEmail[]>) {}

  read(id: string): Promise<SharedEmail> {
    return new Promise<SharedEmail>((resolve, reject) => {
      const list = this.waiting.get(id);
      if (list) list.push({ resolve, reject });
      else this.waiting.set(id, [{ resolve, reject }]);
      if (!this.timer) this.timer = setTimeout(() => this.run(), MAIL_BATCH_WINDOW_MS);
    });
  }

  private run(): void {
    this.timer = null;
    const ids = [...this.waiting.keys()].slice(0, MAIL_BATCH_MAX);
    const batch = new Map(ids.map((id) => [id, this.waiting.get(id)!]));
    for (const id of ids) this.waiting.delete(id);
    const answer = this.fetchMany(ids);
    // What did not fit goes in the next request at once.
    if (this.waiting.size > 0) this.run();
    answer.then(
      (mails) => {
        const byId = new Map(mails.map((m) => [m.id, m]));
        for (const [id, waiters] of batch) {
          const m = byId.get(id);
          for (const w of waiters) {
            if (m) w.resolve(m);
            else w.reject(new ApiError(404, 'not_found', 'Correo no disponible'));
          }
        }
      },
      (e: unknown) => {
        for (const waiters of batch.values()) for (const w of waiters) w.reject(e);
      },
    );
  }
}
