import { CONTRACT_VERSION } from '../records/common';
import type { Attachment } from '../records/conversations';
import { ApiError, apiErrorFrom, clientErrors, MAX_UPLOAD_BYTES } from './api_error';
import { seg, type Http } from './http_client';

/** A file to send: a `File` fits, or any blob given a name. */
export type NamedBlob = Blob & { readonly name: string };

/** Files up to this size go to the small-file route; larger ones to the large-file route. */
export const SMALL_UPLOAD_BYTES = 26214400;
const VIDEO_REFRESH_MARGIN_MS = 60000;

export interface UploadAnswer {
  attachment: Attachment;
  [extra: string]: unknown;
}

export interface VoiceNote {
  durationMs: number;
  waveform?: readonly number[];
  aiConsent?: boolean;
}

function fileHeaders(file: NamedBlob): Record<string, string> {
  return {
    'content-type': 'application/octet-stream',
    'x-file-name': encodeURIComponent(file.name),
    'x-file-type': file.type || 'application/octet-stream',
  };
}

/** Which route takes a file of this size, or null when it is above the maximum. */
export function uploadRoute(sizeBytes: number): 'attachments' | 'files' | null {
  if (sizeBytes > MAX_UPLOAD_BYTES) return null;
  return sizeBytes <= SMALL_UPLOAD_BYTES ? 'attachments' : 'files';
}

function routeOrThrow(file: NamedBlob): 'attachments' | 'files' {
  const route = uploadRoute(file.size);
  if (!route) throw clientErrors.tooLarge(file.name, file.size);
  return route;
}

/** A file attached to a message; above 150 MB it fails before any request. */
export async function uploadAttachment(
  http: Http,
  conversationId: string,
  file: NamedBlob,
): Promise<UploadAnswer> {
  const route = routeOrThrow(file);
  return http.request(`/conversations/${seg(conversationId)}/${route}`, {
    method: 'POST',
    body: file,
    headers: fileHeaders(file),
  });
}

/** A voice note always goes to the small-file route, whatever its size. */
export function uploadVoiceNote(
  http: Http,
  conversationId: string,
  file: NamedBlob,
  voice: VoiceNote,
): Promise<UploadAnswer> {
  const headers: Record<string, string> = {
    ...fileHeaders(file),
    'x-voice-note': '1',
    'x-duration-ms': String(Math.round(voice.durationMs)),
  };
  if (voice.aiConsent) headers['x-ai-consent'] = '1';
  if (voice.waveform && voice.waveform.length > 0) {
    headers['x-waveform'] = voice.waveform.map((v) => v.toFixed(2)).join(',');
  }
  return http.request(`/conversations/${seg(conversationId)}/attachments`, {
    method: 'POST',
    body: file,
    headers,
  });
}

export async function uploadIssueAttachment(
  http: Http,
  issueId: string,
  file: NamedBlob,
): Promise<UploadAnswer> {
  const route = routeOrThrow(file);
  return http.request(`/issues/${seg(issueId)}/${route}`, {
    method: 'POST',
    body: file,
    headers: fileHeaders(file),
  });
}

export function uploadAttachmentThumb(
  http: Http,
  attachmentId: string,
  image: Blob,
): Promise<unknown> {
  return http.request(`/attachments/${seg(attachmentId)}/thumb`, {
    method: 'POST',
    body: image,
    headers: { 'content-type': 'application/octet-stream' },
  });
}

export interface CallAudioSegment {
  segId: string;
  offsetMs: number;
  durationMs: number;
  type?: string;
}

export function sendCallAudio(
  http: Http,
  callId: string,
  audio: Blob,
  segment: CallAudioSegment,
): Promise<unknown> {
  return http.request(`/calls/${seg(callId)}/audio`, {
    method: 'POST',
    body: audio,
    headers: {
      'content-type': 'application/octet-stream',
      'x-file-type': segment.type || audio.type || 'audio/webm',
      'x-seg-id': segment.segId,
      'x-offset-ms': String(Math.round(segment.offsetMs)),
      'x-duration-ms': String(Math.round(segment.durationMs)),
    },
  });
}

export function createSignature(
  http: Http,
  png: Blob,
  kind: string,
  source: string,
): Promise<unknown> {
  return http.request('/me/signatures', {
    method: 'POST',
    body: png,
    headers: {
      'content-type': 'image/png',
      'x-signature-kind': kind,
      'x-signature-source': source,
    },
  });
}

