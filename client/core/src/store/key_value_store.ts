// The device's small asynchronous key-value store: one IndexedDB object store, or a map when the
// platform has no database. Values are structured data, stored as they are.
import { openDB, type IDBPDatabase } from 'idb';

export interface KeyValueStore {
  get<T = unknown>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
  del(key: string): Promise<void>;
  clearPrefix(prefix: string): Promise<void>;
  /** Every key, for diagnostics and tests. */
  keys(): Promise<string[]>;
}

export const DB_NAME = 'norvale';
export const DB_VERSION = 1;
export const STORE_NAME = 'kv';

export class MemoryKeyValueStore implements KeyValueStore {
  private readonly map = new Map<string, unknown>();

  async get<T = unknown>(key: string): Promise<T | undefined> {
    return this.map.get(key) as T | undefined;
  }
  async set(key: string, value: unknown): Promise<void> {
    this.map.set(key, structuredClone(value));
  }
  async del(key: string): Promise<void> {
    this.map.delete(key);
  }
  async clearPrefix(prefix: string): Promise<void> {
    for (const k of [...this.map.keys()]) if (k.startsWith(prefix)) this.map.delete(k);
  }
  async keys(): Promise<string[]> {
    return [...this.map.keys()].sort();
  }
}

export class IdbKeyValueStore implements KeyValueStore {
  constructor(private readonly db: Promise<IDBPDatabase>) {}

  async get<T = unknown>(key: string): Promise<T | undefined> {
    const db = await this.db;
    const tx = db.transaction(STORE_NAME, 'readonly');
    const value = (await tx.store.get(key)) as T | undefined;
    await tx.done;
    return value;
  }
  async set(key: string, value: unknown): Promise<void> {
    const db = await this.db;
    const tx = db.transaction(STORE_NAME, 'readwrite');
    void tx.store.put(value, key);
    await tx.done;
  }
  async del(key: string): Promise<void> {
    const db = await this.db;
    const tx = db.transaction(STORE_NAME, 'readwrite');
    void tx.store.delete(key);
    await tx.done;
  }
  async clearPrefix(prefix: string): Promise<void> {
    const db = await this.db;
    const tx = db.transaction(STORE_NAME, 'readwrite');
    void tx.store.delete(IDBKeyRange.bound(prefix, prefix + '\uffff'));
    await tx.done;
  }
  async keys(): Promise<string[]> {
    const db = await this.db;
    const keys = await db.getAllKeys(STORE_NAME);
    return keys.map(String);
  }

  close(): void {
    void this.db.then((db) => db.close()).catch(() => undefined);
  }
}

/** The persistent store when the platform has IndexedDB and opening does not throw at once. */
export function openKeyValueStore(): KeyValueStore {
  if (typeof indexedDB === 'undefined') return new MemoryKeyValueStore();
  try {
    const db = openDB(DB_NAME, DB_VERSION, {
      upgrade(d) {
        if (!d.objectStoreNames.contains(STORE_NAME)) d.createObjectStore(STORE_NAME);
      },
    });
    return new IdbKeyValueStore(db);
  } catch {
    return new MemoryKeyValueStore();
  }
}
