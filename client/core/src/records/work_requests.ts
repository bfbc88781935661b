import { z } from './zod';
import {
  bounded,
  clockTime,
  email,
  instant,
  instantOffset,
  int,
  lang,
  localDate,
  queryInt,
  trimmed,
  uuid,
  uuidList,
} from './common';
import { MEETING_PROVIDERS, MAIL_PROVIDERS } from './identity';
import { MentionSchema } from './conversations';
import { ISSUE_REVIEWS, ISSUE_STATUSES, ISSUE_VISIBILITIES, WA_CATEGORIES } from './work';

// ---- Custom fields -----------------------------------------------------------------------------

const fieldValue = z.union([z.string().max(2000), z.number().finite(), z.boolean(), z.null()]);

export const CustomFieldsSchema = z.record(z.string(), fieldValue).superRefine((fields, ctx) => {
  const keys = Object.keys(fields);
  if (keys.length > 30) ctx.addIssue({ code: 'custom', message: 'Máximo 30 campos' });
  for (const key of keys) {
    const k = key.trim();
    if (k.length < 1 || k.length > 60) {
      ctx.addIssue({ code: 'custom', path: [key], message: 'Campo inválido' });
    }
  }
});

export const ExternalMetaSchema = z
  .record(z.string().max(60), z.string().max(500))
  .superRefine((meta, ctx) => {
    if (Object.keys(meta).length > 20) {
      ctx.addIssue({ code: 'custom', message: 'Máximo 20 campos' });
    }
  });

// ---- Tasks -------------------------------------------------------------------------------------

const visibility = () => z.enum(ISSUE_VISIBILITIES);

export const CreateIssueRequest = z.object({
  title: trimmed(2, 200),
  ownerId: uuid().nullable().optional(),
  assigneeIds: uuidList(20).optional(),
  attachmentIds: uuidList(20).optional(),
  dueDate: localDate().nullable().optional(),
  originMessageId: uuid().nullable().optional(),
  visibility: visibility().optional(),
  viewerIds: uuidList(50).optional(),
  parentIssueId: uuid().nullable().optional(),
  topicId: uuid().nullable().optional(),
  fields: CustomFieldsSchema.optional(),
});
export type CreateIssueRequest = z.input<typeof CreateIssueRequest>;

export const CreateChildIssueRequest = z.object({
  title: trimmed(2, 200),
  dueDate: localDate().nullable().optional(),
});
export type CreateChildIssueRequest = z.input<typeof CreateChildIssueRequest>;

export const CreatePersonalIssueRequest = z.object({
  title: trimmed(2, 200),
  conversationId: uuid().optional(),
  ownerId: uuid().nullable().optional(),
  assigneeIds: uuidList(20).optional(),
  attachmentIds: uuidList(20).optional(),
  dueDate: localDate().nullable().optional(),
  visibility: visibility().optional(),
  viewerIds: uuidList(50).optional(),
});
export type CreatePersonalIssueRequest = z.input<typeof CreatePersonalIssueRequest>;

export const UpdateIssueRequest = z.object({
  conversationId: uuid().nullable().optional(),
  visibility: visibility().optional(),
  viewerIds: uuidList(50).optional(),
  title: trimmed(2, 200).optional(),
  status: z.enum(ISSUE_STATUSES).optional(),
  ownerId: uuid().nullable().optional(),
  assigneeIds: uuidList(20).optional(),
  attachmentIds: uuidList(20).optional(),
  dueDate: localDate().nullable().optional(),
  waitingOnOrgId: uuid().nullable().optional(),
  topicId: uuid().nullable().optional(),
  fields: CustomFieldsSchema.optional(),
  review: z.enum(ISSUE_REVIEWS).nullable().optional(),
  reviewNote: trimmed(1, 4000).optional(),
  reviewAttachmentIds: uuidList(10).optional(),
});
export type UpdateIssueRequest = z.input<typeof UpdateIssueRequest>;

export const IssueCommentRequest = z
  .object({
    body: trimmed(0, 20000).default(''),
    attachmentIds: uuidList(10).optional(),
    toClient: z.boolean().optional(),
  })
  .superRefine((c, ctx) => {
    if (c.body === '' && (c.attachmentIds?.length ?? 0) === 0) {
      ctx.addIssue({
        code: 'custom',
        path: ['body'],
        message: 'Escribe algo o adjunta un archivo',
      });
    }
  });
