// Every schema module imports zod from here so the jitless switch is set before any schema is
// built: the page's content policy forbids eval, which zod's fast path would otherwise use.
import { z } from 'zod';

z.config({ jitless: true });

export { z };
