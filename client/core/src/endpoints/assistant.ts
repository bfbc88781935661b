// The assistant, saved links and reading, integrations and AI connector tokens.
import {
  AddReadingRequest,
  AssistantConsentRequest,
  AssistantRunRequest,
  AssistantTurnRequest,
  ConversationLinksQuery,
  CreateIntegrationRequest,
  DiscardActionRequest,
  LinkStateRequest,
  SavedLinksQuery,
  SourceSchema,
  UpdateIntegrationRequest,
  YxAskRequest,
  YxPendingQuery,
  YxReplyRequest,
  YxSourceRequest,
  YxSuggestRequest,
} from '../records/work_requests';
import { checked, del, get, patch, post, put, seg, type Http, type Loose } from './support';

export const assistantChat = async (http: Http) =>
  post<{ id: string } & Loose>(http, '/assistant/chat');

export const assistantTurn = async (http: Http, body: AssistantTurnRequest) =>
  post<Loose>(http, '/assistant/turn', checked(AssistantTurnRequest, body));

export const assistantRun = async (http: Http, body: AssistantRunRequest) =>
  post<Loose>(http, '/assistant/run', checked(AssistantRunRequest, body));

export interface SpokenRequest {
  lang: 'es' | 'en';
  aiConsent: boolean;
}

/** A spoken request as raw audio. */
export const assistantTranscribe = async (http: Http, audio: Blob, o: SpokenRequest) =>
  http.request<{ text: string } & Loose>('/assistant/transcribe', {
    method: 'POST',
    body: audio,
    query: { lang: o.lang },
    headers: {
      'content-type': 'application/octet-stream',
      'x-file-type': audio.type || 'audio/webm',
      ...(o.aiConsent ? { 'x-ai-consent': '1' } : {}),
    },
  });

export const assistantConsent = async (http: Http, on: boolean) =>
  post<Loose>(http, '/assistant/consent', checked(AssistantConsentRequest, { on }));

export const discardAssistantAction = async (http: Http, body: DiscardActionRequest) =>
  post<Loose>(http, '/assistant/actions/discard', checked(DiscardActionRequest, body));

export const yxSide = async (http: Http, source: string) =>
  get<Loose>(http, '/yx/side', { source: checked(SourceSchema, source) });

export const yxSideAsk = async (http: Http, body: YxAskRequest) =>
  post<Loose>(http, '/yx/side', checked(YxAskRequest, body));

export const yxSideOpen = async (http: Http, source: string) =>
  post<Loose>(http, '/yx/side/open', checked(YxSourceRequest, { source }));

export const yxSideNew = async (http: Http, source: string) =>
  post<Loose>(http, '/yx/side/new', checked(YxSourceRequest, { source }));

export const yxSideReply = async (http: Http, body: YxReplyRequest) =>
  post<Loose>(http, '/yx/side/reply-for-me', checked(YxReplyRequest, body));

export const yxSideSuggest = async (http: Http, body: YxSuggestRequest) =>
  post<Loose>(http, '/yx/side/suggest', checked(YxSuggestRequest, body));

export const yxSidePending = async (http: Http, sources: string[]) =>
  get<Loose>(http, '/yx/side/pending', checked(YxPendingQuery, { sources: sources.join(',') }));

export const yxSidePendingRefresh = async (http: Http, sources: string[] = []) =>
  post<Loose>(http, '/yx/side/pending/refresh', sources.length ? { sources } : {});

/** Carries the client-made idempotency key the assistant flows renew on every change. */
export const yxMeetingDraft = async (http: Http, body: Loose) =>
  post<Loose>(http, '/yx/meeting-draft', body);
export const yxMailDraft = async (http: Http, body: Loose) =>
  post<Loose>(http, '/yx/mail-draft', body);
export const yxMailSend = async (http: Http, body: Loose) =>
  post<Loose>(http, '/yx/mail-send', body);
export const yxCalendarSlots = async (http: Http, body: Loose) =>
  post<Loose>(http, '/yx/calendar/slots', body);