export type IssueCommentRequest = z.input<typeof IssueCommentRequest>;

export const TaskInboxSeenRequest = z.object({ issueIds: uuidList(500).optional() });
export type TaskInboxSeenRequest = z.input<typeof TaskInboxSeenRequest>;

export const TaskColumn = z
  .object({
    name: trimmed(1, 60),
    type: z.enum(['text', 'select', 'number', 'checkbox']),
    options: z.array(trimmed(1, 80)).max(50).optional(),
  })
  .superRefine((c, ctx) => {
    if (c.type === 'select' && (c.options?.length ?? 0) === 0) {
      ctx.addIssue({
        code: 'custom',
        path: ['options'],
        message: 'Una lista desplegable necesita opciones',
      });
    }
  });
export type TaskColumn = z.input<typeof TaskColumn>;

export const TaskColumnsRequest = z.object({ columns: z.array(TaskColumn).max(30) });
export type TaskColumnsRequest = z.input<typeof TaskColumnsRequest>;

export const TicketIntakeRequest = z.object({
  intake: z
    .object({
      assigneeIds: uuidList(5, 1),
      status: z.enum(['open', 'in_progress']).default('open'),
      fields: CustomFieldsSchema.optional(),
    })
    .nullable(),
});
export type TicketIntakeRequest = z.input<typeof TicketIntakeRequest>;

export const IssuesQuery = z.object({
  workspaceId: uuid().optional(),
  conversationId: uuid().optional(),
  mine: z.literal('1').optional(),
  open: z.literal('1').optional(),
});
export type IssuesQuery = z.input<typeof IssuesQuery>;

// Sent by outside systems through an integration; kept so both ends share one set of rules.
export const IntegrationIssueRequest = z.object({
  title: trimmed(2, 200),
  topicId: uuid().nullable().optional(),
  description: z.string().max(20000).optional(),
  externalId: trimmed(1, 120).optional(),
  body: z.string().max(20000).optional(),
  text: z.string().max(20000).optional(),
  externalMeta: ExternalMetaSchema.optional(),
  status: z.enum(ISSUE_STATUSES).optional(),
  announce: z.boolean().default(true),
  history: z
    .array(
      z.object({
        author: z.string().max(120),
        body: z.string().max(20000),
        at: z.string().max(40),
      }),
    )
    .max(200)
    .optional(),
  fields: CustomFieldsSchema.optional(),
  assigneeEmails: z.array(z.string().trim().toLowerCase().max(200)).max(20).optional(),
  dueDate: localDate().nullable().optional(),
});
export const IntegrationIssueChangeRequest = z.object({
  status: z.enum(ISSUE_STATUSES).optional(),
  title: trimmed(2, 200).optional(),
  topicId: uuid().nullable().optional(),
  externalMeta: ExternalMetaSchema.optional(),
  fields: CustomFieldsSchema.optional(),
  review: z.enum(ISSUE_REVIEWS).nullable().optional(),
});
export const IntegrationCommentRequest = z.object({
  body: bounded(1, 20000),
  author: z.string().max(120).optional(),
});
export const IncomingWebhookMessage = z.looseObject({
  text: z.string().max(12000).optional(),
  blocks: z.array(z.unknown()).max(50).optional(),
  attachments: z.array(z.unknown()).max(20).optional(),
  username: z.string().max(80).optional(),
  mrkdwn: z.boolean().optional(),
});

// ---- Reminders and scheduled messages ----------------------------------------------------------

export const CreateReminderRequest = z.object({
  conversationId: uuid(),
  messageId: uuid().nullable().optional(),
  note: trimmed(0, 300).nullable().optional(),
  remindAt: instant(),
});
export type CreateReminderRequest = z.input<typeof CreateReminderRequest>;

export const SnoozeReminderRequest = z.object({ until: instant() });
export type SnoozeReminderRequest = z.input<typeof SnoozeReminderRequest>;

