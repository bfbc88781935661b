// Every catalogue operation bound to one request layer, so callers name the operation and its
// arguments only.
import * as catalogue from './endpoints';
import type { Http } from './http/http_client';

type Catalogue = Omit<typeof catalogue, 'checked'>;

/* eslint-disable @typescript-eslint/no-explicit-any */
export type BoundEndpoints = {
  [
    K in keyof Catalogue as Catalogue[K] extends (http: Http, ...args: any[]) => any ? K : never
  ]: Catalogue[K] extends (http: Http, ...args: infer A) => infer R ? (...args: A) => R : never;
};
/* eslint-enable @typescript-eslint/no-explicit-any */

export function bindEndpoints(http: Http): BoundEndpoints {
  const out: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(catalogue)) {
    if (typeof value !== 'function' || name === 'checked') continue;
    const op = value as (http: Http, ...args: unknown[]) => unknown;
    out[name] = (...args: unknown[]) => op(http, ...args);
  }
  return out as BoundEndpoints;
}
