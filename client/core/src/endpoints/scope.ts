// Organisations, workspaces and people.
import {
  CreateAgentRequest,
  CreateChatRequest,
  CreateConversationRequest,
  CreateGroupRequest,
  CreateWorkspaceRequest,
  JoinPolicyRequest,
  OpenDirectRequest,
  OrgInvitationRequest,
  ReactionActionsRequest,
  WorkspaceInvitationRequest,
  WorkspacePrefsRequest,
  type JoinPolicy,
  type Person,
  type Workspace,
} from '../records/identity';
import type { Conversation } from '../records/conversations';
import { checked, del, get, post, put, rawJson, seg, type Http, type Loose } from './support';

/** A conversation opened or created: its id and summary. */
export interface Opened {
  id: string;
  conversation: Conversation;
  [extra: string]: unknown;
}

export type InvitationScope = 'workspaces' | 'organizations';

export interface Invitation {
  id: string;
  email?: string | null;
  role?: string;
  token?: string;
  url?: string;
  expiresAt?: string;
  [extra: string]: unknown;
}

export interface InvitationPreview {
  valid: boolean;
  email?: string | null;
  kind?: string;
  [extra: string]: unknown;
}

export interface OrgInvitationPreview {
  orgName: string;
  valid: boolean;
  invitedByName?: string | null;
  groupNames?: string[];
  email?: string | null;
  [extra: string]: unknown;
}

export interface Agent extends Partial<Person> {
  id: string;
  name: string;
  token?: string;
  [extra: string]: unknown;
}

export const createWorkspace = async (http: Http, body: CreateWorkspaceRequest) =>
  post<{ workspace: Workspace } & Loose>(
    http,
    '/workspaces',
    checked(CreateWorkspaceRequest, body),
  );

export const setWorkspacePinned = async (http: Http, workspaceId: string, pinned: boolean) =>
  put<Loose>(
    http,
    `/workspaces/${seg(workspaceId)}/prefs`,
    checked(WorkspacePrefsRequest, { pinned }),
  );

export const createConversation = async (
  http: Http,
  workspaceId: string,
  body: CreateConversationRequest,
) =>
  post<Opened>(
    http,
    `/workspaces/${seg(workspaceId)}/conversations`,
    checked(CreateConversationRequest, body),
  );

export const createInvitation = async (
  http: Http,
  workspaceId: string,
  body: WorkspaceInvitationRequest,
) =>
  post<Invitation & Loose>(
    http,
    `/workspaces/${seg(workspaceId)}/invitations`,
    checked(WorkspaceInvitationRequest, body),
  );

export const createOrgInvitation = async (http: Http, orgId: string, body: OrgInvitationRequest) =>
  post<Invitation & Loose>(
    http,
    `/organizations/${seg(orgId)}/invitations`,
    checked(OrgInvitationRequest, body),
  );

export const listInvitations = async (http: Http, scope: InvitationScope, id: string) =>
  get<{ invitations: Invitation[] }>(http, `/${scope}/${seg(id)}/invitations`);

export const resendInvitation = async (
  http: Http,
  scope: InvitationScope,
  id: string,
  invitationId: string,
) => post<Loose>(http, `/${scope}/${seg(id)}/invitations/${seg(invitationId)}/resend`);

export const revokeInvitation = async (
  http: Http,
  scope: InvitationScope,
  id: string,
  invitationId: string,
) => del<Loose>(http, `/${scope}/${seg(id)}/invitations/${seg(invitationId)}`);

/** Public: sent without the access token. */
export const previewInvitation = async (http: Http, token: string) =>
  rawJson<InvitationPreview>(http, 'GET', `/invitations/${seg(token)}`, undefined, false);

export const acceptInvitation = async (http: Http, token: string) =>
  post<{ conversationIds: string[]; workspaceId: string | null } & Loose>(
    http,
    `/invitations/${seg(token)}/accept`,
  );

/** Public: sent without the access token. */
export const previewOrgInvitation = async (http: Http, token: string) =>
  rawJson<OrgInvitationPreview>(http, 'GET', `/org-invitations/${seg(token)}`, undefined, false);

export const setJoinPolicy = async (http: Http, orgId: string, joinPolicy: JoinPolicy) =>
  put<Loose>(
    http,
    `/organizations/${seg(orgId)}/join-policy`,
    checked(JoinPolicyRequest, { joinPolicy }),
  );

export const setReactionActions = async (http: Http, orgId: string, reactionActions: boolean) =>
  put<Loose>(
    http,
    `/organizations/${seg(orgId)}/reaction-actions`,
    checked(ReactionActionsRequest, { reactionActions }),
  );

export const loadOversight = async (http: Http, orgId: string) =>
  get<Loose>(http, `/organizations/${seg(orgId)}/oversight`);
export const orgStorage = async (http: Http, orgId: string) =>
  get<Loose>(http, `/organizations/${seg(orgId)}/storage`);

export const listOrgAgents = async (http: Http, orgId: string) =>
  get<{ agents: Agent[] }>(http, `/organizations/${seg(orgId)}/agents`);

/** Answers the agent's token once. */
export const createOrgAgent = async (http: Http, orgId: string, body: CreateAgentRequest) =>
  post<{ agent: Agent; token: string } & Loose>(
    http,
    `/organizations/${seg(orgId)}/agents`,
    checked(CreateAgentRequest, body),
  );

export const rotateOrgAgentToken = async (http: Http, orgId: string, agentId: string) =>
  post<{ token: string } & Loose>(
    http,
    `/organizations/${seg(orgId)}/agents/${seg(agentId)}/token`,
  );

export const disableOrgAgent = async (http: Http, orgId: string, agentId: string) =>
  del<Loose>(http, `/organizations/${seg(orgId)}/agents/${seg(agentId)}`);

export const createGroup = async (http: Http, body: CreateGroupRequest) =>
  post<Opened>(http, '/groups', checked(CreateGroupRequest, body));

export const openDirect = async (http: Http, userId: string) =>
  post<Opened>(http, '/directs', checked(OpenDirectRequest, { userId }));

export const createChat = async (http: Http, body: CreateChatRequest) =>
  post<Opened>(http, '/chats', checked(CreateChatRequest, body));
