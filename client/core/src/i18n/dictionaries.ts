import { account } from './texts/account';
import { assistant } from './texts/assistant';
import { base } from './texts/base';
import { calendar } from './texts/calendar';
import { calls } from './texts/calls';
import { files } from './texts/files';
import { integrations } from './texts/integrations';
import { links } from './texts/links';
import { lists } from './texts/lists';
import { mail } from './texts/mail';
import { dialogs } from './texts/dialogs';
import { schedule } from './texts/schedule';
import { shell } from './texts/shell';
import { signing } from './texts/signing';
import { tasks } from './texts/tasks';
import { threads } from './texts/threads';
import { timeline } from './texts/timeline';
import { whatsapp } from './texts/whatsapp';
import type { Dictionary, Texts } from './types';

const AREAS: readonly Texts[] = [
  base,
  account,
  shell,
  lists,
  timeline,
  dialogs,
  threads,
  files,
  schedule,
  tasks,
  calendar,
  links,
  calls,
  mail,
  whatsapp,
  assistant,
  integrations,
  signing,
];

function pick(index: 0 | 1): Dictionary {
  const out: Record<string, string> = {};
  for (const area of AREAS) {
    for (const [key, pair] of Object.entries(area)) out[key] = pair[index];
  }
  return out;
}

// Spanish is the primary language and the fallback for every key.
export const es: Dictionary = pick(0);
export const en: Dictionary = pick(1);

/** Keys defined by more than one area; must stay empty. */
export function duplicateKeys(): string[] {
  const seen = new Set<string>();
  const dup: string[] = [];
  for (const area of AREAS) {
    for (const key of Object.keys(area)) {
      if (seen.has(key)) dup.push(key);
      seen.add(key);
    }
  }
  return dup;
}
