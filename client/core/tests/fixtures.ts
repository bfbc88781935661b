// Records for unit tests and benchmarks.
import type { Bootstrap, Conversation, Me, Message, Person } from '../src/state/records';

export const ME = 'me';

export function conv(id: string, extra: Partial<Conversation> = {}): Conversation {
  return {
    id,
    kind: 'group',
    name: null,
    workspaceId: null,
    internalOrgId: null,
    level: null,
    avatarUrl: null,
    memberIds: [ME],
    adminIds: [],
    canPost: true,
    canManage: false,
    parentId: null,
    deriveKind: null,
    deriveReason: null,
    parentMessageId: null,
    parentMessageSeq: null,
    sideIssueId: null,
    returnedAt: null,
    archivedAt: null,
    pinnedAt: null,
    mutedUntil: null,
    sound: null,
    linkPreviews: 'large',
    lastMessageAt: null,
    lastMessageSeq: 0,
    lastMessagePreview: '',
    lastHumanPreview: null,
    lastReadSeq: 0,
    historyFromSeq: 0,
    unread: 0,
    unreadMentions: 0,
    lastEventSeq: 0,
    openIssues: 0,
    ...extra,
  };
}

export function msg(conversationId: string, seq: number, extra: Partial<Message> = {}): Message {
  return {
    id: `${conversationId}-m${seq}`,
    conversationId,
    seq,
    authorId: 'other',
    kind: 'text',
    body: `message ${seq}`,
    createdAt: new Date(Date.UTC(2026, 11, 16, 0, 0, seq)).toISOString(),
    editedAt: null,
    deletedAt: null,
    clientMessageId: null,
    replyTo: null,
    forwarded: null,
    attachments: [],
    mentions: [],
    refs: [],
    reactions: [],
    topicId: null,
    topicBy: null,
    linkPreview: null,
    mergedFrom: null,
    mergedKind: null,
    viewOnce: false,
    ...extra,
  };
}

export function me(extra: Partial<Me> = {}): Me {
  return {
    id: ME,
    name: 'Me',
    email: 'me@example.test',
    primaryOrgId: null,
    title: null,
    area: null,
    phone: null,
    company: null,
    bio: null,
    linkDigest: false,
    aiConsent: false,
    messageSound: null,
    ringtone: null,
    ...extra,
  };
}

export function person(id: string, name = id): Person {
  return {
    id,
    name,
    kind: 'human',
    orgId: null,
    title: null,
    area: null,
    avatarUrl: null,
    guest: false,
    guestUntil: null,
  };
}

export function boot(conversations: Conversation[], extra: Partial<Bootstrap> = {}): Bootstrap {
  return {
    me: me({ dndUntil: null }),
    people: [person(ME, 'Me'), person('other', 'Other')],
    organizations: [],
    workspaces: [],
    conversations,
    features: { calls: false, mail: false },
    waInbox: [],
    mailPins: [],
    missedCalls: 0,
    ...extra,
  } as Bootstrap;
}
