// The live journal: per live canvas, the room's state as last replayed and the user's unsent
// drafts, in IndexedDB so that nothing unsent lives in memory only. The canvas and its media
// bindings sit in a store of their own and are written only when they change: an edit writes
// its draft, not the whole canvas.

import type { Project } from '../model/types';
import {
  compose_live_view,
  diff_project_ops,
  make_live_mutation,
  type LiveAssetBinding,
  type LiveMutation,
  type LiveOp,
} from './ops';

export const LIVE_DATABASE = 'plumweft-live-production-v1';
const DRAFTS = 'canvases';
const CANONICAL = 'canonical';
const WRITE_FAILED = 'Live journal write failed';

export interface LiveCommitPayload {
  mutationId: string;
  baseSeq: number;
  ops: LiveOp[];
  assets: LiveAssetBinding[];
  generation?: number;
}

export interface LiveDraft extends LiveMutation {
  observedSeq?: number;
  payload?: LiveCommitPayload;
}

export type BlockedReason = 'conflict' | 'permanent';

export interface LiveJournalRecord {
  seq: number;
  generation?: number;
  canonical?: Project;
  assets: LiveAssetBinding[];
  knownAssets?: LiveAssetBinding[];
  drafts: LiveDraft[];
  blocked?: string;
  blockedReason?: BlockedReason;
  recovery?: Project;
  version?: number;
  // The version at which the large parts were last written.
  canvasVersion?: number;
}

export interface ChangeOptions {
  // false: only the drafts' part is read and written, for a change that leaves the canvas,
  // its bindings and the recovery alone (an edit); the record handed over lacks them.
  canvas?: boolean;
  // A record this journal answered before: see `read`.
  known?: LiveJournalRecord | null;
}

// The large parts, stored apart from the drafts.
interface CanonicalPart {
  canonical?: Project;
  assets: LiveAssetBinding[];
  knownAssets?: LiveAssetBinding[];
  recovery?: Project;
}
type DraftPart = Omit<LiveJournalRecord, keyof CanonicalPart>;
const LARGE = ['canonical', 'assets', 'knownAssets', 'recovery'] as const;

export type JournalKey = [accountKey: string, canvasId: string];

function open_database(factory: IDBFactory): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = factory.open(LIVE_DATABASE, 1);
    request.onupgradeneeded = () => {
      request.result.createObjectStore(DRAFTS);
      request.result.createObjectStore(CANONICAL);
    };
    request.onerror = () => reject(request.error ?? new Error('Cannot open the live journal'));
    request.onsuccess = () => {
      request.result.onversionchange = () => request.result.close();
      resolve(request.result);
    };
  });
}

function assemble(drafts: DraftPart | undefined, large: CanonicalPart | undefined): LiveJournalRecord {
  const record: LiveJournalRecord = { seq: 0, assets: [], drafts: [], ...drafts, ...large };
  if (!Array.isArray(record.assets)) record.assets = [];
  if (!Array.isArray(record.drafts)) record.drafts = [];
  return record;
}

function split(record: LiveJournalRecord): { drafts: DraftPart; large: CanonicalPart } {
  const drafts: Record<string, unknown> = {};
  const large: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(record)) {
    if (value === undefined) continue;
    ((LARGE as readonly string[]).includes(key) ? large : drafts)[key] = value;
  }
  return { drafts: drafts as unknown as DraftPart, large: large as unknown as CanonicalPart };
}

// The record's two parts, read inside `transaction`. With `known`, the canvas's part is read
// only when the stored one is not the one `known` holds; its objects are then shared with
// `known`, which is sound as long as nobody changes a stored part in place.
function read_parts(
  transaction: IDBTransaction,
  key: JournalKey,
  known: LiveJournalRecord | null | undefined,
  done: (drafts: DraftPart | undefined, large: CanonicalPart | undefined) => void,
): void {
  const draftRequest = transaction.objectStore(DRAFTS).get(key);
  draftRequest.onsuccess = () => {
    const drafts = draftRequest.result as DraftPart | undefined;
    // A stored version below the known one is a record made anew since (a journal moved away
    // and written again), whose canvas may be another at the same number.
    const same = known?.canvasVersion !== undefined && drafts?.canvasVersion === known.canvasVersion && (drafts.version ?? 0) >= (known.version ?? 0);
    if (same) {
      done(drafts, large_part_of(known));
      return;
    }
    const largeRequest = transaction.objectStore(CANONICAL).get(key);
    largeRequest.onsuccess = () => done(drafts, largeRequest.result as CanonicalPart | undefined);
  };
}

