import { z } from './zod';
import {
  bounded,
  instant,
  instantOffset,
  int,
  queryInt,
  trimmed,
  uuid,
  uuidList,
  type Instant,
  type Uuid,
} from './common';
import { MESSAGE_SOUNDS, type MessageSound } from './identity';
import type { Reminder } from './work';

// ---- Records -----------------------------------------------------------------------------------

export type ConversationKind = 'direct' | 'multi' | 'group' | 'internal';
export type DeriveKind = 'same' | 'internal' | 'directive' | 'side';
export type GroupLevel = 'directivo' | 'operativo';
export const LINK_PREVIEW_MODES = ['large', 'compact', 'none'] as const;
export type LinkPreviewMode = (typeof LINK_PREVIEW_MODES)[number];

export interface AttachmentTally {
  count: number;
  images: number;
  videos: number;
  files: number;
  firstName: string | null;
  voices: number;
  voiceDurationMs: number | null;
}

export interface HumanPreview {
  messageId: Uuid;
  seq: number;
  authorId: Uuid;
  body: string;
  createdAt: Instant;
  attachments: AttachmentTally | null;
  viewOnce?: true;
}

export interface Conversation {
  id: Uuid;
  kind: ConversationKind;
  name: string | null;
  workspaceId: Uuid | null;
  internalOrgId: Uuid | null;
  level: GroupLevel | null;
  avatarUrl: string | null;
  memberIds: Uuid[];
  adminIds: Uuid[];
  canPost: boolean;
  canManage: boolean;
  parentId: Uuid | null;
  deriveKind: DeriveKind | null;
  deriveReason: string | null;
  parentMessageId: Uuid | null;
  parentMessageSeq: number | null;
  sideIssueId: Uuid | null;
  returnedAt: Instant | null;
  archivedAt: Instant | null;
  pinnedAt: Instant | null;
  mutedUntil: Instant | null;
  sound: MessageSound | null;
  linkPreviews: LinkPreviewMode;
  linkCount?: number;
  lastMessageAt: Instant | null;
  lastMessageSeq: number;
  lastMessagePreview: string;
  lastHumanPreview: HumanPreview | null;
  lastReadSeq: number;
  readRevision?: number;
  historyFromSeq: number;
  unread: number;
  unreadMentions?: number;
  lastEventSeq: number;
  openIssues: number;
}

export interface VoiceTranscript {
  status: 'pending' | 'done' | 'failed';
  text?: string | null;
  summary?: string | null;
  suggestedIssue?: string | null;
}

export interface Attachment {
  id: Uuid;
  kind?: 'voice' | string | null;
  name: string;
  contentType: string;
  sizeBytes: number;
  url: string;
  thumbUrl: string | null;
  width: number | null;
  height: number | null;
  durationMs: number | null;
  waveform?: number[];
  transcript: VoiceTranscript | null;
  provenance?: {
    title?: string;
    author?: string;
    license?: string;
    sourceUrl?: string;
    licenseUrl?: string;
  };
  signing?: { signerName: string };
}

export interface ExternalReaction {
  name: string;
  source: string;
}

export interface Reaction {
  emoji: string;
  userIds: Uuid[];
  external?: ExternalReaction[];
}

export interface Mention {
  userId: Uuid | 'all';
  start: number;
  length: number;
}

export interface MessageRef {
  conversationId: Uuid;
  start: number;
  length: number;
}

export const FORWARD_SOURCES = ['whatsapp', 'slack', 'email', 'teams', 'norvale', 'other'] as const;
export type ForwardSource = (typeof FORWARD_SOURCES)[number];

export interface ForwardInfo {
  source: ForwardSource;
  author?: string | null;
  sentAt?: string | null;
  fromConversationId?: Uuid | null;
  messageId?: Uuid | null;
}

export interface LinkPreview {
  url: string;
  title: string | null;
  description: string | null;
  siteName: string | null;
  imageUrl: string | null;
  linkId: Uuid | null;
}

export interface Message {
  id: Uuid;
  conversationId: Uuid;
  seq: number;
  authorId: Uuid;
  kind: 'text' | 'system';
  body: string;
  createdAt: Instant;
  editedAt: Instant | null;
  deletedAt: Instant | null;
  clientMessageId: string | null;
  replyTo: Uuid | null;
  forwarded: ForwardInfo | null;
  attachments: Attachment[];
  mentions: Mention[];
  refs: MessageRef[];
  reactions: Reaction[];
  topicId: Uuid | null;
  topicBy: Uuid | null;
  linkPreview: LinkPreview | null;
  linkPreviews?: LinkPreview[];
  mergedFrom: Uuid | null;
  mergedKind: DeriveKind | null;
  viewOnce: boolean;
  viewOnceState?: 'opened';
  openedBy?: { userId: Uuid; at: Instant }[];
}

