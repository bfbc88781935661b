// Session and account.
import { withQuery } from '../http/http_client';
import {
  ConfirmSignupRequest,
  LoginRequest,
  SetAvailabilityRequest,
  SetDndRequest,
  SetSleepRequest,
  SetSoundsRequest,
  SignupRequest,
  SsoExchangeRequest,
  UpdateProfileRequest,
  type Availability,
  type AuthGrant,
  type Bootstrap,
  type Session,
  type SignupConfirmPreview,
  type SleepSchedule,
  type SsoProvider,
} from '../records/identity';
import { PersonalPreferencesPatch, PersonalPreferencesRequest } from '../records/work_requests';
import { checked, del, get, patch, put, rawJson, seg, type Http, type Loose } from './support';

/** Fails with `email_confirm_sent` (details `email`, `orgName`) when confirmation is required. */
export const signup = async (http: Http, body: SignupRequest) =>
  rawJson<AuthGrant>(http, 'POST', '/auth/signup', checked(SignupRequest, body));

export const previewSignupConfirmation = async (http: Http, token: string) =>
  rawJson<SignupConfirmPreview>(
    http,
    'GET',
    `/auth/signup/confirm/${seg(token)}`,
    undefined,
    false,
  );

export const confirmSignup = async (http: Http, body: ConfirmSignupRequest) =>
  rawJson<AuthGrant>(http, 'POST', '/auth/signup/confirm', checked(ConfirmSignupRequest, body));

export const login = async (http: Http, body: LoginRequest) =>
  rawJson<AuthGrant>(http, 'POST', '/auth/login', checked(LoginRequest, body));

/** The web client sends no token and relies on the cookie. */
export const refresh = async (http: Http, refreshToken?: string) =>
  rawJson<AuthGrant>(http, 'POST', '/auth/refresh', refreshToken ? { refreshToken } : {}, false);

/** This client's log-out request is always an empty object. */
export const logout = async (http: Http) => rawJson<unknown>(http, 'POST', '/auth/logout', {});

export interface SsoStartOptions {
  platform: string;
  codeChallenge: string;
  org?: string;
  orgName?: string;
  next?: string;
  redirectScheme?: string;
}

/** The address opened in a browser (not fetched) to begin single sign-on. */
export function ssoStartUrl(http: Http, provider: SsoProvider, o: SsoStartOptions): string {
  return http.url(
    withQuery(`/auth/${seg(provider)}/start`, {
      platform: o.platform,
      code_challenge: o.codeChallenge,
      code_challenge_method: 'S256',
      org: o.org,
      org_name: o.orgName,
      next: o.next,
      redirect_scheme: o.redirectScheme,
    }),
  );
}

export const ssoComplete = async (http: Http, body: SsoExchangeRequest) =>
  rawJson<AuthGrant>(http, 'POST', '/auth/sso/exchange', checked(SsoExchangeRequest, body));

export const loadBootstrap = async (http: Http) => get<Bootstrap>(http, '/bootstrap');

export const sessions = async (http: Http) => get<{ sessions: Session[] }>(http, '/sessions');
export const revokeSession = async (http: Http, sessionId: string) =>
  del<Loose>(http, `/sessions/${seg(sessionId)}`);

export const updateProfile = async (http: Http, body: UpdateProfileRequest) =>
  patch<Loose>(http, '/me', checked(UpdateProfileRequest, body));
export const setLinkDigest = async (http: Http, linkDigest: boolean) =>
  updateProfile(http, { linkDigest });
export const removeMyAvatar = async (http: Http) => del<Loose>(http, '/me/avatar');

export const setAvailability = async (http: Http, body: SetAvailabilityRequest) =>
  put<{ availability: Availability }>(
    http,
    '/me/availability',
    checked(SetAvailabilityRequest, body),
  );
export const setDnd = async (http: Http, until: string | null) =>
  put<{ dndUntil: string | null }>(http, '/me/dnd', checked(SetDndRequest, { until }));
export const setSleep = async (http: Http, body: SetSleepRequest) =>
  put<{ sleep: SleepSchedule }>(http, '/me/sleep', checked(SetSleepRequest, body));
export const setSounds = async (http: Http, body: SetSoundsRequest) =>
  put<Loose>(http, '/me/sounds', checked(SetSoundsRequest, body));

export const loadPersonalPreferences = async (http: Http) =>
  get<Loose>(http, '/me/personal-preferences');
export const replacePersonalPreferences = async (http: Http, body: PersonalPreferencesRequest) =>
  put<Loose>(http, '/me/personal-preferences', checked(PersonalPreferencesRequest, body));
export const patchPersonalPreferences = async (http: Http, body: PersonalPreferencesPatch) =>
  patch<Loose>(http, '/me/personal-preferences', checked(PersonalPreferencesPatch, body));

export const myStorage = async (http: Http) => get<Loose>(http, '/me/storage');
/** Shared for a minute: the block list changes rarely. */
export const loadBlocks = async (http: Http) =>
  http.sharedGet<{ userIds: string[] }>('/blocks', 60000);

export const appVersion = async (http: Http, platform: 'mac' | 'windows', lang: 'es' | 'en') =>
  get<Loose>(http, '/app-version', { platform, lang });
