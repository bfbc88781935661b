// Attachments, pictures and storage use over real HTTPS against the running service: upload,
// send, download by members only, forwarding without a second copy, view-once, size limits,
// profile and group pictures.
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { api, signUp, type ApiAnswer, type SignedUp } from './helpers/service';
import {
  collect,
  connect,
  once,
  sendBody,
  startWorld,
  waitFor,
  type World,
  type Who,
} from './conversations_world';

let w: World;
let obra: string; // "Coordinación de obra": Ana (admin), Bruno, Carla, Elena, Fabio, guest Hugo
let equipoSur: string; // Elena (admin), Fabio, Gabriela
let stranger: SignedUp; // an account that shares nothing with the demo companies
beforeAll(async () => {
  w = await startWorld();
  obra = w.byName['Coordinación de obra'];
  equipoSur = w.byName['Equipo Sur'];
  stranger = await signUp(w.svc, { name: 'Nadie Ajeno' });
}, 60_000);
afterAll(async () => {
  await w?.svc.stop();
});

type Caller = Who | SignedUp;
const tokenOf = (who: Caller) => (typeof who === 'string' ? w.people[who].token : who.accessToken);
const call = (who: Caller, method: string, path: string, body?: unknown) =>
  api(w.svc, method, path, { token: tokenOf(who), body });
const send = (who: Caller, conv: string, extra: Record<string, unknown>, body = '') =>
  call(who, 'POST', `/conversations/${conv}/messages`, sendBody(body, extra));

function upload(
  who: Caller,
  conv: string,
  bytes: Buffer,
  name: string,
  type?: string,
  extra: Record<string, string> = {},
  route = 'attachments',
) {
  const headers: Record<string, string> = {
    'content-type': 'application/octet-stream',
    'x-file-name': encodeURIComponent(name),
    ...extra,
  };
  if (type) headers['x-file-type'] = type;
  return api(w.svc, 'POST', `/conversations/${conv}/${route}`, {
    token: tokenOf(who),
    rawBody: bytes,
    headers,
  });
}

interface Download {
  status: number;
  headers: Record<string, string | string[] | undefined>;
  body: Buffer;
}
// The raw bytes of a service path (the helper's `api` reads text).
function download(
  who: Caller | null,
  path: string,
  extra: Record<string, string> = {},
): Promise<Download> {
  return new Promise((resolve, reject) => {
    const headers: Record<string, string> = { ...extra };
    if (who) headers.authorization = `Bearer ${tokenOf(who)}`;
    const req = https.request(
      { host: '127.0.0.1', port: w.svc.port, method: 'GET', path, headers, ca: w.svc.ca },
      (res) => {
        const chunks: Buffer[] = [];
        res.on('data', (c: Buffer) => chunks.push(c));
        res.on('end', () =>
          resolve({
            status: res.statusCode ?? 0,
            headers: res.headers,
            body: Buffer.concat(chunks),
          }),
        );
      },
    );
    req.on('error', reject);
    req.end();
  });
}

// Announces a body of `length` bytes and sends only a little of it: the service must refuse by
// the announced size without waiting for the rest.
function announceUpload(who: Caller, path: string, length: number): Promise<ApiAnswer> {
  return new Promise((resolve, reject) => {
    const req = https.request(
      {
        host: '127.0.0.1',
        port: w.svc.port,
        method: 'POST',
        path: `/api/v1${path}`,
        ca: w.svc.ca,
        headers: {
          authorization: `Bearer ${tokenOf(who)}`,
          'content-type': 'application/octet-stream',
          'content-length': String(length),
          'x-file-name': 'grande.bin',
        },
      },
      (res) => {
        let text = '';
        res.on('data', (c: Buffer) => (text += c.toString()));
        res.on('end', () => {
          req.destroy();
          resolve({
            status: res.statusCode ?? 0,
            headers: res.headers,
            text,
            json: JSON.parse(text),
          });
        });
      },
    );
    req.on('error', reject);
    req.write(Buffer.alloc(1024));
  });
}

