// The web edition's IndexedDB store of the workspace, its media and its backups. In cloud
// mode the same stores live in the signed-in account's browser outbox database.

import { BROWSER_WORKSPACE_DATABASE } from '../frame/bridge/browserCanvasList';
import { browser_outbox_store, workspace_mode } from '../frame/bridge/workspaceBridge';
import type { Workspace } from '../model/types';

export type BrowserStoreName = 'state' | 'assets' | 'backups';
export type BrowserWriteKind = 'autosave' | 'checkpoint' | 'restore';

export interface BrowserBackup {
  id: number;
  createdAt: string;
  workspace: unknown;
}

export const WORKSPACE_SAVED_EVENT = 'plumweft-cloud-workspace-saved';
export const ACCOUNT_STORAGE_UNAVAILABLE = 'Account storage unavailable';

const STORES: readonly BrowserStoreName[] = ['state', 'assets', 'backups'];
const MAX_BACKUPS = 30;
const BACKUP_INTERVAL_MS = 60_000;

let previewDatabase: Promise<IDBDatabase> | null = null;

function open_preview(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(BROWSER_WORKSPACE_DATABASE, 1);
    request.onupgradeneeded = () => {
      const db = request.result;
      for (const name of STORES) if (!db.objectStoreNames.contains(name)) db.createObjectStore(name);
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error('IndexedDB open failed'));
  });
}

// One open request per page, shared by every caller; a failed open is forgotten so that a
// later call can try again.
export function openPreviewDatabase(): Promise<IDBDatabase> {
  if (!previewDatabase) {
    const opening = open_preview();
    previewDatabase = opening;
    opening.then(
      (db) => {
        // The browser may close it (storage cleared, version change): open anew next time.
        db.onclose = () => {
          if (previewDatabase === opening) previewDatabase = null;
        };
      },
      () => {
        if (previewDatabase === opening) previewDatabase = null;
      },
    );
  }
  return previewDatabase;
}

export async function activeBrowserDatabase(): Promise<IDBDatabase> {
  if (workspace_mode() !== 'cloud') return openPreviewDatabase();
  const store = browser_outbox_store();
  if (!store) throw new Error(ACCOUNT_STORAGE_UNAVAILABLE);
  return store.database;
}

function transaction_failure(transaction: IDBTransaction): Error {
  return transaction.error ?? new Error('IndexedDB transaction aborted');
}

// Several keys of one store in one read-only transaction, in the order asked.
export async function readBrowserRecords(store: BrowserStoreName, keys: readonly string[]): Promise<unknown[]> {
  const db = await activeBrowserDatabase();
  return new Promise((resolve, reject) => {
    const transaction = db.transaction(store, 'readonly');
    const objects = transaction.objectStore(store);
    const values: unknown[] = new Array(keys.length);
    keys.forEach((key, index) => {
      const request = objects.get(key);
      request.onsuccess = () => {
        values[index] = request.result;
      };
    });
    transaction.oncomplete = () => resolve(values);
    transaction.onabort = () => reject(transaction_failure(transaction));
  });
}

export async function readBrowserRecord(store: BrowserStoreName, key: string): Promise<unknown> {
  const [value] = await readBrowserRecords(store, [key]);
  return value;
}

export async function writeBrowserRecord(store: BrowserStoreName, key: string, value: unknown): Promise<void> {
  const db = await activeBrowserDatabase();
  return new Promise((resolve, reject) => {
    const transaction = db.transaction(store, 'readwrite');
    transaction.oncomplete = () => resolve();
    transaction.onabort = () => reject(transaction_failure(transaction));
    try {
      transaction.objectStore(store).put(value, key);
    } catch (error) {
      transaction.abort();
      reject(error);
    }
  });
}

/** Adds every record in one read-write transaction: a key already there aborts it, and an aborted one writes none. */
export async function addBrowserRecords(store: BrowserStoreName, records: Iterable<readonly [string, unknown]>): Promise<void> {
  const db = await activeBrowserDatabase();
  return new Promise((resolve, reject) => {
    const transaction = db.transaction(store, 'readwrite');
    transaction.oncomplete = () => resolve();
    transaction.onabort = () => reject(transaction_failure(transaction));
    try {
      const objects = transaction.objectStore(store);
      for (const [key, value] of records) objects.add(value, key);
    } catch (error) {
      transaction.abort();
      reject(error);
    }
  });
}

export function storedBackups(value: unknown): BrowserBackup[] {
  return Array.isArray(value) ? (value as BrowserBackup[]) : [];
}

function newest_backup_id(latest: unknown, entries: readonly BrowserBackup[]): number | undefined {
  if (typeof latest === 'number') return latest;
  const first = entries[0]?.id;
  return typeof first === 'number' ? first : undefined;
}

interface StoredBackupState {
  previous: unknown;
  latest: unknown;
  entries: unknown;
}

// The new list of backups, or null when this write makes none.
function backups_after(n: Workspace, kind: BrowserWriteKind, stored: StoredBackupState, now: number): BrowserBackup[] | null {
  const subject = kind === 'checkpoint' ? n : stored.previous;
  if (subject === undefined || subject === null) return null;
  const entries = storedBackups(stored.entries);
  const newest = newest_backup_id(stored.latest, entries);
  const due = kind !== 'autosave' || newest === undefined || now - newest >= BACKUP_INTERVAL_MS;
  if (!due) return null;
  // A clock that went back must not give a backup an id at or below the newest one.
  const id = newest === undefined ? now : Math.max(now, newest + 1);
  const entry: BrowserBackup = { id, createdAt: new Date(now).toISOString(), workspace: subject };
  return [entry, ...entries].slice(0, MAX_BACKUPS);
}

// The cloud sync engine listens for it to send the saved document.
export function dispatchWorkspaceSaved(): void {
  globalThis.dispatchEvent?.(new Event(WORKSPACE_SAVED_EVENT));
}

async function write_account_workspace(n: Workspace): Promise<void> {
  const store = browser_outbox_store();
  if (!store) throw new Error(ACCOUNT_STORAGE_UNAVAILABLE);
  await store.saveWorkspace(n);
  dispatchWorkspaceSaved();
}

// Reads the previous document and the backups and writes the document with its backup in
// one read-write transaction: an abort leaves both stores as they were.
function write_with_backup(db: IDBDatabase, n: Workspace, kind: BrowserWriteKind, clock: () => number): Promise<void> {
  return new Promise((resolve, reject) => {
    const transaction = db.transaction(['state', 'backups'], 'readwrite');
    const state = transaction.objectStore('state');
    const backups = transaction.objectStore('backups');
    let failure: unknown = null;
    transaction.oncomplete = () => resolve();
    transaction.onabort = () => reject(failure ?? transaction_failure(transaction));
    const previous = state.get('workspace');
    const latest = backups.get('latest');
    const entries = backups.get('entries');
    // Requests of one transaction complete in order: the last read holds all three.
    entries.onsuccess = () => {
      try {
        const list = backups_after(n, kind, { previous: previous.result, latest: latest.result, entries: entries.result }, clock());
        state.put(n, 'workspace');
        if (list) {
          backups.put(list, 'entries');
          backups.put(list[0]!.id, 'latest');
        }
      } catch (error) {
        failure = error;
        transaction.abort();
      }
    };
  });
}

export async function writeBrowserWorkspace(n: Workspace, kind: BrowserWriteKind, clock: () => number = Date.now): Promise<void> {
  if (workspace_mode() === 'cloud') return write_account_workspace(n);
  return write_with_backup(await openPreviewDatabase(), n, kind, clock);
}
