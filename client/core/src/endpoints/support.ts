import { ApiError, apiErrorFromResponse } from '../http/api_error';
import { parseBody, type Http, type Query } from '../http/http_client';
import type { z } from '../records/zod';

export { seg } from '../http/http_client';
export type { Http, Query } from '../http/http_client';

/** An answer whose shape the service owns beyond the fields named here. */
export type Loose = Record<string, unknown>;

/**
 * A body built to the shared rules: trimmed, defaulted, and refused locally with the same
 * `bad_request` the service would answer, naming the failing paths.
 */
export function checked<S extends z.ZodType>(schema: S, input: z.input<S>): z.output<S> {
  const result = schema.safeParse(input);
  if (result.success) return result.data;
  throw new ApiError(
    400,
    'bad_request',
    'Revisa los datos',
    result.error.issues.map((issue) => ({
      path: issue.path.map(String).join('.') || 'body',
      message: issue.message,
    })),
  );
}

export const get = <T>(http: Http, path: string, query?: Query) =>
  http.request<T>(path, query ? { query } : {});
export const post = <T>(http: Http, path: string, json: unknown = {}, query?: Query) =>
  http.request<T>(path, { method: 'POST', json, ...(query ? { query } : {}) });
export const put = <T>(http: Http, path: string, json: unknown = {}) =>
  http.request<T>(path, { method: 'PUT', json });
export const patch = <T>(http: Http, path: string, json: unknown = {}) =>
  http.request<T>(path, { method: 'PATCH', json });
export const del = <T>(http: Http, path: string, query?: Query) =>
  http.request<T>(path, { method: 'DELETE', ...(query ? { query } : {}) });

/** One unguarded exchange (sign-in calls and the public invitation previews). */
export async function rawJson<T>(
  http: Http,
  method: string,
  path: string,
  json?: unknown,
  withToken = true,
): Promise<T> {
  const res = await http.raw(path, json === undefined ? { method } : { method, json }, withToken);
  if (!res.ok) throw await apiErrorFromResponse(res);
  return parseBody<T>(res.status, await res.text());
}