export const yxCalendarConfirm = async (http: Http, body: Loose) =>
  post<Loose>(http, '/yx/calendar/confirm', body);

// ---- Links and reading -------------------------------------------------------------------------

export const listLinks = async (
  http: Http,
  conversationId: string,
  query: ConversationLinksQuery = {},
) =>
  get<{ links: Loose[]; hasMore?: boolean } & Loose>(
    http,
    `/conversations/${seg(conversationId)}/links`,
    checked(ConversationLinksQuery, query),
  );

export const listSavedLinks = async (http: Http, query: SavedLinksQuery = {}) =>
  get<{ links: Loose[]; hasMore?: boolean } & Loose>(
    http,
    '/links/saved',
    checked(SavedLinksQuery, query),
  );

export const setLinkState = async (http: Http, linkId: string, body: LinkStateRequest) =>
  put<Loose>(http, `/links/${seg(linkId)}/state`, checked(LinkStateRequest, body));

export const summarizeLink = async (http: Http, linkId: string, lang: 'es' | 'en') =>
  post<{ summary?: string } & Loose>(http, `/links/${seg(linkId)}/summary`, { lang });

export const readingList = async (http: Http, query: { state?: string; source?: string } = {}) =>
  get<{ items: Loose[] } & Loose>(http, '/reading', query);

export const addReading = async (http: Http, url: string) =>
  post<Loose>(http, '/reading', checked(AddReadingRequest, { url }));

export const readingDigest = async (http: Http, body: Loose = {}) =>
  post<Loose>(http, '/reading/digest', body);

export const setReadingSeen = async (http: Http, ids: string[], seen: boolean) =>
  put<Loose>(http, '/reading/state', { ids, seen });

// ---- Integrations and AI connector tokens ------------------------------------------------------

export const listIntegrations = async (http: Http, conversationId: string) =>
  get<{ integrations: Loose[] }>(http, `/conversations/${seg(conversationId)}/integrations`);

/** Answers the integration's token (and signing secret) once. */
export const createIntegration = async (
  http: Http,
  conversationId: string,
  body: CreateIntegrationRequest,
) =>
  post<Loose>(
    http,
    `/conversations/${seg(conversationId)}/integrations`,
    checked(CreateIntegrationRequest, body),
  );

export const updateIntegration = async (http: Http, id: string, body: UpdateIntegrationRequest) =>
  patch<Loose>(http, `/integrations/${seg(id)}`, checked(UpdateIntegrationRequest, body));

export const revokeIntegration = async (http: Http, id: string) =>
  del<Loose>(http, `/integrations/${seg(id)}`);

export const rotateIntegrationToken = async (http: Http, id: string) =>
  post<Loose>(http, `/integrations/${seg(id)}/rotate`);

export const mcpTokens = async (http: Http) => get<{ tokens: Loose[] }>(http, '/me/mcp-tokens');

/** Answers the token once. */
export const createMcpToken = async (http: Http, body: Loose) =>
  post<{ token: string } & Loose>(http, '/me/mcp-tokens', body);

export const updateMcpToken = async (http: Http, id: string, body: Loose) =>
  patch<Loose>(http, `/me/mcp-tokens/${seg(id)}`, body);

export const revokeMcpToken = async (http: Http, id: string) =>
  del<Loose>(http, `/me/mcp-tokens/${seg(id)}`);

export const mcpActivity = async (http: Http, tokenId?: string) =>
  get<{ activity: Loose[] } & Loose>(http, '/me/mcp-activity', tokenId ? { tokenId } : {});

export const mcpOauthClient = async (http: Http, clientId: string, redirectUri: string) =>
  get<Loose>(http, '/mcp-oauth/client', { client_id: clientId, redirect_uri: redirectUri });

export const mcpOauthApprove = async (http: Http, body: Loose) =>
  post<{ redirect?: string } & Loose>(http, '/mcp-oauth/approve', body);

export const mcpOauthDeny = async (http: Http, body: Loose) =>
  post<{ redirect?: string } & Loose>(http, '/mcp-oauth/deny', body);