export const TOPIC_COLORS = [
  'blue',
  'green',
  'orange',
  'violet',
  'magenta',
  'aqua',
  'red',
  'yellow',
] as const;
export type TopicColor = (typeof TOPIC_COLORS)[number];

export interface Topic {
  id: Uuid;
  conversationId: Uuid;
  name: string;
  color: TopicColor;
  icon: string;
  archived: boolean;
  position: number;
}

/** The private notes space: a direct conversation whose members are all the user. */
export function isNotesSpace(c: Pick<Conversation, 'kind' | 'memberIds'>, userId: Uuid): boolean {
  return c.kind === 'direct' && c.memberIds.length > 0 && c.memberIds.every((m) => m === userId);
}
export function isSideConversation(c: Pick<Conversation, 'deriveKind'>): boolean {
  return c.deriveKind === 'side';
}
export function isDerivedConversation(c: Pick<Conversation, 'parentId' | 'deriveKind'>): boolean {
  return c.parentId !== null && c.deriveKind !== null && c.deriveKind !== 'side';
}

/** The link previews to show: the list when it has entries, else the older single preview. */
export function messageLinkPreviews(m: Pick<Message, 'linkPreview' | 'linkPreviews'>) {
  if (m.linkPreviews && m.linkPreviews.length > 0) return m.linkPreviews;
  return m.linkPreview ? [m.linkPreview] : [];
}

// ---- Request parts -----------------------------------------------------------------------------

export const MentionSchema = z.object({
  userId: z.union([z.literal('all'), uuid()]),
  start: int(0, 8000),
  length: int(2, 200),
});
export const MessageRefSchema = z.object({
  conversationId: uuid(),
  start: int(0, 8000),
  length: int(2, 200),
});
export const ForwardInfoSchema = z.object({
  source: z.enum(FORWARD_SOURCES),
  author: trimmed(0, 120).nullable().optional(),
  sentAt: z.string().max(40).nullable().optional(),
  fromConversationId: uuid().nullable().optional(),
  messageId: uuid().nullable().optional(),
});

// ---- Requests ----------------------------------------------------------------------------------

export const SendMessageRequest = z
  .object({
    clientMessageId: bounded(8, 64),
    body: trimmed(0, 8000),
    replyTo: uuid().nullable().optional(),
    forwarded: ForwardInfoSchema.nullable().optional(),
    attachmentIds: uuidList(10).optional(),
    forwardAttachmentIds: uuidList(10).optional(),
    mentions: z.array(MentionSchema).max(50).optional(),
    topicId: uuid().nullable().optional(),
    refs: z.array(MessageRefSchema).max(20).optional(),
    viewOnce: z.boolean().optional(),
  })
  .superRefine((m, ctx) => {
    const files = (m.attachmentIds?.length ?? 0) + (m.forwardAttachmentIds?.length ?? 0);
    if (m.body === '' && files === 0) {
      ctx.addIssue({ code: 'custom', path: ['body'], message: 'body_or_attachments' });
    }
    if (files > 10) {
      ctx.addIssue({ code: 'custom', path: ['attachmentIds'], message: 'max_10_attachments' });
    }
  });
export type SendMessageRequest = z.input<typeof SendMessageRequest>;

export const EditMessageRequest = z.object({
  body: trimmed(1, 8000),
  mentions: z.array(MentionSchema).max(50).optional(),
  refs: z.array(MessageRefSchema).max(20).optional(),
});
export type EditMessageRequest = z.input<typeof EditMessageRequest>;

export const OlderMessagesQuery = z.object({
  before: queryInt(1).optional(),
  limit: queryInt(1, 100).default(50),
});
export type OlderMessagesQuery = z.input<typeof OlderMessagesQuery>;

export const EventsQuery = z.object({
  after: queryInt(0),
  limit: queryInt(1, 500).default(200),
});
export type EventsQuery = z.input<typeof EventsQuery>;

export const SearchChatQuery = z.object({
  q: trimmed(2, 120),
  before: queryInt(1).optional(),
  limit: queryInt(1, 100).default(30),
});
export type SearchChatQuery = z.input<typeof SearchChatQuery>;

export const SearchAllQuery = z.object({
  q: trimmed(2, 120),
  before: instantOffset().optional(),
  limit: queryInt(1, 50).default(20),
});
export type SearchAllQuery = z.input<typeof SearchAllQuery>;

