// The web edition's scaled pictures, kept in a browser database of their own:
// a cache that may be dropped whole at any time. A record holds the versions
// of one stored file together with the identity of the file they were made
// from (its size and type), so a file stored anew under the same id is never
// shown through old versions.

const DATABASE = 'plumweft-picture-versions';
const STORE = 'versions';

export interface StoredVersions {
  readonly identity: string;
  readonly versions: readonly { readonly side: number; readonly blob: Blob }[];
}

let opening: Promise<IDBDatabase> | null = null;

function open(): Promise<IDBDatabase> {
  if (opening) return opening;
  const attempt = new Promise<IDBDatabase>((resolve, reject) => {
    if (typeof indexedDB === 'undefined') {
      reject(new Error('IndexedDB unavailable'));
      return;
    }
    const request = indexedDB.open(DATABASE, 1);
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(STORE)) request.result.createObjectStore(STORE);
    };
    request.onsuccess = () => {
      request.result.onclose = () => {
        if (opening === attempt) opening = null;
      };
      resolve(request.result);
    };
    request.onerror = () => reject(request.error ?? new Error('IndexedDB open failed'));
  });
  opening = attempt;
  attempt.catch(() => {
    if (opening === attempt) opening = null;
  });
  return attempt;
}

export function sourceIdentity(blob: Blob): string {
  return `${blob.size}:${blob.type}`;
}

function isStoredVersions(value: unknown): value is StoredVersions {
  if (typeof value !== 'object' || value === null) return false;
  const record = value as { identity?: unknown; versions?: unknown };
  return (
    typeof record.identity === 'string' &&
    Array.isArray(record.versions) &&
    record.versions.every((v: unknown) => typeof v === 'object' && v !== null && typeof (v as { side?: unknown }).side === 'number' && (v as { blob?: unknown }).blob instanceof Blob)
  );
}

export async function readPictureVersions(key: string): Promise<StoredVersions | undefined> {
  const db = await open();
  return new Promise((resolve, reject) => {
    const request = db.transaction(STORE, 'readonly').objectStore(STORE).get(key);
    request.onsuccess = () => resolve(isStoredVersions(request.result) ? request.result : undefined);
    request.onerror = () => reject(request.error ?? new Error('IndexedDB read failed'));
  });
}

export async function writePictureVersions(key: string, record: StoredVersions): Promise<void> {
  const db = await open();
  return new Promise((resolve, reject) => {
    const transaction = db.transaction(STORE, 'readwrite');
    transaction.objectStore(STORE).put(record, key);
    transaction.oncomplete = () => resolve();
    transaction.onerror = () => reject(transaction.error ?? new Error('IndexedDB write failed'));
    transaction.onabort = () => reject(transaction.error ?? new Error('IndexedDB write aborted'));
  });
}
