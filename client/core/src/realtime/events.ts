// The records pushed over the real-time channel.
import type {
  CalendarEvent,
  Call,
  Issue,
  Message,
  Reminder,
  ScheduledMessage,
  SharedEmail,
  TaskInboxItem,
  Topic,
  WaChat,
} from '../state/records';

interface Base {
  conversationId: string;
  eventSeq: number;
}

export type ConversationEvent =
  | (Base & { type: 'message.created' | 'message.updated'; message: Message })
  | (Base & { type: 'members.changed'; memberIds: string[]; adminIds?: string[] })
  | (Base & { type: 'pins.changed'; messageIds: string[] })
  | (Base & { type: 'topics.changed'; topics: Topic[] })
  | (Base & { type: 'calendar.updated'; event: CalendarEvent })
  | (Base & { type: 'mail.updated'; email: SharedEmail })
  | (Base & { type: 'call.updated'; call: Call })
  | (Base & { type: 'issue.updated'; issue: Issue });

export type AccountEvent =
  | { type: 'scope.changed' | 'prefs.updated' | 'reminders.changed' }
  | { type: 'me.dnd'; dndUntil: string | null }
  | { type: 'me.sleep'; sleep: unknown }
  | { type: 'person.availability'; userId: string; availability: { revision?: number } }
  | { type: 'issue.updated' | 'issue.personal'; issue: Issue }
  | { type: 'issue.inbox'; item: TaskInboxItem; issue?: Issue }
  | { type: 'issue.inbox_seen'; issueIds?: string[] }
  | { type: 'issue.hidden'; issueId: string; conversationId?: string }
  | { type: 'call.updated'; call: Call }
  | { type: 'calls.missed'; missedCalls: number }
  | { type: 'call.processing' | 'call.transcript'; callId: string; segId: string; userId: string }
  | { type: 'call.answered'; callId: string; deviceKey: string; label: string }
  | { type: 'call.declined'; callId: string }
  | { type: 'call.ringing'; call: Call; callerName: string; conversationTitle: string }
  | { type: 'reminder.due'; reminder: Reminder }
  | { type: 'scheduled.updated'; scheduled: ScheduledMessage }
  | { type: 'event.soon'; event: CalendarEvent; minutes: number }
  | { type: 'whatsapp.updated' | 'wa.drafts' | 'drive.updated' }
  | { type: 'wa.privacy'; accountId: string; jids?: string[]; reset?: boolean }
  | { type: 'wa.inbox'; chat: WaChat }
  | {
      type: 'read.updated';
      conversationId: string;
      seq: number;
      readRevision?: number;
      unreadMentions?: number;
    };
