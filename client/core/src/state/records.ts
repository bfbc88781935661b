// The wire records the state store works with. Kept to the fields this layer reads so the store
// does not depend on how the record module spells its schemas.

export interface HumanPreview {
  messageId: string;
  seq: number;
  authorId: string;
  body: string;
  createdAt: string;
  attachments: unknown;
  viewOnce?: boolean;
}

export interface Reaction {
  emoji: string;
  userIds: string[];
  external?: { name: string; source: string }[];
}

export interface Mention {
  userId: string;
  start: number;
  length: number;
}

export interface MessageRef {
  conversationId: string;
  start: number;
  length: number;
}

export interface Message {
  id: string;
  conversationId: string;
  seq: number;
  authorId: string;
  kind: 'text' | 'system';
  body: string;
  createdAt: string;
  editedAt?: string | null;
  deletedAt?: string | null;
  clientMessageId?: string | null;
  replyTo?: string | null;
  attachments?: { contentType?: string; kind?: string }[];
  mentions?: Mention[];
  refs?: MessageRef[];
  reactions?: Reaction[];
  topicId?: string | null;
  topicBy?: string | null;
  viewOnce?: boolean;
  viewOnceState?: string;
  [extra: string]: unknown;
}

export interface Conversation {
  id: string;
  kind: 'direct' | 'multi' | 'group' | 'internal';
  name?: string | null;
  memberIds: string[];
  adminIds?: string[];
  parentId?: string | null;
  deriveKind?: string | null;
  pinnedAt?: string | null;
  mutedUntil?: string | null;
  sound?: string | null;
  linkCount?: number;
  lastMessageAt: string | null;
  lastMessageSeq: number;
  lastMessagePreview: string;
  lastHumanPreview: HumanPreview | null;
  lastReadSeq: number;
  readRevision?: number;
  historyFromSeq: number;
  unread: number;
  unreadMentions?: number;
  lastEventSeq: number;
  openIssues?: number;
  [extra: string]: unknown;
}

export interface Availability {
  mode: string | null;
  until?: string | null;
  silent?: boolean;
  revision?: number;
}

export interface Me {
  id: string;
  name: string;
  email?: string;
  primaryOrgId?: string | null;
  dndUntil?: string | null;
  availability?: Availability;
  sleep?: { on: boolean; start: string; end: string; tz: string; tzAuto?: boolean };
  [extra: string]: unknown;
}

export interface Person {
  id: string;
  name: string;
  availability?: Availability;
  [extra: string]: unknown;
}

export interface Bootstrap {
  me: Me;
  people: Person[];
  organizations: unknown[];
  workspaces: unknown[];
  conversations: Conversation[];
  features?: { calls?: boolean; mail?: boolean; [k: string]: unknown };
  waInbox?: { accountId?: string; jid?: string; [k: string]: unknown }[];
  mailPins?: unknown[];
  missedCalls?: number;
  myActiveCall?: Call | null;
  [extra: string]: unknown;
}

export interface Issue {
  id: string;
  conversationId?: string | null;
  ownerId?: string | null;
  status?: string;
  updatedAt?: string;
  [extra: string]: unknown;
}

export interface TaskInboxItem {
  issueId: string;
  [extra: string]: unknown;
}

export interface Reminder {
  id: string;
  remindAt: string;
  firedAt?: string | null;
  [extra: string]: unknown;
}

export interface ScheduledMessage {
  id: string;
  sendAt: string;
  status: string;
  [extra: string]: unknown;
}

export interface CalendarEvent {
  id: string;
  [extra: string]: unknown;
}

export interface Call {
  id: string;
  conversationId: string;
  status?: string;
  endedAt?: string | null;
  myDevices?: unknown;
  [extra: string]: unknown;
}

export interface SharedEmail {
  id: string;
  status?: string;
  scheduledReply?: unknown;
  webLink?: unknown;
  full?: boolean;
  body?: unknown;
  [extra: string]: unknown;
}

export interface Topic {
  id: string;
  conversationId: string;
  name: string;
  position: number;
  [extra: string]: unknown;
}

export interface ForwardInfo {
  source: string;
  author?: string | null;
  sentAt?: string | null;
  fromConversationId?: string | null;
  messageId?: string | null;
}

export interface AuthGrant {
  accessToken: string;
  accessExpiresAt: string;
  refreshToken?: string;
}