export const ScheduleMessageRequest = z.object({
  body: trimmed(1, 8000),
  mentions: z.array(MentionSchema).max(50).optional(),
  replyTo: uuid().nullable().optional(),
  sendAt: instantOffset(),
});
export type ScheduleMessageRequest = z.input<typeof ScheduleMessageRequest>;

export const UpdateScheduledRequest = z.object({
  body: trimmed(1, 8000).optional(),
  mentions: z.array(MentionSchema).max(50).optional(),
  sendAt: instantOffset().optional(),
});
export type UpdateScheduledRequest = z.input<typeof UpdateScheduledRequest>;

// ---- Calendar events ---------------------------------------------------------------------------

export const EventRequest = z.object({
  title: trimmed(2, 200).optional(),
  description: trimmed(0, 4000).nullable().optional(),
  location: trimmed(0, 500).nullable().optional(),
  startsAt: instantOffset().optional(),
  endsAt: instantOffset().optional(),
  timezone: bounded(1, 64).optional(),
  inviteeIds: uuidList(200).optional(),
  originMessageId: uuid().nullable().optional(),
});
export type EventRequest = z.input<typeof EventRequest>;

export const RsvpRequest = z.object({ rsvp: z.enum(['yes', 'no', 'maybe']) });
export type RsvpRequest = z.input<typeof RsvpRequest>;

export const EventCommentRequest = z.object({ body: trimmed(1, 20000) });
export type EventCommentRequest = z.input<typeof EventCommentRequest>;

export const EventsRangeQuery = z.object({
  from: instantOffset(),
  to: instantOffset(),
  conversationId: uuid().optional(),
});
export type EventsRangeQuery = z.input<typeof EventsRangeQuery>;

// ---- Meetings and booking ----------------------------------------------------------------------

export const CreateMeetingRequest = z.object({
  provider: z.enum(MEETING_PROVIDERS),
  conversationId: uuid().nullable().optional(),
  idempotencyKey: bounded(8, 80),
  title: trimmed(2, 200),
  startsAt: instantOffset().nullable().optional(),
  durationMin: int(15, 480).default(30),
  timezone: bounded(1, 64),
  share: z.boolean().default(true),
});
export type CreateMeetingRequest = z.input<typeof CreateMeetingRequest>;

const hourPair = z.tuple([clockTime(), clockTime()]);

export const BookingPageRequest = z.object({
  slug: z
    .string()
    .min(3)
    .max(40)
    .regex(/^[a-z0-9](?:[a-z0-9-]*[a-z0-9])?$/)
    .optional(),
  title: trimmed(2, 120).optional(),
  titleEn: z.string().max(120).nullable().optional(),
  description: z.string().max(1000).optional(),
  descriptionEn: z.string().max(1000).nullable().optional(),
  mode: z.enum(['collective', 'round_robin']).optional(),
  durationMin: int(10, 240).optional(),
  bufferMin: int(0, 120).optional(),
  stepMin: int(5, 240).optional(),
  minNoticeMin: int(0, 43200).optional(),
  horizonDays: int(1, 180).optional(),
  timezone: bounded(1, 64).optional(),
  hours: z
    .partialRecord(z.enum(['0', '1', '2', '3', '4', '5', '6']), z.array(hourPair).max(6))
    .optional(),
  hostIds: uuidList(12, 1).optional(),
  active: z.boolean().optional(),
});
export type BookingPageRequest = z.input<typeof BookingPageRequest>;

export const BookSlotRequest = z.object({
  startsAt: instantOffset(),
  name: trimmed(1, 120),
  email: email(),
  note: trimmed(0, 2000).optional(),
  timezone: z.string().max(64).default('UTC'),
  lang: lang(),
  website: z.string().max(200).optional(),
});
export type BookSlotRequest = z.input<typeof BookSlotRequest>;

export const MoveBookingRequest = z.object({ startsAt: instantOffset() });
export type MoveBookingRequest = z.input<typeof MoveBookingRequest>;

// ---- Calls -------------------------------------------------------------------------------------

const deviceKey = () => z.string().regex(/^[A-Za-z0-9_-]{1,16}$/);

