// kill -9 in the middle of a burst of acknowledged sends: after a restart every acknowledged
// message is there exactly once, and message and event sequence numbers have no gap.
import { afterAll, expect, it } from 'vitest';

import { api, startService, type RunningService } from './helpers/service';
import {
  connect,
  emails,
  logIn,
  once,
  sendBody,
  startWorld,
  type World,
} from './conversations_world';

let w: World | undefined;
let restarted: RunningService | undefined;
afterAll(async () => {
  await w?.svc.stop();
  await restarted?.stop();
});

it('keeps every acknowledged message exactly once and the log gap-free', async () => {
  w = await startWorld();
  const chat = w.byName['Entrega fase 2'];
  const s = connect(w.svc, w.people.ana.token);
  await once(s, 'ready');

  const acked: string[] = [];
  const burst = 400;
  let killed = false;
  const sends: Promise<void>[] = [];
  for (let i = 0; i < burst; i++) {
    const payload = { conversationId: chat, ...sendBody(`ráfaga ${i}`) };
    sends.push(
      s
        .timeout(5000)
        .emitWithAck('message.send', payload)
        .then((ack: { ok: boolean }) => {
          if (ack.ok) acked.push(payload.clientMessageId);
          // Pull the plug while most of the burst is still in flight.
          if (acked.length === 40 && !killed) {
            killed = true;
            w!.svc.proc.kill('SIGKILL');
          }
        })
        .catch(() => undefined),
    );
  }
  await Promise.all(sends);
  s.disconnect();
  expect(killed).toBe(true);
  expect(acked.length).toBeGreaterThanOrEqual(40);
  expect(acked.length).toBeLessThan(burst);

  restarted = await startService({ dataDir: w.dataDir });
  const ana = await logIn(restarted, emails.ana);
  const messages: { seq: number; clientMessageId: string | null }[] = [];
  let before: number | undefined;
  for (;;) {
    const q = before ? `?limit=100&before=${before}` : '?limit=100';
    const page = await api(restarted, 'GET', `/conversations/${chat}/messages${q}`, {
      token: ana.token,
    });
    expect(page.status).toBe(200);
    messages.unshift(...page.json.messages);
    if (!page.json.hasMore) break;
    before = page.json.messages[0].seq;
  }
  const count = new Map<string, number>();
  for (const m of messages)
    if (m.clientMessageId) count.set(m.clientMessageId, (count.get(m.clientMessageId) ?? 0) + 1);
  for (const id of acked) expect(count.get(id), id).toBe(1);
  expect(messages.map((m) => m.seq)).toEqual(messages.map((_, i) => i + 1));

  const events: { eventSeq: number }[] = [];
  let after = 0;
  for (;;) {
    const page = await api(
      restarted,
      'GET',
      `/conversations/${chat}/events?after=${after}&limit=500`,
      { token: ana.token },
    );
    expect(page.json.resetRequired).toBe(false);
    events.push(...page.json.events);
    if (page.json.events.length < 500) break;
    after = page.json.events.at(-1).eventSeq;
  }
  expect(events.map((e) => e.eventSeq)).toEqual(events.map((_, i) => i + 1));
  expect(events.length).toBeGreaterThanOrEqual(messages.length);
}, 90_000);
