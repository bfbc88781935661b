// Calls, rooms and guest calls.
import {
  CallDeviceRequest,
  CallHistoryQuery,
  CallTranscriptionRequest,
  CallTranscriptRequest,
  CreateRoomRequest,
  GuestJoinRequest,
  GuestSecretRequest,
  InviteToCallRequest,
  ShareCallRequest,
  StartCallRequest,
} from '../records/work_requests';
import type { Call } from '../records/work';
import { checked, del, get, post, seg, type Http, type Loose } from './support';

const call = (id: string) => `/calls/${seg(id)}`;

/** Most call requests answer the call; start, join and enter add what the media session needs. */
export interface CallAnswer {
  call: Call;
  meeting?: unknown;
  attendee?: unknown;
  [extra: string]: unknown;
}

export interface GuestJoinAnswer {
  guestId: string;
  secret: string;
  call: Call;
  meeting: unknown;
  attendee: unknown;
  [extra: string]: unknown;
}

export const loadCall = async (http: Http, conversationId: string) =>
  get<{ call: Call | null } & Loose>(http, `/conversations/${seg(conversationId)}/call`);

export const startCall = async (http: Http, conversationId: string, body: StartCallRequest = {}) =>
  post<CallAnswer>(
    http,
    `/conversations/${seg(conversationId)}/call`,
    checked(StartCallRequest, body),
  );

const withDevice = (deviceKey?: string) =>
  checked(CallDeviceRequest, deviceKey ? { deviceKey } : {});

export const joinCall = async (http: Http, id: string, deviceKey?: string) =>
  post<CallAnswer>(http, `${call(id)}/join`, withDevice(deviceKey));

/** Leaves with this device, or (`endForAll`) ends the call for everyone. */
export const leaveCall = async (http: Http, id: string, deviceKey?: string, endForAll = false) =>
  endForAll
    ? post<CallAnswer>(http, `${call(id)}/end`)
    : post<CallAnswer>(http, `${call(id)}/leave`, withDevice(deviceKey));

export const callHeartbeat = async (http: Http, id: string, deviceKey?: string) =>
  post<CallAnswer>(http, `${call(id)}/heartbeat`, withDevice(deviceKey));

export const ringingCall = async (http: Http, id: string) =>
  post<Loose>(http, `${call(id)}/ringing`);

export const declineCall = async (http: Http, id: string) =>
  post<Loose>(http, `${call(id)}/decline`);

export const inviteToCall = async (http: Http, id: string, userIds: string[]) =>
  post<CallAnswer>(http, `${call(id)}/invite`, checked(InviteToCallRequest, { userIds }));

export const createCallLink = async (http: Http, id: string) =>
  post<{ url?: string; token?: string } & Loose>(http, `${call(id)}/link`);

export const revokeCallLinks = async (http: Http, id: string) =>
  del<Loose>(http, `${call(id)}/link`);

export const setCallTranscription = async (
  http: Http,
  id: string,
  body: CallTranscriptionRequest,
) => post<CallAnswer>(http, `${call(id)}/transcription`, checked(CallTranscriptionRequest, body));

export const sendCallTranscript = async (http: Http, id: string, body: CallTranscriptRequest) =>
  post<Loose>(http, `${call(id)}/transcript`, checked(CallTranscriptRequest, body));

export const callTranscript = async (http: Http, id: string) =>
  get<Loose>(http, `${call(id)}/transcript`);

export const shareCall = async (http: Http, id: string, body: ShareCallRequest) =>
  post<Loose>(http, `${call(id)}/share`, checked(ShareCallRequest, body));

/** Live calls change quickly: shared for 3 s only. */
export const loadActiveCalls = async (http: Http) =>
  http.sharedGet<{ calls: Call[] }>('/calls/active', 3000);

export const callHistory = async (http: Http, query: CallHistoryQuery = {}) =>
  get<{ calls: Call[]; hasMore?: boolean } & Loose>(
    http,
    '/calls',
    checked(CallHistoryQuery, query),
  );

export const markCallsSeen = async (http: Http) => post<Loose>(http, '/calls/seen');

export const myRooms = async (http: Http) => get<{ rooms: Loose[] }>(http, '/rooms');

export const createRoom = async (http: Http, title = '') =>
  post<Loose>(http, '/rooms', checked(CreateRoomRequest, { title }));

export const deleteRoom = async (http: Http, id: string) => del<Loose>(http, `/rooms/${seg(id)}`);

export const enterRoom = async (http: Http, id: string, deviceKey?: string) =>
  post<CallAnswer>(http, `/rooms/${seg(id)}/enter`, withDevice(deviceKey));

// ---- Guests (no account) -----------------------------------------------------------------------

export const describeCallLink = async (http: Http, token: string) =>
  http.publicRequest<Loose>('GET', `/call-links/${seg(token)}`);

export const describeRoom = async (http: Http, code: string) =>
  http.publicRequest<Loose>('GET', `/rooms/${seg(code)}`);

export const joinCallLink = async (http: Http, token: string, name: string) =>
  http.publicRequest<GuestJoinAnswer>(
    'POST',
    `/call-links/${seg(token)}/join`,
    checked(GuestJoinRequest, { name }),
  );

export const joinRoomAsGuest = async (http: Http, code: string, name: string) =>
  http.publicRequest<GuestJoinAnswer>(
    'POST',
    `/rooms/${seg(code)}/join`,
    checked(GuestJoinRequest, { name }),
  );

export const guestHeartbeat = async (http: Http, guestId: string, secret: string) =>
  http.publicRequest<Loose>(
    'POST',
    `/call-guests/${seg(guestId)}/heartbeat`,
    checked(GuestSecretRequest, { secret }),
  );

export const guestLeave = async (http: Http, guestId: string, secret: string) =>
  http.publicRequest<Loose>(
    'POST',
    `/call-guests/${seg(guestId)}/leave`,
    checked(GuestSecretRequest, { secret }),
  );

export interface GuestAudioSegment {
  segId: string;
  offsetMs: number;
  durationMs: number;
}

/** A guest's audio segment: raw bytes, the guest secret in a header, no account token. */
export const sendGuestAudio = async (
  http: Http,
  guestId: string,
  secret: string,
  audio: Blob,
  segment: GuestAudioSegment,
) =>
  http.publicRequest<Loose>('POST', `/call-guests/${seg(guestId)}/audio`, undefined, undefined, {
    body: audio,
    headers: {
      'content-type': 'application/octet-stream',
      'x-guest-secret': secret,
      'x-file-type': audio.type || 'audio/webm',
      'x-seg-id': segment.segId,
      'x-offset-ms': String(Math.round(segment.offsetMs)),
      'x-duration-ms': String(Math.round(segment.durationMs)),
    },
  });
