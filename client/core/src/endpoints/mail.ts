// Mail shared into conversations and the live mailbox.
import {
  ProviderConnectConfirmRequest,
  ProviderConnectStartRequest,
  type MailProvider,
} from '../records/identity';
import {
  ForwardSharedMailRequest,
  ListMailQuery,
  MailPinSchema,
  MailTaskRequest,
  ReplyLiveMailRequest,
  ReplySharedMailRequest,
  ShareMailRequest,
  type MailPinRequest,
} from '../records/work_requests';
import type { MailPin, SharedEmail } from '../records/work';
import { checked, del, get, post, put, seg, type Http, type Loose } from './support';

const live = (provider: MailProvider, id: string) => `/mail/messages/${seg(provider)}/${seg(id)}`;
const shared = (id: string) => `/mail/shared/${seg(id)}`;

/** The mail batch reader asks for at most this many shared mails at once. */
export const MAIL_BATCH_SIZE = 50;

export const mailConnections = async (http: Http) =>
  get<{ connections: Loose[] }>(http, '/mail/connections');

export const connectMailProvider = async (
  http: Http,
  provider: MailProvider,
  body: ProviderConnectStartRequest,
) =>
  post<{ url: string } & Loose>(
    http,
    `/mail/connect/${seg(provider)}`,
    checked(ProviderConnectStartRequest, body),
  );

export const confirmMailProvider = async (http: Http, body: ProviderConnectConfirmRequest) =>
  post<Loose>(http, '/mail/connect/confirm', checked(ProviderConnectConfirmRequest, body));

export const disconnectMailProvider = async (http: Http, provider: MailProvider) =>
  del<Loose>(http, `/mail/connections/${seg(provider)}`);

export const mailUnread = async (http: Http) =>
  get<{ count?: number } & Loose>(http, '/mail/unread');

export const listMail = async (http: Http, query: ListMailQuery = {}) =>
  get<{ messages: Loose[]; next?: string | null } & Loose>(
    http,
    '/mail/messages',
    checked(ListMailQuery, query),
  );

export const getMail = async (http: Http, provider: MailProvider, id: string) =>
  get<Loose>(http, live(provider, id));

export const liveMailHtml = async (http: Http, provider: MailProvider, id: string) =>
  get<{ html: string } & Loose>(http, `${live(provider, id)}/html`);

export const replyLiveMail = async (
  http: Http,
  provider: MailProvider,
  id: string,
  body: ReplyLiveMailRequest,
) => post<Loose>(http, `${live(provider, id)}/reply`, checked(ReplyLiveMailRequest, body));

export const shareMail = async (http: Http, body: ShareMailRequest) =>
  post<Loose>(http, '/mail/share', checked(ShareMailRequest, body));

export const setMailPin = async (http: Http, pin: MailPinRequest) =>
  put<{ pins: MailPin[] }>(http, '/mail/pins', checked(MailPinSchema, pin));

/** Several shared mails in batches of at most 50 ids per request. */
export async function loadSharedMailBatch(http: Http, ids: string[]): Promise<SharedEmail[]> {
  const found: SharedEmail[] = [];
  for (let i = 0; i < ids.length; i += MAIL_BATCH_SIZE) {
    const chunk = ids.slice(i, i + MAIL_BATCH_SIZE);
    const answer = await get<{ mails?: SharedEmail[]; emails?: SharedEmail[] }>(
      http,
      '/mail/shared',
      { ids: chunk },
    );
    found.push(...(answer.mails ?? answer.emails ?? []));
  }
  return found;
}

export const loadSharedMailFull = async (http: Http, id: string) =>
  get<{ mail?: SharedEmail } & Loose>(http, shared(id), { full: 1 });

export const mailHtml = async (http: Http, id: string) =>
  get<{ html: string } & Loose>(http, `${shared(id)}/html`);

export const mailOriginal = async (http: Http, id: string) =>
  get<Loose>(http, `${shared(id)}/original`);

/** The service path of a shared mail's attachment, fetched as bytes with `fetchBlob`. */
export const mailAttachmentPath = (_http: Http, id: string, name: string) =>
  `${shared(id)}/attachments/${seg(name)}`;

export const mailComments = async (http: Http, id: string) =>
  get<{ comments: Loose[] }>(http, `${shared(id)}/comments`);

export const commentMail = async (http: Http, id: string, body: string) =>
  post<Loose>(http, `${shared(id)}/comments`, { body });

export const draftMailReply = async (http: Http, id: string, lang: 'es' | 'en') =>
  post<{ draft?: string } & Loose>(http, `${shared(id)}/draft`, { lang });

export const replyMail = async (http: Http, id: string, body: ReplySharedMailRequest) =>
  post<Loose>(http, `${shared(id)}/reply`, checked(ReplySharedMailRequest, body));

export const cancelMailReply = async (http: Http, id: string) =>
  del<Loose>(http, `${shared(id)}/reply`);

export const mailTask = async (http: Http, id: string, body: MailTaskRequest) =>
  post<Loose>(http, `${shared(id)}/task`, checked(MailTaskRequest, body));

export const forwardShared = async (http: Http, id: string, body: ForwardSharedMailRequest) =>
  post<Loose>(http, `${shared(id)}/forward`, checked(ForwardSharedMailRequest, body));
