// The client core's public surface. Views import from here only.
export {
  ApiClient,
  type ApiClientSettings,
  type SignupFields,
  type SsoOptions,
} from './api_client';
export * from './http';
export * from './records';
export {
  initialState,
  subscribeSelector,
  type ClientState,
  type ConnectionStatus,
  type ConversationState,
  type Notice,
  type PendingMessage,
  type SessionStatus,
} from './state/client_state';
export {
  compareConversations,
  effectiveUnread,
  isMuted,
  isMutedForever,
  unreadAfter,
} from './state/unread';
export { isQuiet } from './realtime/quiet';
export type { AccountEvent, ConversationEvent } from './realtime/events';
export {
  HostSecretStore,
  LocalStorageSecretStore,
  MemorySecretStore,
  defaultSecretStore,
  hostBridge,
  secretStoreFor,
  type SecretStore,
} from './session/secret_store';
export { safeNext } from './session/pkce';
export {
  MemoryKeyValueStore,
  openKeyValueStore,
  type KeyValueStore,
} from './store/key_value_store';
export {
  consumeMeetingProof,
  createMeetingProof,
  readMeetingAttempts,
  setMeetingAttempt,
  sweepMeetingMarkers,
} from './store/meeting_markers';
