import { describe, expect, it } from 'vitest';
import {
  sendCallAudio,
  uploadAttachment,
  uploadIssueAttachment,
  uploadRoute,
  uploadVideo,
  uploadVoiceNote,
  type NamedBlob,
} from './uploads';
import { json, makeHttp } from './test_support';

const MB = 1048576;

// Size is all the routing looks at; the bytes never leave the scripted fetch.
const sized = (name: string, size: number, type = ''): NamedBlob =>
  ({ name, size, type }) as unknown as NamedBlob;

describe('upload routing', () => {
  it.each([
    [24 * MB, 'attachments'],
    [25 * MB, 'attachments'],
    [25 * MB + 1, 'files'],
    [26 * MB, 'files'],
    [150 * MB, 'files'],
    [150 * MB + 1, null],
  ])('%i bytes → %s', (size, route) => {
    expect(uploadRoute(size)).toBe(route);
  });

  it('sends files as raw bytes to the route for their size, and refuses 151 MB before any request', async () => {
    const { http, sent } = makeHttp([json(200, { attachment: {} }), json(200, { attachment: {} })]);
    await uploadAttachment(http, 'c1', sized('año 1.pdf', 24 * MB, 'application/pdf'));
    await uploadIssueAttachment(http, 'i1', sized('big.bin', 26 * MB));
    await expect(uploadAttachment(http, 'c1', sized('video.mov', 151 * MB))).rejects.toMatchObject({
      status: 413,
      code: 'too_large',
      message: '«video.mov» pesa 151 MB; el máximo es 150 MB',
    });
    expect(sent).toHaveLength(2);
    expect(sent[0]).toMatchObject({
      url: 'https://svc.test/api/v1/conversations/c1/attachments',
      method: 'POST',
      headers: {
        'content-type': 'application/octet-stream',
        'x-file-name': 'a%C3%B1o%201.pdf',
        'x-file-type': 'application/pdf',
      },
    });
    expect(sent[1]!.url).toBe('https://svc.test/api/v1/issues/i1/files');
    expect(sent[1]!.headers['x-file-type']).toBe('application/octet-stream');
  });

  it('voice notes always go to /attachments with their own headers', async () => {
    const { http, sent } = makeHttp([json(200, {}), json(200, {})]);
    await uploadVoiceNote(http, 'c1', sized('nota.webm', 40 * MB, 'audio/webm'), {
      durationMs: 1234.6,
      waveform: [0, 0.5, 0.123, 1],
      aiConsent: true,
    });
    await uploadVoiceNote(http, 'c1', sized('n.webm', 10), { durationMs: 10, waveform: [] });
    expect(sent[0]!.url).toBe('https://svc.test/api/v1/conversations/c1/attachments');
    expect(sent[0]!.headers).toMatchObject({
      'x-voice-note': '1',
      'x-ai-consent': '1',
      'x-duration-ms': '1235',
      'x-waveform': '0.00,0.50,0.12,1.00',
    });
    expect(sent[1]!.headers['x-waveform']).toBeUndefined();
    expect(sent[1]!.headers['x-ai-consent']).toBeUndefined();
  });

  it('call audio segments carry their segment headers', async () => {
    const { http, sent } = makeHttp([json(200, {})]);
    await sendCallAudio(http, 'k1', new Blob(['x']), {
      segId: 's-1',
      offsetMs: 10.4,
      durationMs: 4999.5,
    });
    expect(sent[0]!.headers).toMatchObject({
      'content-type': 'application/octet-stream',
      'x-file-type': 'audio/webm',
      'x-seg-id': 's-1',
      'x-offset-ms': '10',
      'x-duration-ms': '5000',
    });
  });
});

// The browser's XMLHttpRequest is the edge here: this stand-in answers as scripted.
type Script = { status: number; body?: string } | 'network' | 'hang';