export function setConversationAvatar(
  http: Http,
  conversationId: string,
  image: Blob,
): Promise<unknown> {
  return http.request(`/conversations/${seg(conversationId)}/avatar`, {
    method: 'POST',
    body: image,
    headers: { 'content-type': image.type || 'image/jpeg' },
  });
}

export function setMyAvatar(http: Http, image: Blob): Promise<unknown> {
  return http.request('/me/avatar', {
    method: 'POST',
    body: image,
    headers: { 'content-type': image.type || 'image/jpeg' },
  });
}

// ---- Uploads with progress and cancellation ----------------------------------------------------

export interface ProgressOptions {
  /** Fraction sent, 0 to 1. */
  onProgress?: (fraction: number) => void;
  signal?: AbortSignal;
}

interface XhrAnswer {
  status: number;
  statusText: string;
  text: string;
}

function sendWithXhr(
  http: Http,
  path: string,
  headers: Record<string, string>,
  body: Blob,
  options: ProgressOptions,
): Promise<XhrAnswer> {
  return new Promise((resolve, reject) => {
    if (options.signal?.aborted) {
      reject(clientErrors.canceled());
      return;
    }
    const xhr = http.createXhr();
    xhr.open('POST', http.url(path));
    xhr.withCredentials = true;
    const all: Record<string, string> = {
      'x-norvale-client': http.platform,
      'x-norvale-contract': CONTRACT_VERSION,
      ...headers,
    };
    if (http.accessToken) all.authorization = `Bearer ${http.accessToken}`;
    for (const [name, value] of Object.entries(all)) xhr.setRequestHeader(name, value);
    const onAbort = () => xhr.abort();
    options.signal?.addEventListener('abort', onAbort, { once: true });
    const done = () => options.signal?.removeEventListener('abort', onAbort);
    xhr.upload.onprogress = (e: ProgressEvent) => {
      if (e.lengthComputable && e.total > 0) options.onProgress?.(Math.min(1, e.loaded / e.total));
    };
    xhr.onload = () => {
      done();
      resolve({ status: xhr.status, statusText: xhr.statusText, text: xhr.responseText });
    };
    xhr.onerror = () => {
      done();
      reject(clientErrors.network());
    };
    xhr.onabort = () => {
      done();
      reject(clientErrors.canceled());
    };
    xhr.send(body);
  });
}

/** Sends bytes with progress and cancellation, refreshing first and once more after a 401. */
export async function uploadWithProgress<T>(
  http: Http,
  path: string,
  headers: Record<string, string>,
  body: Blob,
  options: ProgressOptions = {},
): Promise<T> {
  const generation = http.generation;
  const fence = () => {
    if (http.generation !== generation) throw clientErrors.sessionChanged();
  };
  const expires = http.accessExpiresAt;
  if (http.accessToken && expires !== null && expires - http.now() < VIDEO_REFRESH_MARGIN_MS) {
    await http.refreshToken();
  }
  fence();
  let answer = await sendWithXhr(http, path, headers, body, options);
  fence();
  if (answer.status === 401 && (await http.refreshToken())) {
    fence();
    answer = await sendWithXhr(http, path, headers, body, options);
    fence();
  }
  if (answer.status < 200 || answer.status > 299) {
    throw apiErrorFrom(answer.status, answer.statusText, answer.text);
  }
  try {
    return (answer.text ? JSON.parse(answer.text) : null) as T;
  } catch {
    throw new ApiError(answer.status, 'bad_response', 'Respuesta no válida del servidor');
  }
}

export interface VideoInfo extends ProgressOptions {
  durationMs?: number | null;
  width?: number | null;
  height?: number | null;
}

/** A prepared video, sent with progress reporting and cancellation. */
export function uploadVideo(
  http: Http,
  conversationId: string,
  file: NamedBlob,
  info: VideoInfo = {},
): Promise<UploadAnswer> {
  const headers: Record<string, string> = {
    'content-type': file.type.startsWith('video/') ? file.type : 'video/mp4',
    'x-file-name': encodeURIComponent(file.name),
  };
  if (info.durationMs != null) headers['x-duration-ms'] = String(Math.round(info.durationMs));
  if (info.width != null) headers['x-width'] = String(Math.round(info.width));
  if (info.height != null) headers['x-height'] = String(Math.round(info.height));
  return uploadWithProgress(
    http,
    `/conversations/${seg(conversationId)}/videos`,
    headers,
    file,
    info,
  );
}
