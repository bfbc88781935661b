// Helpers for the channel tests: start the example server, open raw WebSocket connections.
import { spawn, type ChildProcess } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const buildDir = process.env.WENDRO_BUILD_DIR ?? path.join(repo, 'build');

export interface Running {
  port: number;
  url: string;
  proc: ChildProcess;
  stop(): Promise<void>;
}

// Starts `socketio-echo` on a port the OS picks and waits for its "listening on N" line.
export async function startEcho(): Promise<Running> {
  const bin = path.join(buildDir, 'service', 'socketio-echo');
  const proc = spawn(bin, ['--port', '0', '--path', '/socket.io/'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const port = await new Promise<number>((resolve, reject) => {
    let out = '';
    proc.on('error', reject);
    proc.on('exit', (code) => reject(new Error(`socketio-echo exited with ${code}`)));
    proc.stdout!.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      const m = /listening on (\d+)/.exec(out);
      if (m) resolve(Number(m[1]));
    });
  });
  return {
    port,
    url: `http://127.0.0.1:${port}`,
    proc,
    stop: () =>
      new Promise<void>((resolve) => {
        if (proc.exitCode !== null) return resolve();
        proc.once('exit', () => resolve());
        proc.kill('SIGTERM');
      }),
  };
}

// A deliberately small WebSocket client over a raw TCP socket, so tests can misbehave in ways
// a real client library never would (stay silent, send garbage, never read).
export class RawWs {
  readonly messages: string[] = [];
  closed = false;
  private buf = Buffer.alloc(0);
  private waiters: Array<() => void> = [];

  private constructor(readonly sock: net.Socket) {}

  static async open(port: number, target: string): Promise<RawWs> {
    const sock = net.connect(port, '127.0.0.1');
    await new Promise<void>((resolve, reject) => {
      sock.once('connect', resolve);
      sock.once('error', reject);
    });
    const key = randomBytes(16).toString('base64');
    sock.write(
      `GET ${target} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\n` +
        `Connection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`,
    );
    const ws = new RawWs(sock);
    await new Promise<void>((resolve, reject) => {
      let head = Buffer.alloc(0);
      const onData = (chunk: Buffer) => {
        head = Buffer.concat([head, chunk]);
        const end = head.indexOf('\r\n\r\n');
        if (end < 0) return;
        sock.off('data', onData);
        const status = head.subarray(0, end).toString().split('\r\n')[0];
        if (!status.includes(' 101 ')) return reject(new Error(status));
        ws.feed(head.subarray(end + 4));
        sock.on('data', (c: Buffer) => ws.feed(c));
        resolve();
      };
      sock.on('data', onData);
      sock.once('error', reject);
    });
    sock.on('close', () => {
      ws.closed = true;
      ws.wake();
    });
    sock.on('error', () => {});
    return ws;
  }

  send(data: string | Buffer, opcode = typeof data === 'string' ? 1 : 2): void {
    const payload = typeof data === 'string' ? Buffer.from(data) : data;
    const mask = randomBytes(4);
    let header: Buffer;
    if (payload.length < 126) {
      header = Buffer.from([0x80 | opcode, 0x80 | payload.length]);
    } else if (payload.length < 65536) {
      header = Buffer.from([0x80 | opcode, 0x80 | 126, payload.length >> 8, payload.length & 255]);
    } else {
      header = Buffer.alloc(10);
      header[0] = 0x80 | opcode;
      header[1] = 0x80 | 127;
      header.writeBigUInt64BE(BigInt(payload.length), 2);
    }
    const masked = Buffer.alloc(payload.length);
    for (let i = 0; i < payload.length; i++) masked[i] = payload[i] ^ mask[i % 4];
    if (!this.sock.destroyed) this.sock.write(Buffer.concat([header, mask, masked]));
  }

  sendRaw(bytes: Buffer): void {
    if (!this.sock.destroyed) this.sock.write(bytes);
  }

  // Resolves with the first message matching `pred`, or rejects when the connection closes.
  async next(pred: (m: string) => boolean = () => true, timeoutMs = 3000): Promise<string> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const i = this.messages.findIndex(pred);
      if (i >= 0) return this.messages.splice(i, 1)[0];
      if (this.closed) throw new Error('closed');
      const left = deadline - Date.now();
      if (left <= 0) throw new Error('timeout');
      await new Promise<void>((resolve) => {
        const t = setTimeout(resolve, left);
        this.waiters.push(() => {
          clearTimeout(t);
          resolve();
        });
      });
    }
  }

  // Resolves with the time (ms) it took the server to close the connection.
  async waitClosed(timeoutMs = 5000): Promise<number> {
    const start = Date.now();
    while (!this.closed) {
      if (Date.now() - start > timeoutMs) throw new Error('still open');
      await new Promise((r) => setTimeout(r, 20));
    }
    return Date.now() - start;
  }

  destroy(): void {
    this.sock.destroy();
  }

  private wake() {
    const w = this.waiters;
    this.waiters = [];
    w.forEach((f) => f());
  }

  private feed(chunk: Buffer) {
    this.buf = Buffer.concat([this.buf, chunk]);
    for (;;) {
      if (this.buf.length < 2) return;
      const opcode = this.buf[0] & 0x0f;
      let len = this.buf[1] & 0x7f;
      let off = 2;
      if (len === 126) {
        if (this.buf.length < 4) return;
        len = this.buf.readUInt16BE(2);
        off = 4;
      } else if (len === 127) {
        if (this.buf.length < 10) return;
        len = Number(this.buf.readBigUInt64BE(2));
        off = 10;
      }
      if (this.buf.length < off + len) return;
      const payload = this.buf.subarray(off, off + len);
      this.buf = this.buf.subarray(off + len);
      if (opcode === 1) this.messages.push(payload.toString());
      if (opcode === 8) {
        this.closed = true;
        this.sock.end();
      }
      this.wake();
    }
  }
}

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
