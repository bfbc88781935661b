// Conversations and messages, scheduled messages and reminders.
import { AddMembersRequest, SetMemberAdminRequest } from '../records/identity';
import {
  AddReactionRequest,
  ConversationPrefsRequest,
  DeriveRequest,
  EditMessageRequest,
  EventsQuery,
  MarkReadRequest,
  MarkTreeReadRequest,
  MarkUnreadRequest,
  MentionsQuery,
  OlderMessagesQuery,
  ReorderTopicsRequest,
  ReturnResultRequest,
  SearchAllQuery,
  SearchChatQuery,
  SendMessageRequest,
  SetMessageTopicRequest,
  SideConversationRequest,
  CreateTopicRequest,
  UpdateTopicRequest,
  type Conversation,
  type LinkPreviewMode,
  type MarkReadResponse,
  type MarkTreeReadResponse,
  type MarkUnreadResponse,
  type MentionsPage,
  type Message,
  type MessagesPage,
  type OpenViewOnceResponse,
  type PinsResponse,
  type ReactionResponse,
  type SearchPage,
  type SendMessageResponse,
  type TopicsResponse,
} from '../records/conversations';
import {
  CreateReminderRequest,
  ScheduleMessageRequest,
  SnoozeReminderRequest,
  UpdateScheduledRequest,
} from '../records/work_requests';
import type { Reminder, ScheduledMessage } from '../records/work';
import { requireEmoji } from '../records/emoji';
import { checked, del, get, patch, post, put, seg, type Http, type Loose } from './support';
import type { Opened } from './scope';

const conv = (id: string) => `/conversations/${seg(id)}`;
const msg = (id: string) => `/messages/${seg(id)}`;

/** One page of a conversation's messages (ascending `seq`), newest first when `before` is absent. */
export const loadMessages = async (
  http: Http,
  conversationId: string,
  query: OlderMessagesQuery = {},
) =>
  get<MessagesPage>(http, `${conv(conversationId)}/messages`, checked(OlderMessagesQuery, query));

/** Sends over HTTPS (the fallback of the real-time send). */
export const deliver = async (http: Http, conversationId: string, body: SendMessageRequest) =>
  post<SendMessageResponse>(
    http,
    `${conv(conversationId)}/messages`,
    checked(SendMessageRequest, body),
  );

export interface EventsPage {
  events: Loose[];
  hasMore?: boolean;
  lastEventSeq?: number;
  resetRequired?: boolean;
  [extra: string]: unknown;
}

export const catchUp = async (http: Http, conversationId: string, query: EventsQuery) =>
  get<EventsPage>(http, `${conv(conversationId)}/events`, checked(EventsQuery, query));

export const searchChat = async (http: Http, conversationId: string, query: SearchChatQuery) =>
  get<SearchPage>(http, `${conv(conversationId)}/search`, checked(SearchChatQuery, query));

export const searchAll = async (http: Http, query: SearchAllQuery) =>
  get<SearchPage>(http, '/search/messages', checked(SearchAllQuery, query));

export const listMentions = async (http: Http, query: MentionsQuery = {}) =>
  get<MentionsPage>(http, '/mentions', checked(MentionsQuery, query));

export const markRead = async (http: Http, conversationId: string, seq: number) =>
  post<MarkReadResponse>(http, `${conv(conversationId)}/read`, checked(MarkReadRequest, { seq }));

export const markUnread = async (http: Http, conversationId: string, seq: number) =>
  post<MarkUnreadResponse>(
    http,
    `${conv(conversationId)}/unread`,
    checked(MarkUnreadRequest, { seq }),
  );

export const markTreeRead = async (http: Http, conversationId: string, body: MarkTreeReadRequest) =>
  post<MarkTreeReadResponse>(
    http,
    `${conv(conversationId)}/read-tree`,
    checked(MarkTreeReadRequest, body),
  );

export const setConversationPrefs = async (
  http: Http,
  conversationId: string,
  body: ConversationPrefsRequest,
) => put<Loose>(http, `${conv(conversationId)}/prefs`, checked(ConversationPrefsRequest, body));

export const setLinkPreviewMode = async (
  http: Http,
  conversationId: string,
  mode: LinkPreviewMode,
) => setConversationPrefs(http, conversationId, { linkPreviews: mode });

export const addMembers = async (http: Http, conversationId: string, body: AddMembersRequest) =>
  post<Loose>(http, `${conv(conversationId)}/members`, checked(AddMembersRequest, body));

export const removeMember = async (http: Http, conversationId: string, userId: string) =>
  del<Loose>(http, `${conv(conversationId)}/members/${seg(userId)}`);

export const setMemberAdmin = async (
  http: Http,
  conversationId: string,
  userId: string,
  admin: boolean,
) =>
  put<{ adminIds: string[] }>(
    http,
    `${conv(conversationId)}/members/${seg(userId)}/admin`,
    checked(SetMemberAdminRequest, { admin }),
  );

export const archiveGroup = async (http: Http, conversationId: string) =>
  post<Loose>(http, `${conv(conversationId)}/archive`);

export const removeConversationAvatar = async (http: Http, conversationId: string) =>
  del<Loose>(http, `${conv(conversationId)}/avatar`);

export const derive = async (http: Http, conversationId: string, body: DeriveRequest) =>
  post<Opened>(http, `${conv(conversationId)}/derive`, checked(DeriveRequest, body));

export const openSide = async (http: Http, conversationId: string, body: SideConversationRequest) =>
  post<Opened>(http, `${conv(conversationId)}/side`, checked(SideConversationRequest, body));

