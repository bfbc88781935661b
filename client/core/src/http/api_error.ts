/** One entry of a `bad_request` answer's details. */
export interface BadRequestDetail {
  path?: string;
  message?: string;
  [extra: string]: unknown;
}

/** Every failure of a service call, as views receive it. */
export class ApiError extends Error {
  override readonly name = 'ApiError';

  constructor(
    /** HTTP status, or 0 when no response came. */
    readonly status: number,
    /** Short snake_case code chosen by the service or by the client. */
    readonly code: string,
    message: string,
    readonly details?: unknown,
    /** True when `message` is the service's own words from the error body. */
    readonly serviceMessage = false,
  ) {
    super(message);
  }

  /** A permanent failure is not worth retrying: 4xx except 401, 408 and 429. */
  get permanent(): boolean {
    return (
      this.status >= 400 &&
      this.status <= 499 &&
      this.status !== 401 &&
      this.status !== 408 &&
      this.status !== 429
    );
  }
}

export function isApiError(e: unknown): e is ApiError {
  return e instanceof ApiError;
}

interface ErrorBody {
  code?: unknown;
  message?: unknown;
  details?: unknown;
}

function errorObject(body: unknown): ErrorBody | null {
  if (!body || typeof body !== 'object') return null;
  const error = (body as { error?: unknown }).error;
  return error && typeof error === 'object' ? (error as ErrorBody) : null;
}

/** Builds the error of a failed answer from its status, status text and (maybe JSON) body. */
export function apiErrorFrom(status: number, statusText: string, bodyText: string): ApiError {
  let body: unknown = null;
  try {
    body = bodyText ? JSON.parse(bodyText) : null;
  } catch {
    body = null; // a body that is not JSON counts as empty
  }
  const error = errorObject(body);
  const code =
    typeof error?.code === 'string' && error.code
      ? error.code
      : status === 429
        ? 'rate_limited'
        : status >= 500
          ? 'internal'
          : `http_${status}`;
  const own = typeof error?.message === 'string' && error.message !== '';
  return new ApiError(
    status,
    code,
    own ? (error!.message as string) : statusText,
    error?.details,
    own,
  );
}

export async function apiErrorFromResponse(res: Response): Promise<ApiError> {
  let text = '';
  try {
    text = await res.text();
  } catch {
    text = '';
  }
  return apiErrorFrom(res.status, res.statusText, text);
}

/** The failure of a public request: the body's code (default `internal`), its message, the status. */
export function publicErrorFrom(status: number, statusText: string, bodyText: string): ApiError {
  let body: unknown = null;
  try {
    body = bodyText ? JSON.parse(bodyText) : null;
  } catch {
    body = null;
  }
  const error = errorObject(body);
  const code = typeof error?.code === 'string' && error.code ? error.code : 'internal';
  const own = typeof error?.message === 'string' && error.message !== '';
  return new ApiError(
    status,
    code,
    own ? (error!.message as string) : statusText,
    error?.details,
    own,
  );
}

// ---- Errors raised by the client itself --------------------------------------------------------

export const MAX_UPLOAD_BYTES = 157286400;

export const clientErrors = {
  sessionChanged: () =>
    new ApiError(
      409,
      'session_changed',
      'La sesión cambió. Vuelve a intentarlo en la cuenta actual.',
    ),
  waPrivacyChanged: (forFile = false) =>
    new ApiError(
      409,
      'wa_privacy_changed',
      forFile
        ? 'El archivo de WhatsApp ya no está disponible.'
        : 'Cambió la privacidad de WhatsApp. Vuelve a abrir el chat.',
    ),
  waPrivate: (forFile = false) =>
    new ApiError(
      404,
      'wa_private',
      forFile ? 'Archivo de WhatsApp no disponible.' : 'Chat de WhatsApp no disponible.',
    ),
  tooLarge: (fileName: string, sizeBytes: number) =>
    new ApiError(
      413,
      'too_large',
      `«${fileName}» pesa ${Math.round(sizeBytes / 1048576)} MB; el máximo es 150 MB`,
    ),
  network: () => new ApiError(0, 'network', 'No hay conexión'),
  canceled: () => new ApiError(0, 'canceled', 'Cancelado'),
};
