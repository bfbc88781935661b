// Records of what hangs off conversations: tasks, reminders, scheduled messages, calendar
// events, calls, shared mail and WhatsApp chats. Their request rules live in work_requests.ts.
import type { Attachment, Mention } from './conversations';
import type { Instant, LocalDate, Uuid } from './common';
import type { MailProvider } from './identity';

export type CustomFieldValue = string | number | boolean | null;
export type CustomFields = Record<string, CustomFieldValue>;
export type ExternalMeta = Record<string, string>;

export const ISSUE_STATUSES = ['open', 'in_progress', 'waiting', 'done', 'cancelled'] as const;
export type IssueStatus = (typeof ISSUE_STATUSES)[number];
export const ISSUE_VISIBILITIES = ['all', 'org', 'private'] as const;
export type IssueVisibility = (typeof ISSUE_VISIBILITIES)[number];
export const ISSUE_REVIEWS = ['pending', 'approved', 'changes', 'human', 'deploy'] as const;
export type IssueReview = (typeof ISSUE_REVIEWS)[number];

export interface Issue {
  id: Uuid;
  conversationId: Uuid | null;
  title: string;
  status: IssueStatus;
  statusSince: Instant;
  ownerId: Uuid | null;
  assigneeIds: Uuid[];
  dueDate: LocalDate | null;
  visibility: IssueVisibility;
  viewerIds: Uuid[];
  parentIssueId: Uuid | null;
  topicId: Uuid | null;
  originMessageId: Uuid | null;
  waitingOnOrgId: Uuid | null;
  fields: CustomFields;
  review: IssueReview | null;
  reviewAt: Instant | null;
  reviewRequestedBy: Uuid | null;
  claimedBy: Uuid | null;
  visibleOrgId: Uuid | null;
  integrationId: Uuid | null;
  externalId: string | null;
  externalMeta: ExternalMeta | null;
  createdBy: Uuid;
  createdAt: Instant;
  updatedAt: Instant;
  closedAt: Instant | null;
  commentCount: number;
  attachments: Attachment[];
}

export interface IssueComment {
  id: Uuid;
  issueId?: Uuid;
  authorId: Uuid | null;
  body: string;
  createdAt: Instant;
  attachments?: Attachment[];
  toClient?: boolean;
  [extra: string]: unknown;
}

export interface IssueDetail {
  issue: Issue;
  children: Issue[];
  comments: IssueComment[];
}

export interface TaskInboxItem {
  issueId: Uuid;
  actorId: Uuid | null;
  /** `review`, `reviewed`, `ticket`; any other value means the user was assigned. */
  reason: string;
}

export interface Reminder {
  id: Uuid;
  conversationId: Uuid;
  messageId: Uuid | null;
  messageSeq: number | null;
  note: string | null;
  remindAt: Instant;
  firedAt: Instant | null;
}

export interface ScheduledMessage {
  id: Uuid;
  conversationId: Uuid;
  body: string;
  mentions: Mention[];
  replyTo: Uuid | null;
  sendAt: Instant;
  status: string;
}

/** `pending`, `sending` and `failed` are still due; any other status is no longer scheduled. */
export function isScheduledDue(m: Pick<ScheduledMessage, 'status'>): boolean {
  return m.status === 'pending' || m.status === 'sending' || m.status === 'failed';
}

export type Rsvp = 'yes' | 'no' | 'maybe' | 'pending';

export interface CalendarEvent {
  id: Uuid;
  conversationId: Uuid;
  title: string;
  description: string | null;
  location: string | null;
  startsAt: Instant;
  endsAt: Instant;
  timezone: string;
  organizerId: Uuid;
  invitees: { userId: Uuid; rsvp: Rsvp }[];
  cancelledAt: Instant | null;
}

export interface CallDevice {
  deviceKey: string;
  label: string;
  platform: string;
}

export interface Call {
  id: Uuid;
  conversationId: Uuid;
  kind: 'audio' | 'video';
  startedBy: Uuid;
  startedAt: Instant;
  endedAt: Instant | null;
  activeUserIds: Uuid[];
  transcribing: boolean;
  guests: { id: Uuid; name?: string; [extra: string]: unknown }[];
  myDevices: CallDevice[];
  hasTranscript: boolean;
}

export interface SharedEmail {
  id: Uuid;
  provider: MailProvider;
  subject: string;
  from: string | { name: string | null; email: string } | null;
  status: string | null;
  full: boolean;
  body: string;
  scheduledReply: unknown | null;
  webLink: string | null;
}

export interface MailPin {
  provider: MailProvider;
  threadKey: string;
  messageId: string;
  subject: string;
  from: { name: string | null; email: string } | null;
  date: Instant | null;
  main?: boolean;
  mail?: boolean;
}

export const WA_CATEGORIES = [
  'trabajo',
  'clientes',
  'familia',
  'amigos',
  'comunidad',
  'otros',
] as const;
export type WaCategory = (typeof WA_CATEGORIES)[number];
export type WaInboxPlace = 'groups' | 'dms' | 'auto';

export interface WaChat {
  accountId: Uuid;
  jid: string;
  name: string;
  isGroup: boolean;
  unread: number;
  lastMessageAt: Instant | null;
  category: WaCategory | null;
  pinned: boolean;
  hidden: boolean;
  linkedConversationId: Uuid | null;
  inboxPlace: WaInboxPlace | null;
  inboxPinnedAt: Instant | null;
}

export interface WaAccount {
  id: Uuid;
  label?: string;
  kind?: 'personal' | 'business';
  privacyReady?: boolean;
  [extra: string]: unknown;
}

/** A source the assistant reads: a conversation of the service or a WhatsApp chat. */
export function conversationSource(conversationId: Uuid): string {
  return `c:${conversationId}`;
}
export function waSource(accountId: Uuid, jid: string): string {
  return `wa:${accountId}:${jid}`;
}