export const returnResult = async (http: Http, conversationId: string, summary: string) =>
  post<Loose>(http, `${conv(conversationId)}/return`, checked(ReturnResultRequest, { summary }));

/** A draft of the result to return; `aiConsent` lets the service ask its language model. */
export const suggestReturn = async (http: Http, conversationId: string, aiConsent = false) =>
  post<{ summary: string; source: string } & Loose>(
    http,
    `${conv(conversationId)}/return/suggest`,
    { aiConsent },
  );

export const editMessage = async (http: Http, messageId: string, body: EditMessageRequest) =>
  patch<Message>(http, msg(messageId), checked(EditMessageRequest, body));

export const deleteMessage = async (http: Http, messageId: string) =>
  del<Message>(http, msg(messageId));

/** Delivered once; a second open fails with `already_opened` or `expired`. */
export const openViewOnce = async (http: Http, messageId: string) =>
  post<OpenViewOnceResponse>(http, `${msg(messageId)}/open`);

export const setMessagePinned = async (http: Http, messageId: string, pinned: boolean) =>
  pinned
    ? post<PinsResponse>(http, `${msg(messageId)}/pin`)
    : del<PinsResponse>(http, `${msg(messageId)}/pin`);

/** Pinned messages change often while a conversation is open: shared for 3 s only. */
export const loadPins = async (http: Http, conversationId: string) =>
  http.sharedGet<{ messages: Message[] }>(`${conv(conversationId)}/pins`, 3000);

/** The emoji is normalised first (`invalid_emoji` otherwise) and sent URL-encoded. */
export const addReaction = async (
  http: Http,
  messageId: string,
  emoji: string,
  body: AddReactionRequest = {},
) =>
  put<ReactionResponse>(
    http,
    `${msg(messageId)}/reactions/${seg(requireEmoji(emoji))}`,
    checked(AddReactionRequest, body),
  );

export const removeReaction = async (http: Http, messageId: string, emoji: string) =>
  del<ReactionResponse>(http, `${msg(messageId)}/reactions/${seg(requireEmoji(emoji))}`);

export const setMessageTopic = async (http: Http, messageId: string, topicId: string | null) =>
  put<Message>(http, `${msg(messageId)}/topic`, checked(SetMessageTopicRequest, { topicId }));

export const loadTopics = async (http: Http, conversationId: string) =>
  get<TopicsResponse>(http, `${conv(conversationId)}/topics`);

export const createTopic = async (http: Http, conversationId: string, body: CreateTopicRequest) =>
  post<TopicsResponse>(http, `${conv(conversationId)}/topics`, checked(CreateTopicRequest, body));

export const reorderTopics = async (http: Http, conversationId: string, ids: string[]) =>
  put<TopicsResponse>(
    http,
    `${conv(conversationId)}/topics/order`,
    checked(ReorderTopicsRequest, { ids }),
  );

export const updateTopic = async (http: Http, topicId: string, body: UpdateTopicRequest) =>
  patch<TopicsResponse>(http, `/topics/${seg(topicId)}`, checked(UpdateTopicRequest, body));

export const deleteTopic = async (http: Http, topicId: string) =>
  del<TopicsResponse>(http, `/topics/${seg(topicId)}`);

export const postGif = async (http: Http, conversationId: string, url: string) =>
  post<SendMessageResponse>(http, `${conv(conversationId)}/gifs`, { url });

export const gifs = async (http: Http, kind: 'search' | 'trending', query: { q?: string } = {}) =>
  get<Loose>(http, `/gifs/${kind}`, query);

export const memeTemplates = async (http: Http) => get<Loose>(http, '/memes/templates');

export const openNotes = async (http: Http) => post<Opened>(http, '/me/notes');

// ---- Scheduled messages and reminders ----------------------------------------------------------

export const scheduleMessage = async (
  http: Http,
  conversationId: string,
  body: ScheduleMessageRequest,
) =>
  post<{ scheduled: ScheduledMessage } & Loose>(
    http,
    `${conv(conversationId)}/scheduled`,
    checked(ScheduleMessageRequest, body),
  );

export const loadScheduled = async (http: Http) =>
  get<{ scheduled: ScheduledMessage[] }>(http, '/scheduled');

export const updateScheduled = async (http: Http, id: string, body: UpdateScheduledRequest) =>
  patch<{ scheduled: ScheduledMessage } & Loose>(
    http,
    `/scheduled/${seg(id)}`,
    checked(UpdateScheduledRequest, body),
  );

export const cancelScheduled = async (http: Http, id: string) =>
  del<Loose>(http, `/scheduled/${seg(id)}`);

export const sendScheduledNow = async (http: Http, id: string) =>
  post<Loose>(http, `/scheduled/${seg(id)}/send`);

export const loadReminders = async (http: Http) =>
  get<{ reminders: Reminder[] }>(http, '/reminders');

export const createReminder = async (http: Http, body: CreateReminderRequest) =>
  post<{ reminder: Reminder } & Loose>(http, '/reminders', checked(CreateReminderRequest, body));

export const completeReminder = async (http: Http, id: string) =>
  post<Loose>(http, `/reminders/${seg(id)}/done`);

export const snoozeReminder = async (http: Http, id: string, until: string) =>
  post<{ reminder: Reminder } & Loose>(
    http,
    `/reminders/${seg(id)}/snooze`,
    checked(SnoozeReminderRequest, { until }),
  );

export type { Conversation };
