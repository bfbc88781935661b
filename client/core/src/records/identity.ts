import { z } from './zod';
import {
  CONTRACT_VERSION,
  clockTime,
  email,
  instantOffset,
  int,
  lang,
  pkceVerifier,
  trimmed,
  urlSafe43,
  uuid,
  uuidList,
  type ClockTime,
  type Instant,
  type Uuid,
} from './common';
import type { Conversation } from './conversations';
import type { Call, MailPin, WaChat } from './work';

// ---- Device descriptor -------------------------------------------------------------------------

export const PLATFORMS = ['web', 'macos', 'windows', 'android', 'ios', 'agent'] as const;
export type Platform = (typeof PLATFORMS)[number];

export const DeviceInfo = z.object({
  deviceId: z.string().min(8).max(64),
  name: z.string().max(120).default('Navegador'),
  platform: z.enum(PLATFORMS).default('web'),
  contract: z.string().max(20).default(CONTRACT_VERSION),
});
export type DeviceInfo = z.output<typeof DeviceInfo>;

// ---- Sign-in requests --------------------------------------------------------------------------

export const SignupRequest = z.object({
  name: trimmed(2, 120),
  email: email(),
  password: z.string().min(10).max(200),
  orgName: trimmed(2, 120).optional(),
  orgInviteToken: z.string().min(8).max(200).optional(),
  title: trimmed(0, 120).optional(),
  device: DeviceInfo,
});
export type SignupRequest = z.input<typeof SignupRequest>;

export const LoginRequest = z.object({
  email: email(),
  password: z.string().min(1).max(200),
  device: DeviceInfo,
});
export type LoginRequest = z.input<typeof LoginRequest>;

export const ConfirmSignupRequest = z.object({
  token: z.string().min(20).max(100),
  device: DeviceInfo,
});
export type ConfirmSignupRequest = z.input<typeof ConfirmSignupRequest>;

export const RefreshRequest = z.object({ refreshToken: z.string().optional() });
export type RefreshRequest = z.input<typeof RefreshRequest>;
export const LogoutRequest = RefreshRequest;
export type LogoutRequest = RefreshRequest;

export const SSO_PROVIDERS = ['google', 'microsoft'] as const;
export type SsoProvider = (typeof SSO_PROVIDERS)[number];

export const SsoExchangeRequest = z.preprocess(
  (value) => {
    // The snake_case spelling is accepted and moved to its camelCase key.
    if (value && typeof value === 'object' && !Array.isArray(value)) {
      const body = value as Record<string, unknown>;
      if (body.codeVerifier === undefined && body.code_verifier !== undefined) {
        const { code_verifier, ...rest } = body;
        return { ...rest, codeVerifier: code_verifier };
      }
    }
    return value;
  },
  z.object({
    code: z.string().min(16).max(200),
    codeVerifier: pkceVerifier(),
    device: DeviceInfo,
  }),
);
export type SsoExchangeRequest = {
  code: string;
  codeVerifier: string;
  device: z.input<typeof DeviceInfo>;
};

export interface AuthGrant {
  accessToken: string;
  accessExpiresAt: Instant;
  refreshToken?: string;
}

export interface SignupConfirmPreview {
  name: string;
  email: string;
  orgName: string | null;
  joining: boolean;
}

// ---- Account working set -----------------------------------------------------------------------

export const AVAILABILITY_MODES = ['available', 'busy', 'focus', 'dnd', 'rest'] as const;
export type AvailabilityMode = (typeof AVAILABILITY_MODES)[number];

export interface Availability {
  mode: AvailabilityMode | null;
  until: Instant | null;
  silent: boolean;
  revision: number;
}

export interface SleepSchedule {
  on: boolean;
  start: ClockTime;
  end: ClockTime;
  tz: string;
  tzAuto: boolean;
}

export const MESSAGE_SOUNDS = [
  'pop',
  'gota',
  'campana',
  'marimba',
  'burbuja',
  'cristal',
  'acorde',
  'silbido',
  'tambor',
  'brisa',
  'energy',
  'spark',
  'portal',
  'victory',
  'none',
] as const;
export type MessageSound = (typeof MESSAGE_SOUNDS)[number];
export const RINGTONES = ['clasico', 'suave', 'marimba'] as const;
export type Ringtone = (typeof RINGTONES)[number];

export interface Me {
  id: Uuid;
  name: string;
  email: string;
  primaryOrgId: Uuid | null;
  title: string | null;
  area: string | null;
  phone: string | null;
  company: string | null;
  bio: string | null;
  linkDigest: boolean;
  aiConsent: boolean;
  dndUntil?: Instant | null;
  availability?: Availability;
  sleep?: SleepSchedule;
  messageSound: MessageSound | null;
  ringtone: Ringtone | null;
}

export interface Person {
  id: Uuid;
  name: string;
  kind: 'human' | 'agent';
  orgId: Uuid | null;
  title: string | null;
  area: string | null;
  avatarUrl: string | null;
  guest: boolean;
  guestUntil: Instant | null;
  availability?: Availability;
}