function large_part_of(record: LiveJournalRecord): CanonicalPart {
  const part: Record<string, unknown> = {};
  for (const name of LARGE) if (record[name] !== undefined) part[name] = record[name];
  return part as unknown as CanonicalPart;
}

export class LiveJournal {
  private readonly key: JournalKey;
  private readonly factory: IDBFactory | undefined;
  private database: Promise<IDBDatabase> | null = null;
  private closed = false;

  constructor(key: JournalKey, factory: IDBFactory | undefined = globalThis.indexedDB) {
    this.key = [...key];
    this.factory = factory;
  }

  private db(): Promise<IDBDatabase> {
    if (this.closed) return Promise.reject(new Error('Live journal closed'));
    if (!this.factory) return Promise.reject(new Error('Persistent IndexedDB storage is unavailable'));
    this.database ??= open_database(this.factory);
    return this.database;
  }

  // `known` is a record this journal answered before. When the stored canvas is still the one
  // it holds (the same `canvasVersion`), the canvas's part is not read back but taken from it:
  // reading a large canvas out of IndexedDB on every sync costs tens of milliseconds.
  async read(known?: LiveJournalRecord | null): Promise<LiveJournalRecord> {
    const db = await this.db();
    return new Promise((resolve, reject) => {
      const transaction = db.transaction([DRAFTS, CANONICAL], 'readonly');
      let record: LiveJournalRecord | null = null;
      read_parts(transaction, this.key, known, (drafts, large) => (record = assemble(drafts, large)));
      transaction.oncomplete = () => resolve(record!);
      transaction.onabort = () => reject(transaction.error ?? new Error('Cannot read the live journal'));
    });
  }

  // fn changes the record it is given (or answers a new one) inside one read-write
  // transaction; its throw aborts the transaction and leaves the stored record as it was. A
  // large part counts as changed when fn puts another object in its place.
  async change(fn: (record: LiveJournalRecord) => LiveJournalRecord | void, options: ChangeOptions = {}): Promise<LiveJournalRecord> {
    const withCanvas = options.canvas !== false;
    const db = await this.db();
    return new Promise((resolve, reject) => {
      const transaction = db.transaction(withCanvas ? [DRAFTS, CANONICAL] : [DRAFTS], 'readwrite');
      const draftStore = transaction.objectStore(DRAFTS);
      const largeStore = withCanvas ? transaction.objectStore(CANONICAL) : null;
      let failure: { error: unknown } | null = null;
      let result: LiveJournalRecord | null = null;
      const apply = (drafts: DraftPart | undefined, large: CanonicalPart | undefined) => {
        try {
          const current = assemble(drafts, large);
          const before = Object.fromEntries(LARGE.map((name) => [name, current[name]]));
          const version = typeof current.version === 'number' ? current.version : 0;
          const next = fn(current) ?? current;
          next.version = version + 1;
          const changed = LARGE.some((name) => next[name] !== before[name]);
          if (changed && !largeStore) throw new Error('This journal change may not touch the canvas');
          if (changed) next.canvasVersion = next.version;
          const parts = split(next);
          draftStore.put(parts.drafts, this.key);
          if (changed) largeStore!.put(parts.large, this.key);
          result = next;
        } catch (error) {
          failure = { error };
          transaction.abort();
        }
      };
      if (largeStore) read_parts(transaction, this.key, options.known, apply);
      else {
        const request = draftStore.get(this.key);
        request.onsuccess = () => apply(request.result, undefined);
      }
      transaction.oncomplete = () => resolve(result!);
      transaction.onabort = () => reject(failure ? failure.error : (transaction.error ?? new Error(WRITE_FAILED)));
    });
  }

