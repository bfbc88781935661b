// Tasks and their report.
import {
  CreateChildIssueRequest,
  CreateIssueRequest,
  CreatePersonalIssueRequest,
  IssueCommentRequest,
  IssuesQuery,
  TaskColumnsRequest,
  TaskInboxSeenRequest,
  TicketIntakeRequest,
  UpdateIssueRequest,
} from '../records/work_requests';
import type { Issue, IssueComment, IssueDetail, TaskInboxItem } from '../records/work';
import { checked, del, get, patch, post, put, seg, type Http, type Loose } from './support';

const issue = (id: string) => `/issues/${seg(id)}`;

export interface IssueAnswer {
  issue: Issue;
  [extra: string]: unknown;
}

export const loadIssues = async (http: Http, query: IssuesQuery = {}) =>
  get<{ issues: Issue[] }>(http, '/issues', checked(IssuesQuery, query));

export const createPersonalIssue = async (http: Http, body: CreatePersonalIssueRequest) =>
  post<IssueAnswer>(http, '/issues', checked(CreatePersonalIssueRequest, body));

export const createIssue = async (http: Http, conversationId: string, body: CreateIssueRequest) =>
  post<IssueAnswer>(
    http,
    `/conversations/${seg(conversationId)}/issues`,
    checked(CreateIssueRequest, body),
  );

export const issueDetail = async (http: Http, id: string) => get<IssueDetail>(http, issue(id));

export const updateIssue = async (http: Http, id: string, body: UpdateIssueRequest) =>
  patch<IssueAnswer>(http, issue(id), checked(UpdateIssueRequest, body));

export const reviewIssue = async (
  http: Http,
  id: string,
  body: Pick<UpdateIssueRequest, 'review' | 'reviewNote' | 'reviewAttachmentIds'>,
) => updateIssue(http, id, body);

/** Answers `deleted`: the ids of every task removed. */
export const deleteIssue = async (http: Http, id: string) =>
  del<{ deleted: string[] }>(http, issue(id));

export const createChildIssue = async (http: Http, id: string, body: CreateChildIssueRequest) =>
  post<IssueAnswer>(http, `${issue(id)}/children`, checked(CreateChildIssueRequest, body));

export const commentIssue = async (http: Http, id: string, body: IssueCommentRequest) =>
  post<{ comment: IssueComment } & Loose>(
    http,
    `${issue(id)}/comments`,
    checked(IssueCommentRequest, body),
  );

export const loadTaskInbox = async (http: Http) =>
  get<{ items: TaskInboxItem[] }>(http, '/issues/inbox');

export const markTaskInboxSeen = async (http: Http, body: TaskInboxSeenRequest = {}) =>
  post<Loose>(http, '/issues/inbox/seen', checked(TaskInboxSeenRequest, body));

export const issueReport = async (http: Http) =>
  get<{ issues: Issue[] } & Loose>(http, '/issues/report');

export const taskColumns = async (http: Http, conversationId: string) =>
  get<{ columns: Loose[] }>(http, `/conversations/${seg(conversationId)}/task-columns`);

export const setTaskColumns = async (
  http: Http,
  conversationId: string,
  body: TaskColumnsRequest,
) =>
  put<{ columns: Loose[] }>(
    http,
    `/conversations/${seg(conversationId)}/task-columns`,
    checked(TaskColumnsRequest, body),
  );

export const ticketIntake = async (http: Http, conversationId: string) =>
  get<{ intake: Loose | null }>(http, `/conversations/${seg(conversationId)}/ticket-intake`);

export const setTicketIntake = async (
  http: Http,
  conversationId: string,
  body: TicketIntakeRequest,
) =>
  put<{ intake: Loose | null }>(
    http,
    `/conversations/${seg(conversationId)}/ticket-intake`,
    checked(TicketIntakeRequest, body),
  );