export type OrgRole = 'owner' | 'admin' | 'member';
export type JoinPolicy = 'invite' | 'auto';

export interface Organization {
  id: Uuid;
  name: string;
  myRole?: OrgRole | null;
  mark: string;
  colorBg: string;
  colorFg: string;
  verifiedDomain: string | null;
  joinPolicy: JoinPolicy;
  reactionActions: boolean;
}

export type WorkspaceRole = 'owner' | 'admin' | 'member' | 'guest';

export interface Workspace {
  id: Uuid;
  name: string;
  myRole: WorkspaceRole;
  owningOrgId: Uuid;
  organizationIds: Uuid[];
  counterpartName: string | null;
  memberIds: Uuid[];
  isOrgHome: boolean;
  pinnedAt: Instant | null;
}

export interface BootstrapFeatures {
  calls?: boolean;
  mail?: boolean;
  [flag: string]: boolean | undefined;
}

export interface Bootstrap {
  me: Me;
  people: Person[];
  organizations: Organization[];
  workspaces: Workspace[];
  conversations: Conversation[];
  features: BootstrapFeatures;
  waInbox: WaChat[];
  mailPins: MailPin[];
  missedCalls: number;
  myActiveCall?: Call;
}

/** The user's own entry as others see it, for a `Bootstrap` whose `people` lacks it. */
export function personFromMe(me: Me): Person {
  return {
    id: me.id,
    name: me.name,
    kind: 'human',
    orgId: me.primaryOrgId,
    title: me.title,
    area: me.area,
    avatarUrl: null,
    guest: false,
    guestUntil: null,
    ...(me.availability ? { availability: me.availability } : {}),
  };
}

/** A held availability is replaced only by a record at least as new. */
export function newerAvailability(held: Availability | undefined, incoming: Availability): boolean {
  return held === undefined || incoming.revision >= held.revision;
}

export interface Session {
  id: Uuid;
  deviceId?: string;
  name?: string;
  platform?: Platform;
  createdAt?: Instant;
  lastSeenAt?: Instant | null;
  current?: boolean;
  [key: string]: unknown;
}

// ---- Profile and personal requests -------------------------------------------------------------

export const UpdateProfileRequest = z.object({
  phone: z
    .string()
    .trim()
    .max(40)
    .regex(/^[+\d ().-]*$/, 'Teléfono inválido')
    .nullable()
    .optional(),
  company: trimmed(0, 120).nullable().optional(),
  bio: trimmed(0, 1000).nullable().optional(),
  name: trimmed(2, 120).optional(),
  title: trimmed(0, 120).nullable().optional(),
  area: trimmed(0, 120).nullable().optional(),
  linkDigest: z.boolean().optional(),
});
export type UpdateProfileRequest = z.input<typeof UpdateProfileRequest>;

export const SetAvailabilityRequest = z.object({
  mode: z.enum(AVAILABILITY_MODES).nullable(),
  until: instantOffset().nullable().optional(),
});
export type SetAvailabilityRequest = z.input<typeof SetAvailabilityRequest>;

export const SetDndRequest = z.object({ until: instantOffset().nullable() });
export type SetDndRequest = z.input<typeof SetDndRequest>;

export const SetSleepRequest = z.object({
  on: z.boolean().optional(),
  start: clockTime().optional(),
  end: clockTime().optional(),
  tz: z.string().min(1).max(64).optional(),
  tzAuto: z.boolean().optional(),
});
export type SetSleepRequest = z.input<typeof SetSleepRequest>;

export const SetSoundsRequest = z.object({
  messageSound: z.enum(MESSAGE_SOUNDS).nullable().optional(),
  ringtone: z.enum(RINGTONES).nullable().optional(),
});
export type SetSoundsRequest = z.input<typeof SetSoundsRequest>;

export const WorkspacePrefsRequest = z.object({ pinned: z.boolean() });
export type WorkspacePrefsRequest = z.input<typeof WorkspacePrefsRequest>;

// ---- Organisations, workspaces and membership --------------------------------------------------

const history = () => z.enum(['now', 'all']).default('now');

export const CreateWorkspaceRequest = z.object({
  name: trimmed(2, 120),
  department: trimmed(0, 160).optional(),
  glyph: trimmed(0, 4).optional(),
  orgId: uuid().optional(),
});
export type CreateWorkspaceRequest = z.input<typeof CreateWorkspaceRequest>;

export const CreateConversationRequest = z.object({
  name: trimmed(2, 120),
  kind: z.enum(['group', 'internal']).default('group'),
  level: z.enum(['directivo', 'operativo']).nullable().default(null),
  memberIds: uuidList(500).default([]),
});
export type CreateConversationRequest = z.input<typeof CreateConversationRequest>;

export const GroupTarget = z.discriminatedUnion('kind', [
  z.object({ kind: z.literal('org'), orgId: uuid().optional() }),
  z.object({ kind: z.literal('workspace'), workspaceId: uuid() }),
  z.object({
    kind: z.literal('company'),
    companyName: trimmed(2, 120),
    orgId: uuid().optional(),
  }),
]);
export type GroupTarget = z.input<typeof GroupTarget>;