export const MentionsQuery = z.object({
  limit: queryInt(1, 100).optional(),
  before: z.string().optional(),
  q: z.string().optional(),
  pending: z.literal('1').optional(),
});
export type MentionsQuery = z.input<typeof MentionsQuery>;

export const MarkReadRequest = z.object({ seq: int(1) });
export type MarkReadRequest = z.input<typeof MarkReadRequest>;

export const MarkUnreadRequest = z.object({ seq: int(0) });
export type MarkUnreadRequest = z.input<typeof MarkUnreadRequest>;

export const MarkTreeReadRequest = z.object({
  items: z
    .array(z.object({ conversationId: uuid(), seq: int(0) }))
    .min(1)
    .max(200),
});
export type MarkTreeReadRequest = z.input<typeof MarkTreeReadRequest>;

export const ConversationPrefsRequest = z.object({
  pinned: z.boolean().optional(),
  mutedUntil: instant().nullable().optional(),
  linkPreviews: z.enum(LINK_PREVIEW_MODES).optional(),
  sound: z.enum(MESSAGE_SOUNDS).nullable().optional(),
});
export type ConversationPrefsRequest = z.input<typeof ConversationPrefsRequest>;

export const AddReactionRequest = z.object({ remindAt: instant().optional() });
export type AddReactionRequest = z.input<typeof AddReactionRequest>;

export const OpenViewOnceRequest = z.object({});

export const CreateTopicRequest = z.object({
  name: trimmed(1, 40),
  color: z.enum(TOPIC_COLORS).optional(),
  icon: trimmed(1, 8).optional(),
});
export type CreateTopicRequest = z.input<typeof CreateTopicRequest>;

export const UpdateTopicRequest = z.object({
  name: trimmed(1, 40).optional(),
  color: z.enum(TOPIC_COLORS).optional(),
  icon: trimmed(1, 8).optional(),
  archived: z.boolean().optional(),
  position: int(0, 1000).optional(),
});
export type UpdateTopicRequest = z.input<typeof UpdateTopicRequest>;

export const ReorderTopicsRequest = z.object({ ids: uuidList(100, 1) });
export type ReorderTopicsRequest = z.input<typeof ReorderTopicsRequest>;

export const SetMessageTopicRequest = z.object({ topicId: uuid().nullable() });
export type SetMessageTopicRequest = z.input<typeof SetMessageTopicRequest>;

export const DeriveRequest = z.object({
  messageId: uuid(),
  kind: z.enum(['same', 'internal', 'directive']),
  name: trimmed(2, 120).optional(),
  reason: trimmed(0, 300).optional(),
});
export type DeriveRequest = z.input<typeof DeriveRequest>;

export const SideConversationRequest = z
  .object({
    messageId: uuid().optional(),
    issueId: uuid().optional(),
    userIds: uuidList(20, 1),
    question: trimmed(1, 4000).optional(),
  })
  .superRefine((s, ctx) => {
    if ((s.messageId === undefined) === (s.issueId === undefined)) {
      ctx.addIssue({ code: 'custom', path: ['messageId'], message: 'message_or_issue' });
    }
  });
export type SideConversationRequest = z.input<typeof SideConversationRequest>;

export const ReturnResultRequest = z.object({ summary: trimmed(2, 4000) });
export type ReturnResultRequest = z.input<typeof ReturnResultRequest>;

export const EmptyRequest = z.object({});

// ---- Responses ---------------------------------------------------------------------------------

export interface SendMessageResponse {
  message: Message;
  droppedMentions?: Uuid[];
}
export interface MessagesPage {
  messages: Message[];
  hasMore: boolean;
  lastEventSeq: number;
}
export interface SearchResult {
  message: Message;
  [extra: string]: unknown;
}
export interface SearchPage {
  results: SearchResult[];
  hasMore: boolean;
}
export interface MentionsPage {
  mentions: (Message | { message: Message; [extra: string]: unknown })[];
  hasMore: boolean;
}
export interface MarkReadResponse {
  lastReadSeq: number;
  readRevision: number;
  unreadMentions: number;
}
export interface MarkUnreadResponse {
  lastReadSeq: number;
  readRevision: number;
}
export interface MarkTreeReadResponse {
  marked: { conversationId: Uuid; lastReadSeq: number; readRevision: number }[];
}
export interface ReactionResponse {
  message: Message;
  reminder?: Reminder;
  closedReminderIds?: Uuid[];
}
export interface PinsResponse {
  messageIds: Uuid[];
}
export interface OpenViewOnceResponse {
  body: string;
  attachments: Attachment[];
}
export interface TopicsResponse {
  topics: Topic[];
  topic?: Topic;
  cleared?: number;
}
