import { z } from './zod';

export const CONTRACT_VERSION = '2026-09-29.2';

export type Uuid = string;
/** ISO 8601 date-time. */
export type Instant = string;
/** Local calendar date `YYYY-MM-DD`. */
export type LocalDate = string;
/** 24-hour clock time `HH:MM`. */
export type ClockTime = string;

export const uuid = () => z.guid();
export const uuidList = (max: number, min = 0) => z.array(z.guid()).min(min).max(max);
/** An instant in the `Z` form. */
export const instant = () => z.iso.datetime();
/** An instant that may carry a numeric UTC offset. */
export const instantOffset = () => z.iso.datetime({ offset: true });
export const localDate = () => z.string().regex(/^\d{4}-\d{2}-\d{2}$/);
export const clockTime = () => z.string().regex(/^([01]\d|2[0-3]):[0-5]\d$/);
/** A string trimmed before its limits apply. */
export const trimmed = (min: number, max: number) => z.string().trim().min(min).max(max);
export const bounded = (min: number, max: number) => z.string().min(min).max(max);
export const email = () => z.string().trim().toLowerCase().max(254).pipe(z.email());
export const lang = () => z.enum(['es', 'en']).default('es');
export const int = (min: number, max?: number) =>
  max === undefined ? z.number().int().min(min) : z.number().int().min(min).max(max);
/** Query strings carry numbers as text; they are converted before the limits apply. */
export const queryInt = (min: number, max?: number) => z.coerce.number().pipe(int(min, max));
/** Query flags are written `1`, their off value `0`. */
export const queryFlag = () => z.enum(['1', '0']);
export const pkceVerifier = () => z.string().regex(/^[A-Za-z0-9._~-]{43,128}$/);
export const urlSafe43 = () => z.string().regex(/^[A-Za-z0-9_-]{43}$/);

export type Lang = 'es' | 'en';
export const LANGS = ['es', 'en'] as const;