export const StartCallRequest = z.object({
  kind: z.enum(['audio', 'video']).default('audio'),
  deviceKey: deviceKey().optional(),
});
export type StartCallRequest = z.input<typeof StartCallRequest>;

export const CallDeviceRequest = z.object({ deviceKey: deviceKey().optional() });
export type CallDeviceRequest = z.input<typeof CallDeviceRequest>;

export const InviteToCallRequest = z.object({ userIds: uuidList(20, 1) });
export type InviteToCallRequest = z.input<typeof InviteToCallRequest>;

export const CallTranscriptionRequest = z.object({
  on: z.boolean(),
  aiSummary: z.boolean().default(false),
});
export type CallTranscriptionRequest = z.input<typeof CallTranscriptionRequest>;

export const TranscriptSegment = z.object({
  resultId: bounded(1, 128),
  attendeeId: z.string().max(128).nullable().optional(),
  externalUserId: z.string().max(128).nullable().optional(),
  language: z.string().max(16).nullable().optional(),
  text: trimmed(1, 4000),
  startMs: int(0),
  endMs: int(0),
});
export const CallTranscriptRequest = z.object({
  segments: z.array(TranscriptSegment).min(1).max(50),
});
export type CallTranscriptRequest = z.input<typeof CallTranscriptRequest>;

export const CallHistoryQuery = z.object({
  before: instantOffset().optional(),
  limit: queryInt(1, 100).default(30),
});
export type CallHistoryQuery = z.input<typeof CallHistoryQuery>;

export const ShareCallRequest = z.object({
  conversationId: uuid(),
  what: z.enum(['summary', 'transcript', 'both']).default('both'),
});
export type ShareCallRequest = z.input<typeof ShareCallRequest>;

export const CreateRoomRequest = z.object({ title: trimmed(0, 120).default('') });
export type CreateRoomRequest = z.input<typeof CreateRoomRequest>;

export const GuestJoinRequest = z.object({ name: trimmed(1, 60) });
export type GuestJoinRequest = z.input<typeof GuestJoinRequest>;

export const GuestSecretRequest = z.object({ secret: bounded(20, 100) });
export type GuestSecretRequest = z.input<typeof GuestSecretRequest>;

// ---- Mail --------------------------------------------------------------------------------------

export const ListMailQuery = z.object({
  provider: z.enum(MAIL_PROVIDERS).optional(),
  box: z.enum(['inbox', 'sent', 'all']).default('inbox'),
  category: z
    .enum(['primary', 'promotions', 'updates', 'social', 'forums', 'focused', 'other', 'any'])
    .optional(),
  q: trimmed(0, 200).optional(),
  from: trimmed(0, 200).optional(),
  to: trimmed(0, 200).optional(),
  after: localDate().optional(),
  before: localDate().optional(),
  attachments: z.enum(['1', 'true']).optional(),
  unread: z.enum(['1', 'true']).optional(),
  label: trimmed(0, 100).optional(),
  page: z.string().max(2000).optional(),
});
export type ListMailQuery = z.input<typeof ListMailQuery>;

const CHOOSE_CHAT = 'Elige al menos un chat';

export const ShareMailRequest = z
  .object({
    provider: z.enum(MAIL_PROVIDERS),
    messageId: bounded(1, 500),
    conversationId: uuid().optional(),
    conversationIds: uuidList(10, 1).optional(),
    comment: trimmed(0, 4000).optional(),
    topicId: uuid().nullable().optional(),
  })
  .superRefine((s, ctx) => {
    if (!s.conversationId && !s.conversationIds) {
      ctx.addIssue({ code: 'custom', path: ['conversationIds'], message: CHOOSE_CHAT });
    }
  });
export type ShareMailRequest = z.input<typeof ShareMailRequest>;

export const ReplyLiveMailRequest = z.object({
  body: trimmed(1, 20000),
  cc: z.array(email()).max(20).optional(),
});
export type ReplyLiveMailRequest = z.input<typeof ReplyLiveMailRequest>;

export const ReplySharedMailRequest = z.object({
  body: trimmed(1, 20000),
  cc: z.array(email()).max(20).optional(),
  attachmentIds: uuidList(10).optional(),
  sendAt: instantOffset().optional(),
  notifyChat: z.boolean().default(true),
});
export type ReplySharedMailRequest = z.input<typeof ReplySharedMailRequest>;