  close(): void {
    this.closed = true;
    void this.database?.then((db) => db.close(), () => undefined);
    this.database = null;
  }
}

export interface LiveJournalSummary {
  draft?: Project;
  canonical?: Project;
  seq: number;
  generation: number;
}

export async function read_live_journal_summary(accountKey: string, canvasId: string, factory?: IDBFactory): Promise<LiveJournalSummary> {
  const journal = new LiveJournal([accountKey, canvasId], factory);
  try {
    const record = await journal.read();
    const summary: LiveJournalSummary = { seq: record.seq, generation: record.generation ?? 0 };
    if (record.canonical) summary.canonical = record.canonical;
    if (record.drafts.length > 0) {
      const view = compose_live_view(record);
      if (view) summary.draft = view;
    }
    return summary;
  } finally {
    journal.close();
  }
}

export interface LiveSnapshot {
  seq: number;
  generation?: number;
  manifest: { project: Project; assets: LiveAssetBinding[] };
}

export async function seed_live_journal(accountKey: string, canvasId: string, snapshot: LiveSnapshot, localProject?: Project, factory?: IDBFactory): Promise<LiveJournalRecord> {
  const journal = new LiveJournal([accountKey, canvasId], factory);
  const project = snapshot.manifest.project;
  const ops = localProject ? diff_project_ops(project, localProject) : [];
  try {
    return await journal.change((record) => {
      record.seq = snapshot.seq;
      record.generation = snapshot.generation ?? 0;
      record.canonical = project;
      record.assets = [...snapshot.manifest.assets];
      record.knownAssets = [...snapshot.manifest.assets];
      record.drafts = ops.length > 0 ? [{ ...make_live_mutation(project, ops), observedSeq: snapshot.seq }] : [];
      delete record.blocked;
      delete record.blockedReason;
      delete record.recovery;
    });
  } finally {
    journal.close();
  }
}

// A rotated share link gives a shared canvas a new journal key. When the page finds no
// journal under its key, one of the same viewer and canvas under another token that still
// holds unsent drafts is moved to it in one transaction, so the drafts are not stranded.
export async function move_rotated_shared_journal(viewer: string, token: string, canvasId: string, factory: IDBFactory | undefined = globalThis.indexedDB): Promise<boolean> {
  if (!factory) return false;
  const prefix = `shared:${viewer}:`;
  const target: JournalKey = [`${prefix}${token}`, canvasId];
  const db = await open_database(factory);
  try {
    return await new Promise<boolean>((resolve, reject) => {
      const transaction = db.transaction([DRAFTS, CANONICAL], 'readwrite');
      const drafts = transaction.objectStore(DRAFTS);
      const large = transaction.objectStore(CANONICAL);
      let moved = false;
      const existing = drafts.get(target);
      existing.onsuccess = () => {
        if (existing.result !== undefined) return;
        const cursor = drafts.openCursor();
        cursor.onsuccess = () => {
          const at = cursor.result;
          if (!at) return;
          const key = at.key as unknown[];
          const record = at.value as DraftPart | undefined;
          const found = typeof key[0] === 'string' && key[0].startsWith(prefix) && key[1] === canvasId && key[0] !== target[0] && Array.isArray(record?.drafts) && record!.drafts.length > 0;
          if (!found) {
            at.continue();
            return;
          }
          const source = large.get(key as IDBValidKey);
          source.onsuccess = () => {
            drafts.put(record, target);
            if (source.result !== undefined) large.put(source.result, target);
            drafts.delete(key as IDBValidKey);
            large.delete(key as IDBValidKey);
            moved = true;
          };
        };
      };
      transaction.oncomplete = () => resolve(moved);
      transaction.onabort = () => reject(transaction.error ?? new Error(WRITE_FAILED));
    });
  } finally {
    db.close();
  }
}
