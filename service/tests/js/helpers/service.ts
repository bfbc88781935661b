// Shared helpers for tests that drive the real `wendro-service` binary over HTTPS: start it on
// a free port with a fresh data folder, call the API trusting its own test certificate, and
// sign people up.
import { spawn, type ChildProcess } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../..');
export const buildDir = process.env.WENDRO_BUILD_DIR ?? path.join(repo, 'build');
export const serviceBin = path.join(buildDir, 'service', 'wendro-service');

export interface RunningService {
  url: string; // https://127.0.0.1:PORT
  port: number;
  dataDir: string;
  ca: Buffer; // the service's self-signed certificate, trusted by these helpers only
  proc: ChildProcess;
  stop(): Promise<void>;
}

export interface StartOptions {
  env?: Record<string, string>;
  dataDir?: string; // reuse a folder (restart tests)
  webRoot?: string;
}

// Starts `wendro-service serve` on a port the OS picks and waits for its listening line.
export async function startService(opts: StartOptions = {}): Promise<RunningService> {
  const dataDir = opts.dataDir ?? fs.mkdtempSync(path.join(os.tmpdir(), 'wendro-svc-'));
  const args = ['serve', '--listen', '127.0.0.1:0', '--data', dataDir];
  if (opts.webRoot) args.push('--web-root', opts.webRoot);
  const proc = spawn(serviceBin, args, {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, ...opts.env },
  });
  let stderr = '';
  proc.stderr!.on('data', (c: Buffer) => (stderr += c.toString()));
  const port = await new Promise<number>((resolve, reject) => {
    let out = '';
    proc.on('error', reject);
    proc.on('exit', (code) => reject(new Error(`wendro-service exited with ${code}: ${stderr}`)));
    proc.stdout!.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      const m = /listening on https:\/\/[^\s]+:(\d+)/.exec(out);
      if (m) resolve(Number(m[1]));
    });
  });
  const ca = fs.readFileSync(path.join(dataDir, 'tls', 'cert.pem'));
  return {
    url: `https://127.0.0.1:${port}`,
    port,
    dataDir,
    ca,
    proc,
    stop: () =>
      new Promise<void>((resolve) => {
        if (proc.exitCode !== null || proc.signalCode !== null) return resolve();
        proc.once('exit', () => resolve());
        proc.kill('SIGTERM');
      }),
  };
}

export interface ApiAnswer {
  status: number;
  headers: Record<string, string | string[] | undefined>;
  text: string;
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  json: any;
}

export interface CallOptions {
  body?: unknown; // serialised as JSON
  rawBody?: string | Buffer; // sent as is
  token?: string;
  headers?: Record<string, string>;
}

// One HTTPS request to `/api/v1` + path (or an absolute path starting with "/api" or "/").
export function api(
  svc: RunningService,
  method: string,
  apiPath: string,
  opts: CallOptions = {},
): Promise<ApiAnswer> {
  const target = apiPath.startsWith('/api/') ? apiPath : `/api/v1${apiPath}`;
  const headers: Record<string, string> = {
    'x-norvale-client': 'web',
    'x-norvale-contract': '2026-09-29.2',
    ...opts.headers,
  };
  let payload: Buffer | undefined;
  if (opts.rawBody !== undefined) payload = Buffer.from(opts.rawBody);
  else if (opts.body !== undefined) {
    payload = Buffer.from(JSON.stringify(opts.body));
    headers['content-type'] ??= 'application/json';
  }
  if (payload) headers['content-length'] = String(payload.length);
  if (opts.token) headers.authorization = `Bearer ${opts.token}`;
  return new Promise((resolve, reject) => {
    const req = https.request(
      { host: '127.0.0.1', port: svc.port, method, path: target, headers, ca: svc.ca },
      (res) => {
        const chunks: Buffer[] = [];
        res.on('data', (c: Buffer) => chunks.push(c));
        res.on('end', () => {
          const text = Buffer.concat(chunks).toString('utf8');
          let json: unknown = undefined;
          try {
            json = text ? JSON.parse(text) : undefined;
          } catch {
            json = undefined;
          }
          resolve({ status: res.statusCode ?? 0, headers: res.headers, text, json });
        });
      },
    );
    req.on('error', reject);
    if (payload) req.write(payload);
    req.end();
  });
}

export function device(platform = 'macos') {
  return { deviceId: `test-${randomUUID()}`, name: 'Test device', platform };
}

export interface SignedUp {
  userId: string;
  email: string;
  password: string;
  accessToken: string;
  refreshToken: string;
}

export const testPassword = 'correct horse battery';

// Signs a new person up (desktop platform, so the refresh token comes back in JSON) and reads
// their id from /bootstrap.
export async function signUp(
  svc: RunningService,
  fields: { name?: string; email?: string; orgName?: string; orgInviteToken?: string } = {},
): Promise<SignedUp> {
  const email = fields.email ?? `p-${randomUUID().slice(0, 8)}@example.com`;
  const body: Record<string, unknown> = {
    name: fields.name ?? 'Test Person',
    email,
    password: testPassword,
    device: device(),
  };
  if (fields.orgName) body.orgName = fields.orgName;
  if (fields.orgInviteToken) body.orgInviteToken = fields.orgInviteToken;
  const r = await api(svc, 'POST', '/auth/signup', { body });
  if (r.status !== 200) throw new Error(`sign-up failed: ${r.status} ${r.text}`);
  const boot = await api(svc, 'GET', '/bootstrap', { token: r.json.accessToken });
  return {
    userId: boot.json.me.id,
    email,
    password: testPassword,
    accessToken: r.json.accessToken,
    refreshToken: r.json.refreshToken,
  };
}

// Every mail the service wrote to its spool, oldest first.
export function spooledMails(svc: RunningService): string[] {
  const dir = path.join(svc.dataDir, 'mail-spool');
  if (!fs.existsSync(dir)) return [];
  return fs
    .readdirSync(dir)
    .filter((f) => f.endsWith('.eml'))
    .sort()
    .map((f) => fs.readFileSync(path.join(dir, f), 'utf8'));
}