export const MailTaskRequest = z.object({
  title: trimmed(2, 200),
  ownerId: uuid().nullable().optional(),
  dueDate: localDate().nullable().optional(),
  closeOnReply: z.boolean().default(true),
});
export type MailTaskRequest = z.input<typeof MailTaskRequest>;

export const ForwardSharedMailRequest = z.object({
  conversationIds: uuidList(10, 1),
  comment: trimmed(0, 4000).optional(),
});
export type ForwardSharedMailRequest = z.input<typeof ForwardSharedMailRequest>;

export const MailPinSchema = z.object({
  provider: z.enum(MAIL_PROVIDERS),
  threadKey: bounded(1, 500),
  messageId: bounded(1, 500),
  subject: z.string().max(300).default(''),
  from: z
    .object({ name: z.string().max(200).nullable().optional(), email: z.string().max(254) })
    .nullable()
    .optional(),
  date: instantOffset().nullable().optional(),
  main: z.boolean().optional(),
  mail: z.boolean().optional(),
});
export type MailPinRequest = z.input<typeof MailPinSchema>;

// ---- WhatsApp ----------------------------------------------------------------------------------

const pairPhone = () =>
  z
    .string()
    .trim()
    .max(24)
    .regex(/^[+\d ()-]*$/, 'Solo números');

export const ConnectWaAccountRequest = z.object({
  label: trimmed(1, 60),
  kind: z.enum(['personal', 'business']),
  pairPhone: pairPhone().nullable().optional(),
});
export type ConnectWaAccountRequest = z.input<typeof ConnectWaAccountRequest>;

export const UpdateWaAccountRequest = z.object({
  label: trimmed(1, 60).optional(),
  kind: z.enum(['personal', 'business']).optional(),
  sendEnabled: z.boolean().optional(),
  integrationsEnabled: z.boolean().optional(),
});
export type UpdateWaAccountRequest = z.input<typeof UpdateWaAccountRequest>;

export const RelinkWaAccountRequest = z.object({ pairPhone: pairPhone().nullable().optional() });
export type RelinkWaAccountRequest = z.input<typeof RelinkWaAccountRequest>;

export const WaChatsQuery = z.object({
  cursor: z.string().max(4096).optional(),
  accountId: uuid().optional(),
  category: z.enum(WA_CATEGORIES).optional(),
  groups: z.enum(['1', '0']).optional(),
  q: z.string().max(100).optional(),
  hidden: z.enum(['1', '0']).optional(),
  limit: queryInt(1, 1000).default(500),
});
export type WaChatsQuery = z.input<typeof WaChatsQuery>;

export const UpdateWaChatRequest = z.object({
  category: z.enum(WA_CATEGORIES).nullable().optional(),
  pinned: z.boolean().optional(),
  hidden: z.boolean().optional(),
  linkedConversationId: uuid().nullable().optional(),
  inboxPlace: z.enum(['groups', 'dms', 'auto']).nullable().optional(),
  inboxPinned: z.boolean().optional(),
  integrationsShared: z.boolean().optional(),
  readingList: z.boolean().optional(),
});
export type UpdateWaChatRequest = z.input<typeof UpdateWaChatRequest>;

export const WaMessagesQuery = z.object({
  before: instantOffset().optional(),
  limit: queryInt(1, 200).default(60),
});
export type WaMessagesQuery = z.input<typeof WaMessagesQuery>;

export const SendWhatsAppRequest = z.object({ text: trimmed(1, 4000) });
export type SendWhatsAppRequest = z.input<typeof SendWhatsAppRequest>;

export const ShareWhatsAppRequest = z
  .object({
    clientMessageId: bounded(1, 64).optional(),
    accountId: uuid(),
    jid: bounded(3, 200),
    messageId: bounded(1, 200).optional(),
    messageIds: z.array(bounded(1, 200)).min(1).max(50).optional(),
    conversationId: uuid().optional(),
    conversationIds: uuidList(10, 1).optional(),
    comment: z.string().max(4000).optional(),
  })
  .superRefine((s, ctx) => {
    if (!s.messageId && !s.messageIds) {
      ctx.addIssue({ code: 'custom', path: ['messageIds'], message: 'Elige al menos un mensaje' });
    }
    if (!s.conversationId && !s.conversationIds) {
      ctx.addIssue({ code: 'custom', path: ['conversationIds'], message: CHOOSE_CHAT });
    }
  });
