export type Lang = 'es' | 'en';

export type Dictionary = Readonly<Record<string, string>>;

export type Params = Record<string, string | number | null | undefined>;

/** Texts of one area of the interface: each key with its Spanish and English text. */
export type Texts = Readonly<Record<string, readonly [es: string, en: string]>>;
