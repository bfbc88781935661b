// Fan-out benchmark: N clients in one room, one sender. Runs our relay and the reference
// relay (npm socket.io) side by side in one run and prints deliveries per second, latency
// p50/p99 and memory per idle connection, plus the ratios.
//
//   node service/bench/fanout_bench.mjs [--sizes 100,1000,5000] [--build DIR]
//
// The load driver speaks the wire protocol over raw sockets so that it stays cheaper than
// either server under test.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const arg = (name, def) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : def;
};
const sizes = arg('--sizes', '100,1000,5000').split(',').map(Number);
const build = arg('--build', process.env.WENDRO_BUILD_DIR ?? path.join(repo, 'build'));

const servers = [
  { name: 'wendro-net', cmd: path.join(build, 'service', 'fanout-relay'), args: [] },
  {
    name: 'socket.io (npm)',
    cmd: process.execPath,
    args: [path.join(here, 'reference_relay.mjs')],
  },
];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function start(server) {
  const proc = spawn(server.cmd, [...server.args, '--port', '0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    proc.on('exit', (c) => reject(new Error(`${server.name} exited ${c}`)));
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (\d+)/.exec(out);
      if (m) resolve({ proc, port: Number(m[1]) });
    });
  });
}

function rssKb(pid) {
  const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(m[1]);
}

// One protocol client: handshake, namespace connect, answers pings, counts "msg" events.
function client(port, onMsg) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1');
    sock.setNoDelay(true);
    let buf = Buffer.alloc(0);
    let upgraded = false;
    const c = { sock, ready: false };
    const sendText = (s) => {
      const p = Buffer.from(s);
      const mask = randomBytes(4);
      const head =
        p.length < 126
          ? Buffer.from([0x81, 0x80 | p.length])
          : Buffer.from([0x81, 0x80 | 126, p.length >> 8, p.length & 255]);
      for (let i = 0; i < p.length; i++) p[i] ^= mask[i % 4];
      sock.write(Buffer.concat([head, mask, p]));
    };
    c.send = sendText;
    sock.on('error', reject);
    sock.on('connect', () => {
      sock.write(
        `GET /socket.io/?EIO=4&transport=websocket HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n` +
          `Connection: Upgrade\r\nSec-WebSocket-Key: ${randomBytes(16).toString('base64')}\r\n` +
          `Sec-WebSocket-Version: 13\r\n\r\n`,
      );
    });
    sock.on('data', (chunk) => {
      buf = buf.length ? Buffer.concat([buf, chunk]) : chunk;
      if (!upgraded) {
        const end = buf.indexOf('\r\n\r\n');
        if (end < 0) return;
        upgraded = true;
        buf = buf.subarray(end + 4);
      }
      for (;;) {
        if (buf.length < 2) return;
        let len = buf[1] & 0x7f;
        let off = 2;
        if (len === 126) {
          if (buf.length < 4) return;
          len = buf.readUInt16BE(2);
          off = 4;
        } else if (len === 127) {
          if (buf.length < 10) return;
          len = Number(buf.readBigUInt64BE(2));
          off = 10;
        }
        if (buf.length < off + len) return;
        const p = buf.subarray(off, off + len);
        buf = buf.subarray(off + len);
        const t = p[0];
        if (t === 0x34 && p[1] === 0x32) onMsg(p);
        else if (t === 0x32 && p.length === 1) sendText('3');
        else if (t === 0x30) sendText('40');
        else if (t === 0x34 && p[1] === 0x30 && !c.ready) {
          c.ready = true;
          resolve(c);
        }
      }
    });
  });
}

async function connectAll(port, n, onMsg) {
  const clients = [];
  for (let i = 0; i < n; i += 200) {
    const batch = [];
    for (let k = i; k < Math.min(n, i + 200); k++) batch.push(client(port, onMsg));
    clients.push(...(await Promise.all(batch)));
  }
  return clients;
}

const pct = (sorted, p) =>
  sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];

async function run(server, n) {
  const { proc, port } = await start(server);
  await sleep(300);
  const rssBefore = rssKb(proc.pid);
  let received = 0;
  let latencies = [];
  let sample = false;
  const onMsg = (p) => {
    received++;
    if (sample) {
      const s = p.toString();
      const m = /"t":([\d.]+)/.exec(s);
      if (m) latencies.push(performance.now() - Number(m[1]));
    }
  };
  const clients = await connectAll(port, n, onMsg);
  await sleep(1000);
  const rssIdle = rssKb(proc.pid);
  const sender = clients[0];

  // Latency: paced sends, every delivery timed.
  sample = true;
  received = 0;
  const paced = 30;
  for (let i = 0; i < paced; i++) {
    sender.send(`42["send",{"t":${performance.now()}}]`);
    await sleep(n >= 5000 ? 60 : 25);
  }
  const deadline = Date.now() + 10000;
  while (received < paced * n && Date.now() < deadline) await sleep(10);
  sample = false;
  latencies.sort((a, b) => a - b);

  // Throughput: a burst, time until every copy has arrived.
  const burst = Math.max(20, Math.round(200000 / n));
  received = 0;
  const t0 = performance.now();
  for (let i = 0; i < burst; i++) sender.send(`42["send",{"i":${i},"body":"hola mundo"}]`);
  const end = Date.now() + 60000;
  while (received < burst * n && Date.now() < end) await sleep(2);
  const seconds = (performance.now() - t0) / 1000;
  const result = {
    server: server.name,
    n,
    deliveriesPerSec: Math.round(received / seconds),
    complete: received === burst * n,
    p50: pct(latencies, 50),
    p99: pct(latencies, 99),
    kbPerConn: (rssIdle - rssBefore) / n,
  };
  clients.forEach((c) => c.sock.destroy());
  proc.kill('SIGTERM');
  await sleep(300);
  return result;
}

const rows = [];
for (const n of sizes) {
  const pair = [];
  for (const s of servers) pair.push(await run(s, n));
  rows.push(...pair);
  const [a, b] = pair;
  console.log(
    `N=${n}: ` +
      pair
        .map(
          (r) =>
            `${r.server}: ${r.deliveriesPerSec} deliveries/s${r.complete ? '' : ' (incomplete)'}, ` +
            `p50 ${r.p50?.toFixed(2)} ms, p99 ${r.p99?.toFixed(2)} ms, ` +
            `${r.kbPerConn.toFixed(1)} KB/idle conn`,
        )
        .join(' | ') +
      ` | ratio deliveries ${(a.deliveriesPerSec / b.deliveriesPerSec).toFixed(2)}x`,
  );
}
console.log(JSON.stringify(rows));