export type ShareWhatsAppRequest = z.input<typeof ShareWhatsAppRequest>;

// ---- Assistant ---------------------------------------------------------------------------------

export const SOURCE_PATTERN = /^(c:[0-9a-f-]{36}|wa:[0-9a-f-]{36}:[^\s]{3,200})$/i;
export const SourceSchema = z.string().regex(SOURCE_PATTERN, 'Fuente inválida');

export const AssistantTurnRequest = z.object({
  aiConsent: z.boolean().optional(),
  messages: z
    .array(z.object({ role: z.enum(['user', 'assistant']), content: trimmed(1, 4000) }))
    .min(1)
    .max(20),
  timezone: bounded(1, 64).default('America/Bogota'),
  lang: lang(),
});
export type AssistantTurnRequest = z.input<typeof AssistantTurnRequest>;

export const AssistantRunRequest = z.object({
  token: bounded(10, 8000),
  text: trimmed(1, 8000).optional(),
});
export type AssistantRunRequest = z.input<typeof AssistantRunRequest>;

export const AssistantConsentRequest = z.object({ on: z.boolean() });
export type AssistantConsentRequest = z.input<typeof AssistantConsentRequest>;

export const DiscardActionRequest = z.object({
  messageId: uuid(),
  actionId: z.string().min(1),
});
export type DiscardActionRequest = z.input<typeof DiscardActionRequest>;

export const CalendarWindow = z
  .object({
    from: instantOffset(),
    to: instantOffset(),
    durationMin: int(15, 240),
    timezone: bounded(1, 64),
    startHour: int(0, 23).optional(),
    endHour: int(1, 24).optional(),
  })
  .superRefine((w, ctx) => {
    if ((w.endHour ?? 18) <= (w.startHour ?? 9)) {
      ctx.addIssue({ code: 'custom', path: ['endHour'], message: 'Invalid daily hours' });
    }
  });
export type CalendarWindow = z.input<typeof CalendarWindow>;

export const YxSourceRequest = z.object({ source: SourceSchema });
export type YxSourceRequest = z.input<typeof YxSourceRequest>;

export const YxAskRequest = z.object({
  source: SourceSchema,
  text: trimmed(1, 2000),
  quotedMessageIds: z.array(bounded(1, 200)).max(20).optional(),
  calendar: CalendarWindow.optional(),
});
export type YxAskRequest = z.input<typeof YxAskRequest>;

export const YxReplyRequest = z.object({
  source: SourceSchema,
  tone: z.enum(['me', 'shorter', 'formal', 'more']).optional(),
  quotedMessageIds: z.array(bounded(1, 200)).max(20).optional(),
});
export type YxReplyRequest = z.input<typeof YxReplyRequest>;

export const YxSuggestRequest = z.object({
  source: SourceSchema,
  messageIds: z.array(bounded(1, 200)).min(1).max(30),
  calendar: CalendarWindow.optional(),
});
export type YxSuggestRequest = z.input<typeof YxSuggestRequest>;

export const YxPendingQuery = z.object({ sources: bounded(1, 8000) });
export type YxPendingQuery = z.input<typeof YxPendingQuery>;

// ---- Files and notes ---------------------------------------------------------------------------

const PLACE_MESSAGE = 'Elige un espacio o una conversación, no ambos';
function onePlace(
  p: { workspaceId?: string | null; conversationId?: string | null },
  ctx: z.RefinementCtx,
) {
  if (p.workspaceId && p.conversationId) {
    ctx.addIssue({ code: 'custom', path: ['conversationId'], message: PLACE_MESSAGE });
  }
}
const place = {
  workspaceId: uuid().nullable().optional(),
  conversationId: uuid().nullable().optional(),
};

export const CreateFolderRequest = z
  .object({ ...place, parentId: uuid().nullable().optional(), name: trimmed(1, 120) })
  .superRefine(onePlace);