const png = (width: number, height: number) => {
  const b = Buffer.alloc(33);
  Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex').copy(b, 0);
  b.writeUInt32BE(width, 16);
  b.writeUInt32BE(height, 20);
  return b;
};
const jpeg = Buffer.concat([Buffer.from('ffd8ffe000104a464946000101', 'hex'), randomBytes(64)]);

async function storageOf(who: Caller) {
  return (await call(who, 'GET', '/me/storage')).json;
}

describe('attachments', () => {
  it('reach the members of the conversation they were sent in and nobody else', async () => {
    const bytes = Buffer.concat([Buffer.from([0, 255, 0, 10, 13]), randomBytes(200_000)]);
    const up = await upload('bruno', obra, bytes, 'Informe año 2026.pdf', 'application/pdf');
    expect(up.status).toBe(201);
    const att = up.json.attachment;
    expect(att).toMatchObject({
      name: 'Informe año 2026.pdf',
      contentType: 'application/pdf',
      sizeBytes: bytes.length,
      url: `/api/v1/attachments/${att.id}/content`,
      thumbUrl: null,
      transcript: null,
    });
    // Not sent yet: only the uploader.
    expect((await download('bruno', att.url)).body.equals(bytes)).toBe(true);
    expect((await download('carla', att.url)).status).toBe(404);

    const sent = await send('bruno', obra, { attachmentIds: [att.id] });
    expect(sent.status).toBe(200);
    expect(sent.json.message.attachments).toEqual([att]);

    const got = await download('carla', att.url);
    expect(got.status).toBe(200);
    expect(got.body.equals(bytes)).toBe(true);
    expect(got.headers['content-type']).toBe('application/pdf');
    expect(got.headers['x-content-type-options']).toBe('nosniff');
    expect(got.headers['content-disposition']).toBe(
      `inline; filename="Informe a_o 2026.pdf"; filename*=UTF-8''Informe%20a%C3%B1o%202026.pdf`,
    );
    expect((await download('diego', att.url)).status).toBe(404); // Norte, not in the group
    expect((await download(stranger, att.url)).status).toBe(404);
    expect((await download(null, att.url)).status).toBe(401);

    // The conversation list tallies the newest human message's attachments.
    const boot = await call('elena', 'GET', '/bootstrap');
    const summary = boot.json.conversations.find((c: { id: string }) => c.id === obra);
    expect(summary.lastHumanPreview.attachments).toEqual({
      count: 1,
      images: 0,
      videos: 0,
      files: 1,
      firstName: 'Informe año 2026.pdf',
      voices: 0,
      voiceDurationMs: null,
    });
  });

  it('offers pages and drawings that could run code only as downloads', async () => {
    const cases: [string, string, string][] = [
      ['foto.png', 'image/png', 'inline'],
      ['pagina.html', 'text/html', 'attachment'],
      ['logo.svg', 'image/svg+xml', 'attachment'],
      ['sin-tipo', '', 'attachment'],
    ];
    const ids: string[] = [];
    for (const [name, type] of cases) {
      const up = await upload('ana', obra, Buffer.from('<script>alert(1)</script>'), name, type);
      ids.push(up.json.attachment.id);
    }
    expect((await send('ana', obra, { attachmentIds: ids })).status).toBe(200);
    for (const [i, [name, type, disposition]] of cases.entries()) {
      const got = await download('fabio', `/api/v1/attachments/${ids[i]}/content`);
      expect(got.headers['content-type']).toBe(type || 'application/octet-stream');
      expect(got.headers['content-disposition']).toMatch(
        new RegExp(`^${disposition}; filename="${name}"`),
      );
      expect(got.headers['x-content-type-options']).toBe('nosniff');
      expect(got.headers['content-security-policy']).toBe('sandbox');
    }
  });

  it('refuses uploads by strangers and attachments that are not the sender’s to send', async () => {
    // A refused upload leaves no bytes behind, signed in or not.
    const stored = () =>
      fs
        .readdirSync(path.join(w.dataDir, 'files'), { recursive: true, withFileTypes: true })
        .filter((e) => e.isFile()).length;
    const before = stored();
    expect((await upload('diego', obra, Buffer.from('x'), 'a.txt', 'text/plain')).status).toBe(404);
    const anonymous = await api(w.svc, 'POST', `/conversations/${obra}/attachments`, {
      rawBody: Buffer.from('y'),
      headers: { 'content-type': 'application/octet-stream' },
    });
    expect(anonymous.status).toBe(401);
    expect(stored()).toBe(before);
    const carlas = (await upload('carla', obra, Buffer.from('c'), 'c.txt')).json.attachment.id;
    const mine = (await upload('bruno', obra, Buffer.from('b'), 'b.txt')).json.attachment.id;
    expect((await send('bruno', obra, { attachmentIds: [mine] }, 'uno')).status).toBe(200);
    const norte = w.byName['Equipo Norte']; // Norte's people only
    const hidden = (await upload('diego', norte, Buffer.from('d'), 'd.txt')).json.attachment.id;
    expect((await send('diego', norte, { attachmentIds: [hidden] })).status).toBe(200);
    const cases: [Record<string, string[]>, string][] = [
      [{ attachmentIds: ['00000000-0000-4000-8000-000000000009'] }, 'attachmentIds.0'],
      [{ attachmentIds: [carlas] }, 'attachmentIds.0'], // someone else's upload
      [{ attachmentIds: [mine] }, 'attachmentIds.0'], // already sent
      [{ forwardAttachmentIds: [hidden] }, 'forwardAttachmentIds.0'], // not visible to Elena
    ];
    for (const [extra, path] of cases) {
      const r = await send('elena', obra, extra, 'x');
      expect(r.status, path).toBe(400);
      expect(r.json.error.details).toEqual([{ path, message: 'unknown_attachment' }]);
    }
    // Elena's own would go, Bruno's sent one too as a forward.
    const hers = (await upload('elena', obra, Buffer.from('e'), 'e.txt')).json.attachment.id;
    const ok = await send('elena', obra, { attachmentIds: [hers], forwardAttachmentIds: [mine] });
    expect(ok.json.message.attachments.map((a: { id: string }) => a.id)).toEqual([hers, mine]);
  });

  it('are forwarded without copying the bytes or counting them again', async () => {
    const bytes = randomBytes(5000);
    const up = await upload('gabriela', equipoSur, bytes, 'acta.pdf', 'application/pdf');
    const id = up.json.attachment.id;
    await send('gabriela', equipoSur, { attachmentIds: [id] });
    const before = { gabriela: await storageOf('gabriela'), elena: await storageOf('elena') };
    const direct = (await call('elena', 'POST', '/directs', { userId: w.people.ana.id })).json.id;
    const fwd = await send('elena', direct, {
      forwardAttachmentIds: [id],
      forwarded: { source: 'norvale', fromConversationId: equipoSur },
    });
    expect(fwd.status).toBe(200);
    expect(fwd.json.message.attachments[0]).toEqual(up.json.attachment);
    expect((await download('ana', up.json.attachment.url)).body.equals(bytes)).toBe(true);
    expect(await storageOf('gabriela')).toEqual(before.gabriela);
    expect(await storageOf('elena')).toEqual(before.elena);
  });

  it('answers too_large by the announced size on each route', async () => {
    for (const [route, limit] of [
      ['attachments', 26214400],
      ['files', 157286400],
    ] as const) {
      const r = await announceUpload('ana', `/conversations/${obra}/${route}`, limit + 1);
      expect(r.status, route).toBe(413);
      expect(r.json.error.code).toBe('too_large');
    }
    const big = Buffer.alloc(26214401, 7);
    const up = await upload('ana', obra, big, 'grande.bin', undefined, {}, 'files');
    expect(up.status).toBe(201);
    expect(up.json.attachment).toMatchObject({
      sizeBytes: big.length,
      contentType: 'application/octet-stream',
    });
  });

  it('take prepared videos with their size and length', async () => {
    const cases: [string | undefined, string][] = [
      ['video/webm', 'video/webm'],
      ['application/octet-stream', 'video/mp4'],
      [undefined, 'video/mp4'],
    ];
    for (const [type, stored] of cases) {
      const headers: Record<string, string> = {
        'x-file-name': encodeURIComponent('obra día 3.mp4'),
        'x-duration-ms': '61000',
        'x-width': '1280',
        'x-height': '720',
      };
      if (type) headers['content-type'] = type;
      const r = await api(w.svc, 'POST', `/conversations/${obra}/videos`, {
        token: w.people.carla.token,
        rawBody: Buffer.alloc(300, 1),
        headers,
      });
      expect(r.status, String(type)).toBe(201);
      expect(r.json.attachment).toMatchObject({
        name: 'obra día 3.mp4',
        contentType: stored,
        sizeBytes: 300,
        width: 1280,
        height: 720,
        durationMs: 61000,
      });
    }
  });

  it('play through a short-lived address, whole or by ranges, while still reachable', async () => {
    const bytes = randomBytes(10_000);
    const att = (await upload('elena', obra, bytes, 'paseo.mp4', 'video/mp4')).json.attachment;
    const msg = (await send('elena', obra, { attachmentIds: [att.id] })).json.message;
    expect((await call(stranger, 'GET', `/attachments/${att.id}/play`)).status).toBe(404);
    const link = (await call('fabio', 'GET', `/attachments/${att.id}/play`)).json;
    expect(link.expiresIn).toBe(3600);

    const whole = await download(null, link.url); // no token: the address is the permission
    expect(whole.status).toBe(200);
    expect(whole.body.equals(bytes)).toBe(true);
    expect(whole.headers['content-disposition']).toMatch(/^inline/);
    const part = await download(null, link.url, { range: 'bytes=100-199' });
    expect(part.status).toBe(206);
    expect(part.headers['content-range']).toBe('bytes 100-199/10000');
    expect(part.body.equals(bytes.subarray(100, 200))).toBe(true);
    expect((await download(null, link.url, { range: 'bytes=20000-' })).status).toBe(416);

    const save = (await call('fabio', 'GET', `/attachments/${att.id}/play?download=1`)).json;
    expect((await download(null, save.url)).headers['content-disposition']).toMatch(/^attachment/);
    const forged = link.url.replace(/\/play\//, '/download/');
    expect((await download(null, forged)).status).toBe(404);

    // Once the message is gone, so is the address made from it.
    await call('elena', 'DELETE', `/messages/${msg.id}`);
    expect((await download(null, link.url)).status).toBe(404);
  });

  it('of a view-once message come only through opening it', async () => {
    const bytes = randomBytes(3000);
    const voice = await upload('bruno', obra, bytes, 'nota.webm', 'audio/webm', {
      'x-voice-note': '1',
      'x-duration-ms': '4200',
      'x-waveform': '0.10,0.55,1.00',
      'x-ai-consent': '1',
    });
    expect(voice.json.attachment).toMatchObject({
      kind: 'voice',
      durationMs: 4200,
      waveform: [0.1, 0.55, 1],
      transcript: null, // no transcription provider is configured
    });
    const sock = connect(w.svc, w.people.carla.token);
    const events = collect(sock);
    await once(sock, 'ready');
    const sent = await send('bruno', obra, {
      attachmentIds: [voice.json.attachment.id],
      viewOnce: true,
    });
    const msg = sent.json.message;
    expect(msg.attachments).toEqual([]);
    await waitFor(() => events.some((e) => (e.message as { id?: string })?.id === msg.id));
    const seen = events.find((e) => (e.message as { id?: string })?.id === msg.id)!;
    expect((seen.message as { attachments: unknown[] }).attachments).toEqual([]);
    sock.close();
    const page = await call('carla', 'GET', `/conversations/${obra}/messages?limit=1`);
    expect(page.json.messages[0].attachments).toEqual([]);

    const url = voice.json.attachment.url;
    expect((await download('carla', url)).status).toBe(404);
    const opened = await call('carla', 'POST', `/messages/${msg.id}/open`, {});
    expect(opened.json.attachments).toEqual([voice.json.attachment]);
    expect((await download('carla', url)).body.equals(bytes)).toBe(true);
    expect((await download('ana', url)).status).toBe(404); // Ana has not opened it
    const fwd = await send('carla', obra, { forwardAttachmentIds: [voice.json.attachment.id] });
    expect(fwd.json.error.details[0].path).toBe('forwardAttachmentIds.0');
  });

  it('take a preview picture from the uploader only', async () => {
    const up = (await upload('fabio', obra, randomBytes(100), 'clip.mp4', 'video/mp4')).json
      .attachment;
    const thumb = (who: Who, bytes: Buffer) =>
      api(w.svc, 'POST', `/attachments/${up.id}/thumb`, {
        token: w.people[who].token,
        rawBody: bytes,
        headers: { 'content-type': 'application/octet-stream' },
      });
    expect((await thumb('ana', png(4, 3))).status).toBe(404); // not sent yet: not Ana's to see
    expect((await thumb('fabio', Buffer.from('<svg/>'))).status).toBe(400);
    const set = await thumb('fabio', png(4, 3));
    expect(set.json.attachment.thumbUrl).toBe(`/api/v1/attachments/${up.id}/thumb`);
    await send('fabio', obra, { attachmentIds: [up.id] });
    expect((await thumb('ana', png(4, 3))).status).toBe(403);
    const got = await download('ana', set.json.attachment.thumbUrl);
    expect(got.headers['content-type']).toBe('image/png');
    expect(got.body.equals(png(4, 3))).toBe(true);
  });
});

describe('storage use', () => {
  it('adds up what each person uploaded by kind, and per company for its owners and admins', async () => {
    const fresh = await signUp(w.svc, { name: 'Iris Nueva', orgName: 'Nueva SA' });
    const notes = (await call(fresh, 'POST', '/me/notes', {})).json.id;
    await upload(fresh, notes, png(2, 2), 'a.png', 'image/png');
    await upload(fresh, notes, Buffer.alloc(500), 'b.mp4', 'video/mp4');
    await upload(fresh, notes, Buffer.alloc(70), 'c.webm', 'audio/webm', { 'x-voice-note': '1' });
    await upload(fresh, notes, Buffer.alloc(9), 'd.zip', 'application/zip');
    expect(await storageOf(fresh)).toEqual({
      totalBytes: 33 + 500 + 70 + 9,
      breakdown: { photos: 33, videos: 500, voice: 70, files: 9 },
    });

    await upload('fabio', equipoSur, Buffer.alloc(40), 'plano.dwg');
    const sur = (await call('elena', 'GET', '/bootstrap')).json.me.primaryOrgId;
    let sum = 0;
    for (const who of ['elena', 'fabio', 'gabriela'] as const)
      sum += (await storageOf(who)).totalBytes;
    const org = await call('elena', 'GET', `/organizations/${sur}/storage`);
    expect(org.json).toEqual({ totalBytes: sum, people: 3 });
    expect(sum).toBeGreaterThanOrEqual(40);
    expect((await call('fabio', 'GET', `/organizations/${sur}/storage`)).status).toBe(403);
    expect((await call('ana', 'GET', `/organizations/${sur}/storage`)).status).toBe(404);
  });
});

describe('pictures', () => {
  it('set, replace and remove the profile picture, seen by people who can see the person', async () => {
    const first = await api(w.svc, 'POST', '/me/avatar', {
      token: w.people.carla.token,
      rawBody: png(64, 64),
      headers: { 'content-type': 'image/png' },
    });
    expect(first.status).toBe(200);
    const url = first.json.avatarUrl as string;
    expect(url).toMatch(/^\/api\/v1\/pictures\/[0-9a-f-]{36}$/);
    expect((await call('carla', 'GET', '/bootstrap')).json.me.avatarUrl).toBe(url);
    const people = (await call('diego', 'GET', '/bootstrap')).json.people;
    expect(people.find((p: { id: string }) => p.id === w.people.carla.id).avatarUrl).toBe(url);
    const got = await download('diego', url);
    expect(got.headers['content-type']).toBe('image/png');
    expect(got.headers['cache-control']).toContain('immutable');
    expect(got.body.equals(png(64, 64))).toBe(true);
    expect((await download(stranger, url)).status).toBe(404);

    // No content type means JPEG; a new picture gets a new path and the old one is gone.
    const second = await api(w.svc, 'POST', '/me/avatar', {
      token: w.people.carla.token,
      rawBody: jpeg,
    });
    expect(second.json.avatarUrl).not.toBe(url);
    expect((await download('diego', url)).status).toBe(404);
    expect((await download('diego', second.json.avatarUrl)).headers['content-type']).toBe(
      'image/jpeg',
    );

    const removed = await call('carla', 'DELETE', '/me/avatar');
    expect(removed.json).toEqual({ avatarUrl: null });
    expect((await call('carla', 'GET', '/bootstrap')).json.me.avatarUrl).toBeNull();
  });

  it('refuses what is not a JPEG, PNG, WebP or GIF picture', async () => {
    const cases: [Buffer, string][] = [
      [Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"/>'), 'image/svg+xml'],
      [png(8, 8), 'image/heic'],
      [Buffer.from('solo texto'), 'image/png'],
    ];
    for (const [bytes, type] of cases) {
      const r = await api(w.svc, 'POST', '/me/avatar', {
        token: w.people.fabio.token,
        rawBody: bytes,
        headers: { 'content-type': type },
      });
      expect(r.status, type).toBe(400);
      expect(r.json.error.details).toEqual([{ path: 'body', message: 'unsupported_image' }]);
    }
    const tooBig = await announceUpload('fabio', '/me/avatar', 5 * 1024 * 1024 + 1);
    expect(tooBig.status).toBe(413);
  });

  it('change the group picture for managers, with a system message delivered live', async () => {
    const post = (who: Who, method: string, bytes?: Buffer) =>
      api(w.svc, method, `/conversations/${obra}/avatar`, {
        token: w.people[who].token,
        rawBody: bytes,
        headers: bytes ? { 'content-type': 'image/png' } : {},
      });
    expect((await post('bruno', 'POST', png(10, 10))).status).toBe(403); // a member, not an admin
    expect((await post('diego', 'POST', png(10, 10))).status).toBe(404);
    const direct = (await call('ana', 'POST', '/directs', { userId: w.people.bruno.id })).json.id;
    const onDirect = await api(w.svc, 'POST', `/conversations/${direct}/avatar`, {
      token: w.people.ana.token,
      rawBody: png(10, 10),
      headers: { 'content-type': 'image/png' },
    });
    expect(onDirect.status).toBe(403); // a direct chat has no group picture

    const sock = connect(w.svc, w.people.fabio.token);
    const convEvents = collect(sock);
    const accountEvents = collect(sock, 'account.event');
    await once(sock, 'ready');
    const set = await post('ana', 'POST', png(10, 10));
    expect(set.status).toBe(200);
    const url = set.json.avatarUrl as string;
    expect(JSON.parse(set.json.message.body)).toEqual({ k: 'group.photo_changed' });
    await waitFor(() => convEvents.length > 0 && accountEvents.length > 0);
    expect(convEvents[0]).toMatchObject({
      type: 'message.created',
      message: { id: set.json.message.id },
    });
    expect(accountEvents[0]).toEqual({ type: 'scope.changed' });
    const summary = (await call('fabio', 'GET', '/bootstrap')).json.conversations.find(
      (c: { id: string }) => c.id === obra,
    );
    expect(summary.avatarUrl).toBe(url);
    expect((await download('hugo', url)).body.equals(png(10, 10))).toBe(true);
    expect((await download('diego', url)).status).toBe(404);

    const removed = await post('ana', 'DELETE');
    expect(removed.json.avatarUrl).toBeNull();
    expect(JSON.parse(removed.json.message.body)).toEqual({ k: 'group.photo_removed' });
    await waitFor(() => convEvents.length > 1);
    sock.close();
    expect((await download('fabio', url)).status).toBe(404);
  });
});
