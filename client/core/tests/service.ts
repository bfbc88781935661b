// Runs the real service binary on loopback for integration tests and benchmarks: a fresh data
// folder, a free port, start, stop, and start again on the same data.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

// The service makes its own certificate on first start; tests talk to it on loopback only.
process.env.NODE_TLS_REJECT_UNAUTHORIZED = '0';

export function serviceBinary(): string {
  const dir =
    process.env.WENDRO_BUILD_DIR ??
    resolve(dirname(fileURLToPath(import.meta.url)), '../../../build');
  return join(dir, 'service', 'wendro-service');
}

export function hasServiceBinary(): boolean {
  return existsSync(serviceBinary());
}

async function freePort(): Promise<number> {
  return new Promise((ok, fail) => {
    const srv = createServer();
    srv.once('error', fail);
    srv.listen(0, '127.0.0.1', () => {
      const addr = srv.address();
      const port = typeof addr === 'object' && addr ? addr.port : 0;
      srv.close(() => ok(port));
    });
  });
}

export class ServiceProcess {
  readonly dataDir: string;
  port = 0;
  private child: ChildProcess | null = null;
  private log = '';

  constructor() {
    this.dataDir = mkdtempSync(join(tmpdir(), 'wendro-svc-'));
  }

  get baseUrl(): string {
    return `https://127.0.0.1:${this.port}`;
  }

  async start(): Promise<void> {
    if (!this.port) this.port = await freePort();
    const child = spawn(
      serviceBinary(),
      ['serve', '--listen', `127.0.0.1:${this.port}`, '--data', this.dataDir],
      { stdio: ['ignore', 'pipe', 'pipe'] },
    );
    this.child = child;
    child.stdout?.on('data', (d: Buffer) => (this.log += d.toString()));
    child.stderr?.on('data', (d: Buffer) => (this.log += d.toString()));
    const deadline = Date.now() + 20_000;
    for (;;) {
      if (child.exitCode !== null) throw new Error(`service exited: ${this.log}`);
      try {
        await fetch(`${this.baseUrl}/api/v1/bootstrap`);
        return;
      } catch {
        if (Date.now() > deadline) throw new Error(`service did not start: ${this.log}`);
        await new Promise((r) => setTimeout(r, 100));
      }
    }
  }

  async stop(): Promise<void> {
    const child = this.child;
    this.child = null;
    if (!child || child.exitCode !== null) return;
    await new Promise<void>((ok) => {
      child.once('exit', () => ok());
      child.kill('SIGTERM');
      setTimeout(() => child.kill('SIGKILL'), 5000).unref();
    });
  }

  /** For exit handlers: stop at once and remove the data. */
  killNow(): void {
    const child = this.child;
    this.child = null;
    if (child && child.exitCode === null) child.kill('SIGKILL');
    rmSync(this.dataDir, { recursive: true, force: true });
  }

  async dispose(): Promise<void> {
    await this.stop();
    rmSync(this.dataDir, { recursive: true, force: true });
  }

  /** The self-signed certificate the service made for itself, for clients to trust. */
  certificate(): string {
    return readFileSync(join(this.dataDir, 'tls', 'cert.pem'), 'utf8');
  }

  output(): string {
    return this.log;
  }
}

export interface Capabilities {
  accounts: boolean;
  conversations: boolean;
  events: boolean;
  socket: boolean;
}

/** Asks a running service which areas answer (a missing route is a 404 without our error code). */
export async function probe(base: string): Promise<Capabilities> {
  const status = async (method: string, path: string, body?: unknown) => {
    try {
      const res = await fetch(`${base}/api/v1${path}`, {
        method,
        headers: { 'content-type': 'application/json', 'x-norvale-client': 'macos' },
        ...(body !== undefined ? { body: JSON.stringify(body) } : {}),
      });
      return res.status;
    } catch {
      return 0;
    }
  };
  const socket = async () => {
    try {
      const res = await fetch(`${base}/api/socket.io/?EIO=4&transport=polling`);
      return res.status === 200;
    } catch {
      return false;
    }
  };
  // Each answers 400 (bad body) or 401 (no token) when the route exists.
  const exists = (s: number) => s === 400 || s === 401 || s === 422;
  return {
    accounts: exists(await status('POST', '/auth/signup', {})),
    conversations: exists(await status('POST', '/directs', {})),
    events: exists(
      await status('GET', '/conversations/00000000-0000-4000-8000-000000000000/events?after=0'),
    ),
    socket: await socket(),
  };
}
