export type Lang = 'es' | 'en';

export type Dictionary = Readonly<Record<string, string>>;

export type Params = Record<string, string | number | null | undefined>;
