// The catalogue of service endpoints: one typed operation per endpoint, each taking the
// request layer first. `ApiClient` exposes them; views call operations, never fetch.
export * from './session';
export * from './scope';
export * from './conversations';
export * from './files';
export * from './tasks';
export * from './calendar';
export * from './calls';
export * from './mail';
export * from './whatsapp';
export * from './assistant';
export {
  createSignature,
  sendCallAudio,
  setConversationAvatar,
  setMyAvatar,
  uploadAttachment,
  uploadAttachmentThumb,
  uploadIssueAttachment,
  uploadVideo,
  uploadVoiceNote,
} from '../http/uploads';
export { checked, type Loose } from './support';
