import { describe, expect, it } from 'vitest';
import cases from '../../../../contract/request-cases.json';
import * as records from './index';
import type { z } from './zod';

interface RequestCase {
  name: string;
  schema: string;
  method: string;
  path: string;
  auth: boolean;
  body?: unknown;
  query?: Record<string, string>;
  valid: boolean;
  failingPaths: string[];
}

const all = (cases as { cases: RequestCase[] }).cases;

describe('shared request cases', () => {
  it('name distinct cases with a known schema and a path under the API', () => {
    expect(new Set(all.map((c) => c.name)).size).toBe(all.length);
    for (const c of all) {
      expect(records, c.name).toHaveProperty(c.schema);
      expect(c.path, c.name).toMatch(/^\//);
      expect(c.path, c.name).not.toMatch(/^\/api\/v1/);
      expect('body' in c !== 'query' in c, c.name).toBe(true);
      expect(c.valid ? c.failingPaths.length === 0 : c.failingPaths.length > 0, c.name).toBe(true);
    }
  });

  it.each(all.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    const schema = (records as unknown as Record<string, z.ZodType>)[c.schema]!;
    const result = schema.safeParse(c.body ?? c.query);
    if (c.valid) {
      expect(result.error?.issues ?? []).toEqual([]);
    } else {
      const paths = new Set((result.error?.issues ?? []).map((i) => i.path.join('.') || 'body'));
      expect([...paths].sort()).toEqual([...c.failingPaths].sort());
    }
  });
});
