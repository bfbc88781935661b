// Proof-key pairs for single sign-on and provider connections: a random verifier and the
// SHA-256 challenge derived from it, both URL-safe base64 without padding.

export function base64Url(bytes: Uint8Array): string {
  let bin = '';
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export function newVerifier(): string {
  const bytes = new Uint8Array(32);
  crypto.getRandomValues(bytes);
  return base64Url(bytes);
}

export async function challengeOf(verifier: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier));
  return base64Url(new Uint8Array(digest));
}

export const VERIFIER_RE = /^[A-Za-z0-9_-]{43}$/;

/** `next` is opened only when it is a path on this origin. */
export function safeNext(next: string | null | undefined): string {
  if (typeof next === 'string' && next.startsWith('/') && !next.startsWith('//')) return next;
  return '/';
}
