// The command line of wendro-service: clear exit codes and messages, first-run certificate,
// demo seeding.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { api, serviceBin, startService } from './helpers/service';

const run = (args: string[], env: Record<string, string> = {}) =>
  spawnSync(serviceBin, args, {
    encoding: 'utf8',
    timeout: 120_000,
    env: { ...process.env, ...env },
  });
const tmp = () => fs.mkdtempSync(path.join(os.tmpdir(), 'wendro-cli-'));

describe('command line', () => {
  it('refuses bad flags and unusable data folders with clear messages', () => {
    const file = path.join(tmp(), 'not-a-folder');
    fs.writeFileSync(file, 'x');
    const cases: Array<[string[], number, RegExp]> = [
      [[], 2, /missing command/],
      [['start'], 2, /unknown command 'start'/],
      [['serve', '--data', tmp()], 2, /--listen HOST:PORT is required/],
      [['serve', '--listen', 'localhost', '--data', tmp()], 2, /is not HOST:PORT/],
      [['serve', '--listen', '127.0.0.1:70000', '--data', tmp()], 2, /is not HOST:PORT/],
      [
        ['serve', '--listen', '127.0.0.1:0', '--data', tmp(), '--cert', file],
        2,
        /--cert and --key go together/,
      ],
      [
        ['serve', '--listen', '127.0.0.1:0', '--data', tmp(), '--verbose'],
        2,
        /unknown option '--verbose'/,
      ],
      [['seed', '--data', tmp()], 2, /seed needs --demo/],
      [['serve', '--listen', '127.0.0.1:0', '--data', file], 3, /is not a folder/],
      [['seed', '--demo', '--data', path.join(file, 'below')], 3, /cannot create data folder/],
    ];
    for (const [args, code, message] of cases) {
      const r = run(args);
      expect(r.status, args.join(' ')).toBe(code);
      expect(r.stderr, args.join(' ')).toMatch(message);
    }
  });

  it('makes a certificate on the first start and reuses it', async () => {
    const dataDir = tmp();
    const first = await startService({ dataDir });
    const cert = fs.readFileSync(path.join(dataDir, 'tls', 'cert.pem'), 'utf8');
    await first.stop();
    const second = await startService({ dataDir });
    try {
      expect(fs.readFileSync(path.join(dataDir, 'tls', 'cert.pem'), 'utf8')).toBe(cert);
      expect((await api(second, 'GET', '/app-version')).status).toBe(200);
      // The port is taken: a second service on it fails to listen.
      const busy = run(['serve', '--listen', `127.0.0.1:${second.port}`, '--data', tmp()]);
      expect(busy.status).toBe(1);
      expect(busy.stderr).toMatch(/cannot listen/);
    } finally {
      await second.stop();
    }
  });

  it('seeds the demo once and the demo person can sign in', async () => {
    const dataDir = tmp();
    const env = { WENDRO_DEMO_PASSWORD: 'demo-password-for-tests' };
    const seeded = run(['seed', '--demo', '--data', dataDir], env);
    expect(seeded.status, seeded.stderr).toBe(0);
    expect(seeded.stdout).toMatch(/demo data created/);
    const again = run(['seed', '--demo', '--data', dataDir], env);
    expect(again.stdout).toMatch(/already present/);

    const svc = await startService({ dataDir });
    try {
      const login = await api(svc, 'POST', '/auth/login', {
        body: {
          email: 'ana@norte.example',
          password: 'demo-password-for-tests',
          device: { deviceId: 'cli-test-device', platform: 'macos' },
        },
      });
      expect(login.status).toBe(200);
      const boot = (await api(svc, 'GET', '/bootstrap', { token: login.json.accessToken })).json;
      expect(boot.organizations.map((o: { name: string }) => o.name).sort()).toEqual([
        'Norte Logística',
        'Sur Ingeniería',
      ]);
      const shared = boot.workspaces.find((w: { name: string }) => w.name === 'Proyecto Puerto');
      expect(shared.organizationIds).toHaveLength(2);
      expect(boot.people.length).toBeGreaterThanOrEqual(7);
      expect(boot.people.find((p: { name: string }) => p.name === 'Hugo Vidal').guest).toBe(true);
      expect(boot.conversations.length).toBeGreaterThanOrEqual(5);
    } finally {
      await svc.stop();
    }
  });
});
