// WhatsApp accounts and chats. Every path names its account or chat so the request layer can
// fence answers by WhatsApp privacy.
import {
  ConnectWaAccountRequest,
  RelinkWaAccountRequest,
  SendWhatsAppRequest,
  ShareWhatsAppRequest,
  UpdateWaAccountRequest,
  UpdateWaChatRequest,
  WaChatsQuery,
  WaMessagesQuery,
} from '../records/work_requests';
import type { WaAccount, WaChat } from '../records/work';
import { checked, del, get, patch, post, seg, type Http, type Loose } from './support';

const chat = (accountId: string, jid: string) => `/whatsapp/chats/${seg(accountId)}/${seg(jid)}`;

export const waAccounts = async (http: Http) =>
  get<{ accounts: WaAccount[] }>(http, '/whatsapp/accounts');

export const connectWaAccount = async (http: Http, body: ConnectWaAccountRequest) =>
  post<Loose>(http, '/whatsapp/accounts', checked(ConnectWaAccountRequest, body));

export const updateWaAccount = async (http: Http, id: string, body: UpdateWaAccountRequest) =>
  patch<Loose>(http, `/whatsapp/accounts/${seg(id)}`, checked(UpdateWaAccountRequest, body));

export const disconnectWaAccount = async (http: Http, id: string) =>
  del<Loose>(http, `/whatsapp/accounts/${seg(id)}`);

export const relinkWaAccount = async (http: Http, id: string, pairPhone: string | null = null) =>
  post<Loose>(
    http,
    `/whatsapp/accounts/${seg(id)}/relink`,
    checked(RelinkWaAccountRequest, { pairPhone }),
  );

export const waChats = async (http: Http, query: WaChatsQuery = {}) =>
  get<{ chats: WaChat[]; cursor?: string | null } & Loose>(
    http,
    '/whatsapp/chats',
    checked(WaChatsQuery, query),
  );

export const updateWaChat = async (
  http: Http,
  accountId: string,
  jid: string,
  body: UpdateWaChatRequest,
) => patch<Loose>(http, chat(accountId, jid), checked(UpdateWaChatRequest, body));

export const setWaInbox = async (
  http: Http,
  accountId: string,
  jid: string,
  inboxPlace: 'groups' | 'dms' | 'auto' | null,
) => updateWaChat(http, accountId, jid, { inboxPlace });

export const waMessages = async (
  http: Http,
  accountId: string,
  jid: string,
  query: WaMessagesQuery = {},
) =>
  get<{ messages: Loose[]; hasMore?: boolean } & Loose>(
    http,
    `${chat(accountId, jid)}/messages`,
    checked(WaMessagesQuery, query),
  );

export const sendWhatsApp = async (http: Http, accountId: string, jid: string, text: string) =>
  post<Loose>(http, `${chat(accountId, jid)}/send`, checked(SendWhatsAppRequest, { text }));

export const refetchWaMedia = async (http: Http, accountId: string, jid: string, mediaId: string) =>
  post<Loose>(http, `/whatsapp/media/${seg(accountId)}/${seg(jid)}/${seg(mediaId)}`);

export const organizeWaChats = async (http: Http) => post<Loose>(http, '/whatsapp/organize');

export const shareWhatsApp = async (http: Http, body: ShareWhatsAppRequest) =>
  post<Loose>(http, '/whatsapp/share', checked(ShareWhatsAppRequest, body));

export const waDrafts = async (http: Http) => get<{ drafts: Loose[] }>(http, '/whatsapp/drafts');

export const sendWaDraft = async (http: Http, id: string, text?: string) =>
  post<Loose>(http, `/whatsapp/drafts/${seg(id)}/send`, text === undefined ? {} : { text });

export const discardWaDraft = async (http: Http, id: string) =>
  del<Loose>(http, `/whatsapp/drafts/${seg(id)}`);