export const CreateGroupRequest = z.object({
  name: trimmed(2, 120),
  target: GroupTarget,
  memberIds: uuidList(500).default([]),
  inviteEmails: z.array(email()).max(50).default([]),
  inviteRole: z.enum(['member', 'guest']).default('member'),
  internal: z.boolean().default(false),
  shareLink: z.boolean().default(false),
  lang: lang(),
});
export type CreateGroupRequest = z.input<typeof CreateGroupRequest>;

export const AddMembersRequest = z.object({
  userIds: uuidList(200, 1),
  history: history(),
});
export type AddMembersRequest = z.input<typeof AddMembersRequest>;

export const SetMemberAdminRequest = z.object({ admin: z.boolean() });
export type SetMemberAdminRequest = z.input<typeof SetMemberAdminRequest>;

export const OpenDirectRequest = z.object({ userId: uuid() });
export type OpenDirectRequest = z.input<typeof OpenDirectRequest>;

export const CreateChatRequest = z.object({
  userIds: uuidList(50, 1),
  name: trimmed(2, 120).optional(),
});
export type CreateChatRequest = z.input<typeof CreateChatRequest>;

export const WorkspaceInvitationRequest = z.object({
  email: email().optional(),
  role: z.enum(['member', 'guest', 'admin']).default('member'),
  conversationIds: uuidList(50).default([]),
  expiresInDays: int(1, 60).default(7),
  accessUntil: z.iso.datetime().optional(),
  history: history(),
  lang: lang(),
  multiUse: z.boolean().optional(),
});
export type WorkspaceInvitationRequest = z.input<typeof WorkspaceInvitationRequest>;

export const OrgInvitationRequest = z.object({
  email: email().optional(),
  role: z.enum(['member', 'admin']).default('member'),
  expiresInDays: int(1, 60).default(14),
  lang: lang(),
  workspaceId: uuid().optional(),
  conversationIds: uuidList(50).default([]),
  history: history(),
  multiUse: z.boolean().optional(),
});
export type OrgInvitationRequest = z.input<typeof OrgInvitationRequest>;

export const JoinPolicyRequest = z.object({ joinPolicy: z.enum(['invite', 'auto']) });
export type JoinPolicyRequest = z.input<typeof JoinPolicyRequest>;

export const ReactionActionsRequest = z.object({ reactionActions: z.boolean() });
export type ReactionActionsRequest = z.input<typeof ReactionActionsRequest>;

export const AGENT_NAME_MESSAGE = 'Usa letras, números, espacio, punto, guion o guion bajo';
export const CreateAgentRequest = z.object({
  name: trimmed(2, 40).regex(/^@?[\p{L}\p{N}][\p{L}\p{N} ._-]*$/u, AGENT_NAME_MESSAGE),
  title: trimmed(0, 80).optional(),
  conversationIds: uuidList(50).optional(),
});
export type CreateAgentRequest = z.input<typeof CreateAgentRequest>;

// Bodies this client never sends; kept so both ends share one set of rules.
export const DomainVerificationRequest = z.object({ domain: trimmed(3, 253) });
export const AccountConfirmationRequest = z.object({
  confirmEmail: email(),
  password: z.string().max(200).optional(),
});
export const PushTokenRequest = z.object({
  provider: z.enum(['apns', 'fcm', 'apns_voip']),
  token: trimmed(8, 4096),
  environment: z.enum(['sandbox', 'production']).default('production'),
  lang: z.enum(['es', 'en']).optional(),
});
export const PhoneSignInStartRequest = z.object({
  codeChallenge: urlSafe43(),
  device: DeviceInfo.extend({ platform: z.literal('ios') }),
});
export const PhoneSignInFinishRequest = z.object({
  challengeId: z.string().min(1),
  codeVerifier: pkceVerifier(),
  identityToken: z.string().min(20).max(16384),
  authorizationCode: z.string().min(1).max(4096),
  fullName: trimmed(1, 120).optional(),
});

// ---- Provider connections (meeting and mail accounts) ------------------------------------------

export const MEETING_PROVIDERS = ['google', 'microsoft', 'zoom'] as const;
export type MeetingProvider = (typeof MEETING_PROVIDERS)[number];
export const MAIL_PROVIDERS = ['google', 'microsoft'] as const;
export type MailProvider = (typeof MAIL_PROVIDERS)[number];

export const ProviderConnectStartRequest = z.object({
  platform: z.enum(['web', 'ios', 'android', 'desktop']).default('web'),
  redirectScheme: z.enum(['wendro', 'norvale']).optional(),
  proofChallenge: urlSafe43(),
});
export type ProviderConnectStartRequest = z.input<typeof ProviderConnectStartRequest>;

export const ProviderConnectConfirmRequest = z.object({
  receipt: urlSafe43(),
  proofVerifier: pkceVerifier(),
});
export type ProviderConnectConfirmRequest = z.input<typeof ProviderConnectConfirmRequest>;