class ScriptedXhr {
  static scripts: Script[] = [];
  static made: ScriptedXhr[] = [];
  method = '';
  url = '';
  headers: Record<string, string> = {};
  withCredentials = false;
  status = 0;
  statusText = '';
  responseText = '';
  upload: { onprogress: ((e: ProgressEvent) => void) | null } = { onprogress: null };
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onabort: (() => void) | null = null;
  constructor() {
    ScriptedXhr.made.push(this);
  }
  open(method: string, url: string) {
    this.method = method;
    this.url = url;
  }
  setRequestHeader(name: string, value: string) {
    this.headers[name] = value;
  }
  send() {
    const script = ScriptedXhr.scripts.shift();
    const progress = (loaded: number) =>
      this.upload.onprogress?.({ lengthComputable: true, loaded, total: 200 } as ProgressEvent);
    queueMicrotask(() => {
      progress(50);
      progress(200);
      if (script === 'hang') return;
      if (script === 'network' || script === undefined) return this.onerror?.();
      this.status = script.status;
      this.responseText = script.body ?? '';
      this.onload?.();
    });
  }
  abort() {
    this.onabort?.();
  }
}

function videoHttp(scripts: Script[]) {
  ScriptedXhr.scripts = scripts;
  ScriptedXhr.made = [];
  return makeHttp([], { createXhr: () => new ScriptedXhr() as unknown as XMLHttpRequest });
}

describe('video upload', () => {
  const file = sized('clip.mov', 200, 'video/quicktime');

  it('reports progress and sends the video headers', async () => {
    const { http } = videoHttp([{ status: 201, body: '{"attachment":{"id":"a1"}}' }]);
    const seen: number[] = [];
    const answer = await uploadVideo(http, 'c1', file, {
      durationMs: 1500.7,
      width: 1280,
      height: 719.6,
      onProgress: (f) => seen.push(f),
    });
    expect(answer).toEqual({ attachment: { id: 'a1' } });
    expect(seen).toEqual([0.25, 1]);
    const xhr = ScriptedXhr.made[0]!;
    expect(xhr.url).toBe('https://svc.test/api/v1/conversations/c1/videos');
    expect(xhr.withCredentials).toBe(true);
    expect(xhr.headers).toMatchObject({
      'content-type': 'video/quicktime',
      'x-file-name': 'clip.mov',
      'x-duration-ms': '1501',
      'x-width': '1280',
      'x-height': '720',
      authorization: 'Bearer token-1',
      'x-norvale-contract': '2026-09-29.2',
    });
  });

  it('uses video/mp4 for a file whose type is not a video type', async () => {
    const { http } = videoHttp([{ status: 200, body: '{}' }]);
    await uploadVideo(http, 'c1', sized('x.bin', 10, 'application/octet-stream'));
    expect(ScriptedXhr.made[0]!.headers['content-type']).toBe('video/mp4');
  });

  it('refreshes first when the token expires within a minute, and once more after a 401', async () => {
    const { http, calls } = videoHttp([{ status: 401 }, { status: 200, body: '{"ok":true}' }]);
    http.setToken('token-1', Date.now() + 45_000);
    expect(await uploadVideo(http, 'c1', file)).toEqual({ ok: true });
    expect(calls.refresh).toBe(2);
    expect(ScriptedXhr.made.map((x) => x.headers.authorization)).toEqual([
      'Bearer token-2',
      'Bearer token-3',
    ]);
  });

  it.each([
    [
      [{ status: 413, body: '{"error":{"code":"too_large","message":"Muy grande"}}' }],
      { status: 413, code: 'too_large', message: 'Muy grande' },
    ],
    [[{ status: 500, body: 'x' }], { status: 500, code: 'internal' }],
    [['network'], { status: 0, code: 'network', message: 'No hay conexión' }],
  ] as [Script[], object][])('turns %j into an ApiError', async (scripts, expected) => {
    const { http } = videoHttp(scripts);
    await expect(uploadVideo(http, 'c1', file)).rejects.toMatchObject(expected);
  });

  it('cancels with the signal', async () => {
    const { http } = videoHttp(['hang']);
    const controller = new AbortController();
    const pending = uploadVideo(http, 'c1', file, { signal: controller.signal });
    await new Promise((r) => setTimeout(r, 0));
    controller.abort();
    await expect(pending).rejects.toMatchObject({
      status: 0,
      code: 'canceled',
      message: 'Cancelado',
    });
  });
});
