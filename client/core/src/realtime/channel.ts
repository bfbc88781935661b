// The one real-time connection: Socket.IO under /api/socket.io, a fresh token for every
// connection attempt, and the send-with-acknowledgement used by the outbox.
import { io, type Socket } from 'socket.io-client';
import { ApiError } from '../http/api_error';
import type { ConnectionStatus } from '../state/client_state';
import type { Message } from '../state/records';

export const SOCKET_PATH = '/api/socket.io';
export const ACK_TIMEOUT_MS = 8000;

export interface ChannelHandlers {
  status(s: ConnectionStatus): void;
  ready(): void;
  convEvent(e: unknown): void;
  accountEvent(e: unknown): void;
  typing(e: { conversationId: string; userId: string }): void;
  unauthorized(): void;
}

export interface SendAck {
  message: Message;
  droppedMentions?: string[];
}

/** A channel failure (no acknowledgement, or not connected): the caller falls back to HTTPS. */
export class ChannelUnavailable extends Error {
  override readonly name = 'ChannelUnavailable';
}

const ACK_STATUS: Record<string, number> = {
  forbidden: 403,
  not_found: 404,
  conflict: 409,
  view_once: 409,
  bad_request: 400,
};

/** The error a refused acknowledgement becomes. */
export function ackError(error: { code?: unknown; message?: unknown } | undefined): ApiError {
  const code = typeof error?.code === 'string' && error.code ? error.code : 'error';
  const message =
    typeof error?.message === 'string' && error.message ? error.message : 'No se pudo enviar';
  return new ApiError(ACK_STATUS[code] ?? 503, code, message);
}

export interface ChannelOptions {
  /** Base URL of the service; empty means the page's own origin. */
  baseUrl: string;
  /** Answers the token for one connection attempt (refreshing first when needed). */
  token(): Promise<string | null>;
  handlers: ChannelHandlers;
  /** Extra transport options, e.g. a certificate authority outside the browser. */
  extra?: Record<string, unknown>;
}

export class RealtimeChannel {
  private socket: Socket | null = null;

  constructor(private readonly opts: ChannelOptions) {}

  get connected(): boolean {
    return this.socket?.connected === true;
  }

  connect(): void {
    if (this.socket) return;
    const h = this.opts.handlers;
    const url =
      this.opts.baseUrl || (typeof location !== 'undefined' ? location.origin : 'http://127.0.0.1');
    const socket = io(url, {
      path: SOCKET_PATH,
      transports: ['websocket', 'polling'],
      reconnection: true,
      reconnectionDelay: 500,
      reconnectionDelayMax: 8000,
      randomizationFactor: 0.5,
      reconnectionAttempts: Infinity,
      withCredentials: true,
      auth: (cb: (data: object) => void) => {
        this.opts.token().then(
          (token) => cb({ token }),
          () => cb({ token: null }),
        );
      },
      ...(this.opts.extra ?? {}),
    });
    this.socket = socket;
    h.status('connecting');
    socket.on('ready', () => {
      h.status('online');
      h.ready();
    });
    socket.on('disconnect', () => h.status('offline'));
    socket.on('connect_error', (err: Error) => {
      h.status('offline');
      if (err?.message === 'unauthorized') h.unauthorized();
    });
    socket.on('conv.event', (e: unknown) => h.convEvent(e));
    socket.on('account.event', (e: unknown) => h.accountEvent(e));
    socket.on('typing', (e: { conversationId: string; userId: string }) => h.typing(e));
  }

  /** Try again now, e.g. after a refresh fixed an "unauthorized" refusal. */
  reconnect(): void {
    const s = this.socket;
    if (s && !s.connected) s.connect();
  }

  emitTyping(conversationId: string): void {
    if (this.socket?.connected) this.socket.emit('typing', { conversationId });
  }

  /**
   * Sends one message with acknowledgement. A refusal raises its `ApiError`; no answer in time
   * or no connection raises `ChannelUnavailable`.
   */
  async send(payload: Record<string, unknown>): Promise<SendAck> {
    const s = this.socket;
    if (!s || !s.connected) throw new ChannelUnavailable('not connected');
    let ack: { ok?: boolean; message?: Message; droppedMentions?: string[]; error?: object };
    try {
      ack = await s.timeout(ACK_TIMEOUT_MS).emitWithAck('message.send', payload);
    } catch {
      throw new ChannelUnavailable('no acknowledgement');
    }
    if (ack && ack.ok === true && ack.message) {
      return ack.droppedMentions
        ? { message: ack.message, droppedMentions: ack.droppedMentions }
        : { message: ack.message };
    }
    throw ackError(ack?.error as { code?: unknown; message?: unknown } | undefined);
  }

  close(): void {
    const s = this.socket;
    this.socket = null;
    if (s) {
      s.removeAllListeners();
      s.disconnect();
    }
  }
}
