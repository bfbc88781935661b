import type { Dictionary } from '../types';

// Spanish is the primary language and the fallback for every key.
export const es: Dictionary = {};
