// Fan-out benchmark: N clients in one room, one sender. Runs our relay and the reference
// relay (npm socket.io) side by side in one run and prints deliveries per second, latency
// p50/p99 and memory per idle connection, plus the ratios.
//
//   node service/bench/fanout_bench.mjs [--sizes 100,1000,5000] [--build DIR] [--drivers 2]
//
// The load driver speaks the wire protocol over raw sockets so that it stays cheaper than
// either server under test, and spreads the receivers over several driver processes (the
// sender stays in this one) so that one driver's event loop does not set the pace. Both
// servers are driven the same way.
import { fork, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import { loadavg, tmpdir } from 'node:os';
import tls from 'node:tls';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const arg = (name, def) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : def;
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// One clock for every driver process: wall-clock origin plus the monotonic offset.
const now = () => performance.timeOrigin + performance.now();

// One protocol client: WebSocket handshake, namespace connect, answers pings, hands every
// "msg" event to onMsg.
// `opts`: tls (connect over TLS, any certificate), path (of the endpoint), auth (the namespace
// connect payload).
function client(port, onMsg, opts = {}) {
  return new Promise((resolve, reject) => {
    const sock = opts.tls
      ? tls.connect({ port, host: '127.0.0.1', rejectUnauthorized: false })
      : net.connect(port, '127.0.0.1');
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
    sock.on(opts.tls ? 'secureConnect' : 'connect', () => {
      sock.write(
        `GET ${opts.path ?? '/socket.io/'}?EIO=4&transport=websocket HTTP/1.1\r\nHost: x\r\n` +
          `Upgrade: websocket\r\n` +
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
        else if (t === 0x30) sendText(`40${opts.auth ? JSON.stringify(opts.auth) : ''}`);
        else if (t === 0x34 && p[1] === 0x30 && !c.ready) {
          c.ready = true;
          resolve(c);
        }
      }
    });
  });
}

async function connectAll(port, n, onMsg, opts = {}) {
  const clients = [];
  for (let i = 0; i < n; i += 200) {
    const batch = [];
    for (let k = i; k < Math.min(n, i + 200); k++) batch.push(client(port, onMsg, opts));
    clients.push(...(await Promise.all(batch)));
  }
  return clients;
}

// Counts deliveries for one driver process; reports when the expected number has arrived.
function counter(report) {
  const st = { received: 0, expect: Infinity, sample: false, samples: [], lastAt: 0, sent: true };
  st.arm = (expect, sample) => {
    Object.assign(st, { received: 0, expect, sample, samples: [], lastAt: 0, sent: false });
    if (expect === 0) st.flush();
  };
  st.flush = () => {
    if (st.sent) return;
    st.sent = true;
    report({ received: st.received, lastAt: st.lastAt, samples: st.samples });
  };
  st.onMsg = (p) => {
    st.received++;
    st.lastAt = now();
    if (st.sample) {
      const m = /"t":([\d.]+)/.exec(p.toString());
      if (m) st.samples.push(st.lastAt - Number(m[1]));
    }
    if (st.received === st.expect) st.flush();
  };
  return st;
}

// ---- driver process: holds a share of the receivers --------------------------------------
if (process.argv.includes('--driver')) {
  let clients = [];
  const st = counter((r) => process.send({ ev: 'done', ...r }));
  process.on('message', async (m) => {
    if (m.cmd === 'connect') {
      clients = await connectAll(m.port, m.count, st.onMsg);
      process.send({ ev: 'connected' });
    } else if (m.cmd === 'arm') {
      st.arm(m.expectPerClient * clients.length, m.sample);
      process.send({ ev: 'armed' });
    } else if (m.cmd === 'flush') {
      st.flush();
    } else if (m.cmd === 'close') {
      clients.forEach((c) => c.sock.destroy());
      process.exit(0);
    }
  });
} else {
  await main();
}

async function main() {
  const sizes = arg('--sizes', '100,1000,5000').split(',').map(Number);
  const build = arg('--build', process.env.WENDRO_BUILD_DIR ?? path.join(repo, 'build'));
  const driverCount = Number(arg('--drivers', '2'));
  const servers = [
    { name: 'wendro-net', cmd: path.resolve(build, 'service', 'fanout-relay'), args: [] },
    {
      name: 'socket.io (npm)',
      cmd: process.execPath,
      args: [path.join(here, 'reference_relay.mjs')],
    },
  ];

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

  // CPU time (user + system) the process has used so far, in milliseconds.
  const cpuMs = (pid) => {
    const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100; // clock ticks of 10 ms
  };
  const rssKb = (pid) =>
    Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  const pct = (sorted, p) =>
    sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];

  // A driver child with a tiny request/answer helper over its IPC channel.
  function driver() {
    const child = fork(fileURLToPath(import.meta.url), ['--driver'], { stdio: 'inherit' });
    const waiting = new Map();
    child.on('message', (m) => {
      const w = waiting.get(m.ev);
      if (w) {
        waiting.delete(m.ev);
        w(m);
      }
    });
    const next = (ev) => new Promise((r) => waiting.set(ev, r));
    return { child, next, send: (m) => child.send(m) };
  }

  async function run(server, n) {
    const { proc, port } = await start(server);
    await sleep(300);
    const rssBefore = rssKb(proc.pid);
    const drivers = Array.from({ length: driverCount }, driver);
    const receivers = n - 1; // the sender is the n-th member and hears its own sends too
    const connected = drivers.map((d, i) => {
      const share = Math.floor(receivers / driverCount) + (i < receivers % driverCount ? 1 : 0);
      const p = d.next('connected');
      d.send({ cmd: 'connect', port, count: share });
      return p;
    });
    await Promise.all(connected);
    const own = counter((r) => own.done?.(r));
    const [sender] = await connectAll(port, 1, own.onMsg);
    await sleep(1000);
    const rssIdle = rssKb(proc.pid);

    // One phase: arm every counter, send, wait for every copy (or the deadline).
    async function phase(expectPerClient, sample, sendAll, deadlineMs) {
      await Promise.all(
        drivers.map((d) => {
          const p = d.next('armed');
          d.send({ cmd: 'arm', expectPerClient, sample });
          return p;
        }),
      );
      const reports = drivers.map((d) => d.next('done'));
      reports.push(new Promise((r) => (own.done = r)));
      own.arm(expectPerClient, sample);
      const t0 = now();
      await sendAll();
      const timer = setTimeout(() => {
        drivers.forEach((d) => d.send({ cmd: 'flush' }));
        own.flush();
      }, deadlineMs);
      const all = await Promise.all(reports);
      clearTimeout(timer);
      return { t0, all };
    }

    // Latency: paced sends, every delivery timed. The pace leaves the drivers time to read
    // every copy (one send per N/10 ms), so the figure is the relay's and not a driver backlog.
    const paced = 30;
    const pace = Math.max(25, n / 10);
    const lat = await phase(
      paced,
      true,
      async () => {
        for (let i = 0; i < paced; i++) {
          sender.send(`42["send",{"t":${now()}}]`);
          await sleep(pace);
        }
      },
      10000,
    );
    const latencies = lat.all.flatMap((r) => r.samples).sort((a, b) => a - b);

    // Throughput: a burst, time until every copy has arrived.
    const burst = Math.max(20, Math.round(200000 / n));
    const cpuBefore = cpuMs(proc.pid);
    const thr = await phase(
      burst,
      false,
      async () => {
        for (let i = 0; i < burst; i++) sender.send(`42["send",{"i":${i},"body":"hola mundo"}]`);
      },
      60000,
    );
    const cpuUsed = cpuMs(proc.pid) - cpuBefore;
    const received = thr.all.reduce((a, r) => a + r.received, 0);
    const end = Math.max(...thr.all.map((r) => r.lastAt));
    const result = {
      server: server.name,
      n,
      deliveriesPerSec: Math.round(received / ((end - thr.t0) / 1000)),
      complete: received === burst * n,
      p50: pct(latencies, 50),
      p99: pct(latencies, 99),
      kbPerConn: (rssIdle - rssBefore) / n,
      // Server CPU per delivery in the burst: what the relay itself spends, whatever the load.
      cpuUsPerDelivery: (cpuUsed * 1000) / received,
      load: loadavg()[0],
    };
    sender.sock.destroy();
    drivers.forEach((d) => d.send({ cmd: 'close' }));
    proc.kill('SIGTERM');
    await sleep(500);
    return result;
  }

  console.log(
    `load average at start: ${loadavg()
      .map((x) => x.toFixed(2))
      .join(' ')}`,
  );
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
              `${r.kbPerConn.toFixed(1)} KB/idle conn, ` +
              `${r.cpuUsPerDelivery.toFixed(2)} CPU µs/delivery, load ${r.load.toFixed(2)}`,
          )
          .join(' | ') +
        ` | ratio deliveries ${(a.deliveriesPerSec / b.deliveriesPerSec).toFixed(2)}x` +
        `, CPU per delivery ${(b.cpuUsPerDelivery / a.cpuUsPerDelivery).toFixed(2)}x less`,
    );
  }
  console.log(JSON.stringify(rows));

  // The service itself: idle signed-in connections over WSS (TLS), as the clients hold them.
  const idle = Number(arg('--service-idle', '0'));
  if (idle > 0) {
    const dataDir = mkdtempSync(path.join(tmpdir(), 'wendro-bench-'));
    const proc = spawn(
      path.resolve(build, 'service', 'wendro-service'),
      ['serve', '--listen', '127.0.0.1:0', '--data', dataDir],
      { stdio: ['ignore', 'pipe', 'inherit'] },
    );
    const port = await new Promise((resolve) => {
      let out = '';
      proc.stdout.on('data', (d) => {
        out += d;
        const m = /listening on https:\/\/[^\s]+:(\d+)/.exec(out);
        if (m) resolve(Number(m[1]));
      });
    });
    process.on('exit', () => proc.kill('SIGTERM'));
    const signup = await fetchJson(port, '/api/v1/auth/signup', {
      name: 'Bench',
      email: 'bench@example.com',
      password: 'correct horse battery',
      device: { deviceId: 'bench-device-1', name: 'bench', platform: 'macos' },
    });
    if (!signup.accessToken) throw new Error(`sign-up failed: ${JSON.stringify(signup)}`);
    await sleep(300);
    const before = rssKb(proc.pid);
    const opts = { tls: true, path: '/api/socket.io/', auth: { token: signup.accessToken } };
    const clients = await connectAll(port, idle, () => {}, opts);
    await sleep(1000);
    const kb = (rssKb(proc.pid) - before) / idle;
    console.log(`service over WSS: ${idle} idle signed-in connections, ${kb.toFixed(1)} KB each`);
    clients.forEach((c) => c.sock.destroy());
    proc.kill('SIGTERM');
    await sleep(300);
    rmSync(dataDir, { recursive: true, force: true });
  }
}

// One JSON POST to the service over HTTPS (its own certificate is not checked here).
async function fetchJson(port, target, body) {
  const https = await import('node:https');
  return new Promise((resolve, reject) => {
    const data = Buffer.from(JSON.stringify(body));
    const req = https.request(
      {
        host: '127.0.0.1',
        port,
        method: 'POST',
        path: target,
        rejectUnauthorized: false,
        headers: {
          'content-type': 'application/json',
          'content-length': data.length,
          'x-norvale-client': 'web',
          'x-norvale-contract': '2026-09-29.2',
        },
      },
      (res) => {
        let text = '';
        res.on('data', (c) => (text += c));
        res.on('end', () => resolve(JSON.parse(text)));
      },
    );
    req.on('error', reject);
    req.end(data);
  });
}
