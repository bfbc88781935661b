// The session: access token in memory, refresh token in the secret store, and the generation
// number that fences every asynchronous operation against a change of user.
import { ApiError, apiErrorFromResponse, clientErrors } from '../http/api_error';
import type { AuthGrant } from '../state/records';
import type { SecretStore } from './secret_store';

export const REFRESH_LOCK = 'norvale-refresh';
/** Refresh before use when the token expires within this window. */
export const REFRESH_AHEAD_MS = 30_000;

export type RawFetch = (
  path: string,
  init: { method: string; json?: unknown },
  withToken: boolean,
) => Promise<Response>;

export interface LockManagerLike {
  request<T>(name: string, options: { mode: 'exclusive' }, cb: () => Promise<T>): Promise<T>;
}

export interface SessionDeps {
  raw: RawFetch;
  secrets: SecretStore | null;
  locks?: LockManagerLike | null;
  now?: () => number;
}

/** A failure of `fetch` itself (no answer at all). */
export function isNetworkFailure(e: unknown): boolean {
  if (e instanceof ApiError) return e.status === 0 && e.code === 'network';
  return e instanceof TypeError;
}

function defaultLocks(): LockManagerLike | null {
  const nav = (globalThis as { navigator?: { locks?: unknown } }).navigator;
  const locks = nav?.locks as LockManagerLike | undefined;
  return locks && typeof locks.request === 'function' ? locks : null;
}

/** The part of the request layer that holds the token and the generation. */
export interface TokenHolder {
  readonly generation: number;
  readonly accessToken: string | null;
  readonly accessExpiresAt: number | null;
  setToken(accessToken: string | null, accessExpiresAt?: string | number | null): void;
  beginSession(userId: string): void;
  endSession(): void;
}

export class Session {
  refreshNetworkError = false;
  needsLogin = false;
  /** The signed-in user, once the working set named it. */
  userId: string | null = null;
  private refreshing: Promise<boolean> | null = null;
  private readonly now: () => number;
  private readonly locks: LockManagerLike | null;

  constructor(
    private readonly holder: TokenHolder,
    private readonly deps: SessionDeps,
  ) {
    this.now = deps.now ?? Date.now;
    this.locks = deps.locks === undefined ? defaultLocks() : deps.locks;
  }

  get secrets(): SecretStore | null {
    return this.deps.secrets;
  }

  get generation(): number {
    return this.holder.generation;
  }

  get accessToken(): string | null {
    return this.holder.accessToken;
  }

  /** Generation and user id joined by a colon; views drop answers of an earlier session. */
  identity(): string {
    return `${this.generation}:${this.userId ?? ''}`;
  }

  /** Starts a new generation for a sign-in attempt; work noted under the old one stops. */
  newGeneration(): number {
    const token = this.holder.accessToken;
    const expiry = this.holder.accessExpiresAt;
    this.holder.beginSession(this.userId ?? '');
    // Starting a generation must not drop a token that is still in use until the grant lands.
    if (token) this.holder.setToken(token, expiry);
    this.refreshing = null;
    return this.generation;
  }

  /** Ends the session locally: a new generation, no token, no shared refresh. */
  end(): void {
    this.holder.endSession();
    this.refreshing = null;
    this.userId = null;
  }

  hasToken(): boolean {
    return this.holder.accessToken !== null;
  }

  expiresWithin(ms: number): boolean {
    const exp = this.holder.accessExpiresAt;
    return this.holder.accessToken === null || exp === null || exp - this.now() < ms;
  }

  forgetToken(): void {
    this.holder.setToken(null);
  }

  /** Keeps the access token; a rotated refresh token is stored before anything else happens. */
  async applyGrant(grant: AuthGrant): Promise<void> {
    if (grant.refreshToken && this.deps.secrets) await this.deps.secrets.set(grant.refreshToken);
    this.holder.setToken(grant.accessToken, grant.accessExpiresAt);
  }

  /** Single-flight per page, and per origin under a named lock where the platform has them. */
  refresh(): Promise<boolean> {
    if (this.refreshing) return this.refreshing;
    const g = this.generation;
    const run = () => this.refreshOnce(g);
    const p = (this.locks ? this.locks.request(REFRESH_LOCK, { mode: 'exclusive' }, run) : run())
      .catch(() => false)
      .finally(() => {
        if (this.refreshing === p) this.refreshing = null;
      });
    this.refreshing = p;
    return p;
  }

  private async refreshOnce(g: number): Promise<boolean> {
    let body: { refreshToken?: string } = {};
    if (this.deps.secrets) {
      const token = await this.deps.secrets.get();
      if (!token) return false;
      body = { refreshToken: token };
    }
    let res: Response;
    try {
      res = await this.deps.raw('/auth/refresh', { method: 'POST', json: body }, false);
    } catch {
      if (this.generation !== g) return false;
      this.refreshNetworkError = true;
      return this.holder.accessToken !== null;
    }
    if (this.generation !== g) return false;
    this.refreshNetworkError = false;
    if (!res.ok) {
      this.forgetToken();
      return false;
    }
    const grant = (await res.json()) as AuthGrant;
    if (this.generation !== g) return false;
    await this.applyGrant(grant);
    return this.generation === g;
  }

  /**
   * Every sign-in: a new generation first (so a slower earlier attempt cannot install its
   * tokens), the request, then the grant, checking the generation around each step.
   */
  async signIn(path: string, json: unknown, g: number = this.newGeneration()): Promise<number> {
    let res: Response;
    try {
      res = await this.deps.raw(path, { method: 'POST', json }, false);
    } catch {
      throw new ApiError(0, 'network', 'Sin conexión con el servidor');
    }
    if (!res.ok) throw await apiErrorFromResponse(res);
    const grant = (await res.json()) as AuthGrant;
    if (this.generation !== g) throw clientErrors.sessionChanged();
    await this.applyGrant(grant);
    if (this.generation !== g) throw clientErrors.sessionChanged();
    return g;
  }
}