export type CreateFolderRequest = z.input<typeof CreateFolderRequest>;

export const UpdateFolderRequest = z.object({
  name: trimmed(1, 120).optional(),
  parentId: uuid().nullable().optional(),
});
export type UpdateFolderRequest = z.input<typeof UpdateFolderRequest>;

export const UpdateDriveFileRequest = z.object({
  name: trimmed(1, 400).optional(),
  folderId: uuid().nullable().optional(),
  visibility: z.enum(['private', 'shared']).optional(),
});
export type UpdateDriveFileRequest = z.input<typeof UpdateDriveFileRequest>;

export const DriveUploadQuery = z
  .object({
    ...place,
    folderId: uuid().nullable().optional(),
    name: bounded(1, 400),
    visibility: z.enum(['private', 'shared']).optional(),
  })
  .superRefine(onePlace);
export type DriveUploadQuery = z.input<typeof DriveUploadQuery>;

export const CreateDocumentRequest = z
  .object({
    ...place,
    folderId: uuid().nullable().optional(),
    visibility: z.enum(['private', 'shared']).default('private'),
    name: trimmed(1, 120),
    format: z.enum(['docx', 'xlsx', 'pdf', 'pptx']),
    content: z.string().max(100000).optional(),
  })
  .superRefine(onePlace);
export type CreateDocumentRequest = z.input<typeof CreateDocumentRequest>;

export const NoteTag = z
  .object({
    kind: z.enum(['label', 'conversation', 'issue']),
    label: trimmed(1, 120),
    id: z.string().min(1).optional(),
  })
  .superRefine((tag, ctx) => {
    if (tag.kind !== 'label' && !tag.id) {
      ctx.addIssue({ code: 'custom', path: ['id'], message: 'Falta la referencia' });
    }
  });

export const NoteRequest = z.object({
  title: trimmed(1, 200),
  body: z.string().max(50000).default(''),
  tags: z.array(NoteTag).max(50).optional(),
  fileIds: uuidList(50).optional(),
  links: z
    .array(z.string().regex(/^https?:\/\/\S+$/i, 'Usa un enlace http o https'))
    .max(50)
    .optional(),
});
export type NoteRequest = z.input<typeof NoteRequest>;

export const AddReadingRequest = z.object({ url: bounded(10, 4096) });
export type AddReadingRequest = z.input<typeof AddReadingRequest>;

// ---- Saved links -------------------------------------------------------------------------------

export const ConversationLinksQuery = z.object({
  kind: z.enum(['all', 'video', 'social', 'article', 'doc', 'other']).default('all'),
  q: z.string().max(120).optional(),
  before: instantOffset().optional(),
  limit: queryInt(1, 100).default(40),
});
export type ConversationLinksQuery = z.input<typeof ConversationLinksQuery>;

export const SavedLinksQuery = z.object({
  state: z.enum(['pending', 'seen', 'all']).default('pending'),
  before: instantOffset().optional(),
  limit: queryInt(1, 100).default(50),
});
export type SavedLinksQuery = z.input<typeof SavedLinksQuery>;

export const LinkStateRequest = z
  .object({ saved: z.boolean().optional(), seen: z.boolean().optional() })
  .superRefine((s, ctx) => {
    if (s.saved === undefined && s.seen === undefined) {
      ctx.addIssue({ code: 'custom', path: ['saved'], message: 'saved_or_seen' });
    }
  });
export type LinkStateRequest = z.input<typeof LinkStateRequest>;

// ---- Integrations ------------------------------------------------------------------------------

const OUTGOING_URL = /^(https:\/\/[^\s/]+|http:\/\/(localhost|127\.0\.0\.1)(:\d{1,5})?)(\/\S*)?$/i;
const outgoingUrl = () => z.string().max(500).regex(OUTGOING_URL, 'Debe ser https');

export const CreateIntegrationRequest = z.object({
  name: trimmed(2, 80),
  outgoingUrl: outgoingUrl().nullable().optional(),
});
export type CreateIntegrationRequest = z.input<typeof CreateIntegrationRequest>;

