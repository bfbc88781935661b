// Attachments, file links, signing, the Files area and notes. Byte uploads live with the
// request layer (../http/uploads) and are re-exported from the catalogue's index.
import {
  CreateDocumentRequest,
  CreateFolderRequest,
  DriveUploadQuery,
  NoteRequest,
  SignPdfRequest,
  SigningsQuery,
  UpdateDriveFileRequest,
  UpdateFolderRequest,
} from '../records/work_requests';
import type { SendMessageResponse } from '../records/conversations';
import { checked, del, get, patch, post, put, seg, type Http, type Loose } from './support';

const att = (id: string) => `/attachments/${seg(id)}`;

/** A playable (or, with `download`, downloadable) address of a video. */
export const videoPlayUrl = async (http: Http, attachmentId: string, download = false) =>
  get<{ url: string } & Loose>(http, `${att(attachmentId)}/play`, download ? { download: 1 } : {});

export const retryTranscription = async (http: Http, attachmentId: string, aiConsent: boolean) =>
  post<Loose>(http, `${att(attachmentId)}/transcribe`, { aiConsent });

export const createFileLink = async (http: Http, attachmentId: string, options: Loose = {}) =>
  post<{ token: string; url?: string } & Loose>(http, `${att(attachmentId)}/link`, options);

export const revokeFileLink = async (http: Http, token: string) =>
  del<Loose>(http, `/file-links/${seg(token)}`);

/** Public: describe a linked file. */
export const describeFileLink = async (http: Http, token: string) =>
  http.publicRequest<Loose>('GET', `/file-links/${seg(token)}`);

/** Public: the address of a linked file's bytes (opened, not fetched with a token). */
export const fileLinkContentUrl = (http: Http, token: string) =>
  http.url(`/file-links/${seg(token)}/file`);

export const signInfo = async (http: Http, attachmentId: string) =>
  get<Loose>(http, `${att(attachmentId)}/sign-info`);

export const signPdf = async (http: Http, attachmentId: string, body: SignPdfRequest) =>
  post<SendMessageResponse & Loose>(
    http,
    `${att(attachmentId)}/sign`,
    checked(SignPdfRequest, body),
  );

export const listSignatures = async (http: Http) =>
  get<{ signatures: Loose[] }>(http, '/me/signatures');

export const deleteSignature = async (http: Http, id: string) =>
  del<Loose>(http, `/me/signatures/${seg(id)}`);

export const listSignings = async (http: Http, query: SigningsQuery = {}) =>
  get<{ signings: Loose[]; hasMore?: boolean }>(
    http,
    '/me/signings',
    checked(SigningsQuery, query),
  );

export interface DrivePlace {
  workspaceId?: string | null;
  conversationId?: string | null;
}

export const driveTree = async (http: Http, place: DrivePlace = {}) =>
  get<Loose>(http, '/drive/tree', {
    workspaceId: place.workspaceId ?? undefined,
    conversationId: place.conversationId ?? undefined,
  });

export const createFolder = async (http: Http, body: CreateFolderRequest) =>
  post<Loose>(http, '/drive/folders', checked(CreateFolderRequest, body));

export const updateFolder = async (http: Http, id: string, body: UpdateFolderRequest) =>
  patch<Loose>(http, `/drive/folders/${seg(id)}`, checked(UpdateFolderRequest, body));

export const deleteFolder = async (http: Http, id: string) =>
  del<Loose>(http, `/drive/folders/${seg(id)}`);

/** Raw bytes; the file's fields travel in the query. */
export const uploadDriveFile = async (http: Http, file: Blob, query: DriveUploadQuery) => {
  const q = checked(DriveUploadQuery, query);
  return http.request<Loose>('/drive/files', {
    method: 'POST',
    body: file,
    query: {
      workspaceId: q.workspaceId ?? undefined,
      conversationId: q.conversationId ?? undefined,
      folderId: q.folderId ?? undefined,
      name: q.name,
      visibility: q.visibility,
    },
    headers: {
      'content-type': 'application/octet-stream',
      'x-file-type': file.type || 'application/octet-stream',
    },
  });
};

export const updateDriveFile = async (http: Http, id: string, body: UpdateDriveFileRequest) =>
  patch<Loose>(http, `/drive/files/${seg(id)}`, checked(UpdateDriveFileRequest, body));

export const deleteDriveFile = async (http: Http, id: string) =>
  del<Loose>(http, `/drive/files/${seg(id)}`);

export const driveFileLink = async (http: Http, id: string) =>
  get<{ url: string } & Loose>(http, `/drive/files/${seg(id)}/link`);

export const createDocument = async (http: Http, body: CreateDocumentRequest) =>
  post<Loose>(http, '/drive/documents', checked(CreateDocumentRequest, body));

export const listNotes = async (http: Http) => get<{ notes: Loose[] }>(http, '/notes');

export const createNote = async (http: Http, body: NoteRequest) =>
  post<Loose>(http, '/notes', checked(NoteRequest, body));

export const replaceNote = async (http: Http, id: string, body: NoteRequest) =>
  put<Loose>(http, `/notes/${seg(id)}`, checked(NoteRequest, body));

export const deleteNote = async (http: Http, id: string) => del<Loose>(http, `/notes/${seg(id)}`);