export const UpdateIntegrationRequest = z.object({
  name: trimmed(2, 80).optional(),
  outgoingUrl: outgoingUrl().nullable().optional(),
  rotateOutgoingSecret: z.boolean().optional(),
});
export type UpdateIntegrationRequest = z.input<typeof UpdateIntegrationRequest>;

// ---- Document signing --------------------------------------------------------------------------

const fraction = () => z.number().min(0).max(1);
const size = () => z.number().min(0.004).max(1);
const placementBase = { page: int(1, 5000), x: fraction(), y: fraction(), w: size(), h: size() };

export const Placement = z
  .discriminatedUnion('type', [
    z.object({ ...placementBase, type: z.literal('signature'), signatureId: uuid() }),
    z.object({ ...placementBase, type: z.literal('text'), text: trimmed(1, 300) }),
  ])
  .superRefine((p, ctx) => {
    if (p.x + p.w > 1.001 || p.y + p.h > 1.001) {
      ctx.addIssue({ code: 'custom', message: 'outside_page' });
    }
  });
export type Placement = z.input<typeof Placement>;

export const SignPdfRequest = z.object({
  clientMessageId: bounded(8, 64),
  body: trimmed(0, 2000).default(''),
  placements: z.array(Placement).min(1).max(300),
  stamp: z.boolean().default(true),
  certificate: z.boolean().default(false),
  acceptBreakingSignatures: z.boolean().default(false),
  timeZone: z.string().max(64).optional(),
});
export type SignPdfRequest = z.input<typeof SignPdfRequest>;

export const SigningsQuery = z.object({
  before: instantOffset().optional(),
  limit: queryInt(1, 100).default(30),
  q: trimmed(0, 120).optional(),
});
export type SigningsQuery = z.input<typeof SigningsQuery>;

// ---- Personal preferences ----------------------------------------------------------------------

const IssuesPrefs = z.object({
  view: z.enum(['list', 'cards', 'board']).optional(),
  grouping: z.enum(['group', 'assignee']).optional(),
  filter: z.enum(['mine', 'open', 'completed']).optional(),
});
const accent = () => z.string().regex(/^#[0-9a-fA-F]{6}$/);

export const PersonalPreferencesRequest = z
  .object({
    issues: IssuesPrefs.optional(),
    appearance: z
      .object({ mode: z.enum(['system', 'light', 'dark']), accent: accent().nullable() })
      .optional(),
    sections: z
      .array(z.object({ id: z.string().min(1), name: trimmed(1, 80) }))
      .max(100)
      .default([]),
    conversations: z
      .record(
        z.string(),
        z.object({
          favorite: z.boolean().optional(),
          archived: z.boolean().optional(),
          sectionId: z.string().nullable().optional(),
          background: z.enum(['default', 'sand', 'mint', 'sky', 'rose', 'dusk']).optional(),
          font: z.enum(['system', 'serif', 'mono', 'rounded']).optional(),
          hideBar: z.boolean().optional(),
        }),
      )
      .optional(),
  })
  .superRefine((p, ctx) => {
    const ids = p.sections.map((s) => s.id);
    if (new Set(ids).size !== ids.length) {
      ctx.addIssue({ code: 'custom', path: ['sections'], message: 'Secciones duplicadas' });
    }
    const entries = Object.entries(p.conversations ?? {});
    if (entries.length > 5000) {
      ctx.addIssue({ code: 'custom', path: ['conversations'], message: 'Demasiados chats' });
    }
    for (const [id, c] of entries) {
      if (c.sectionId && !ids.includes(c.sectionId)) {
        ctx.addIssue({
          code: 'custom',
          path: ['conversations', id, 'sectionId'],
          message: 'La sección no existe',
        });
      }
    }
  });
export type PersonalPreferencesRequest = z.input<typeof PersonalPreferencesRequest>;

export const PersonalPreferencesPatch = z.object({
  appearance: z
    .object({
      mode: z.enum(['system', 'light', 'dark']).optional(),
      accent: accent().nullable().optional(),
    })
    .optional(),
  issues: IssuesPrefs.optional(),
});
export type PersonalPreferencesPatch = z.input<typeof PersonalPreferencesPatch>;
