// The signed-in account's outbox in the web edition: the same records and transitions as
// the native outbox, in one IndexedDB database per account. It also holds the account's
// cloud workspace document, its cached media and its transfer records.

import { web_outbox_database_name } from '../frame/bridge/browserCanvasList';
import { isValidWorkspace } from '../model/document';
import type { Project, Workspace } from '../model/types';
import { check_cloud_id, check_cloud_revision, type CloudEnvironment, type CloudOperationContext } from './operation';
import { describe_cloud_canvas } from './canvasDescription';
import type { AdoptPlacement, BlockedReason, CanvasState, DescriptionSnapshot } from './sync/records';
import {
  apply_acknowledgement,
  apply_block,
  apply_local_snapshot,
  apply_resume,
  check_persisted_canvas_state,
  local_copy_name,
  synced_record,
} from './webOutboxRecords';

export const OUTBOX_VERSION = 2;
const STORES = ['canvases', 'state', 'assets', 'backups', 'transfers'] as const;
const NOT_SAVED = 'A local cloud snapshot was not saved; save it again before continuing';
const WORKSPACE_KEY = 'workspace';
const LIVE_PREFIX = 'live:';

// A context the save of the current document may run without.
type OptionalContext = CloudOperationContext | undefined;

function fail(message: string): Error {
  return new Error(message);
}

export function outbox_database_name(environment: string, accountId: string): string {
  if (environment !== 'development' && environment !== 'production') throw fail('Invalid cloud environment');
  return web_outbox_database_name(check_cloud_id(accountId, 'account'), environment);
}

function upgrade(db: IDBDatabase): void {
  for (const name of STORES) {
    if (db.objectStoreNames.contains(name)) continue;
    if (name === 'canvases') db.createObjectStore(name, { keyPath: 'canvasId' });
    else db.createObjectStore(name);
  }
}

function open_database(factory: IDBFactory, name: string): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    let blocked = false;
    const request = factory.open(name, OUTBOX_VERSION);
    request.onupgradeneeded = () => upgrade(request.result);
    request.onblocked = () => {
      blocked = true;
      reject(fail('Close the other cloud tab before upgrading its storage'));
    };
    request.onerror = () => reject(request.error ?? fail('Cannot open cloud outbox'));
    request.onsuccess = () => {
      const db = request.result;
      // The caller was already told to close the other tab; this late connection is nobody's.
      if (blocked) {
        db.close();
        return;
      }
      db.onversionchange = () => db.close();
      resolve(db);
    };
  });
}

interface TransactionOptions {
  // The text when the transaction aborts without an error of its own.
  fallback: string;
  // The text when the context's signal aborts it without a reason.
  cancelled: string;
  context: OptionalContext;
}

// Runs a request handler so that a throw aborts the transaction with that error.
type Guard = (step: () => void) => () => void;

export class WebOutbox {
  readonly database: IDBDatabase;
  readonly accountId: string;
  readonly environment: CloudEnvironment;
  saves: Promise<void> = Promise.resolve();
  readonly operations = new Set<Promise<unknown>>();
  readonly saveFailures = new Map<string, unknown>();
  accepting = true;
  closing: Promise<void> | null = null;

  private constructor(database: IDBDatabase, accountId: string, environment: CloudEnvironment) {
    this.database = database;
    this.accountId = accountId;
    this.environment = environment;
  }

  static async open(
    accountId: string,
    factory: IDBFactory | undefined = globalThis.indexedDB,
    environment: string = 'production',
  ): Promise<WebOutbox> {
    if (!factory) throw fail('Persistent IndexedDB storage is unavailable');
    const name = outbox_database_name(environment, accountId);
    return new WebOutbox(await open_database(factory, name), accountId, environment as CloudEnvironment);
  }

  assertOpen(): void {
    if (!this.accepting) throw fail('The cloud outbox is closing or closed');
  }

  track<T>(promise: Promise<T>): Promise<T> {
    this.operations.add(promise);
    const settle = () => {
      this.operations.delete(promise);
    };
    promise.then(settle, settle);
    return promise;
  }

  // ---- reads ----

  read<R, T>(request: (canvases: IDBObjectStore) => IDBRequest<R>, check: (result: R) => T): Promise<T> {
    return this.track(
      new Promise<T>((resolve, reject) => {
        const transaction = this.database.transaction('canvases', 'readonly');
        const pending = request(transaction.objectStore('canvases'));
        transaction.oncomplete = () => {
          try {
            resolve(check(pending.result));
          } catch (error) {
            reject(error);
          }
        };
        transaction.onabort = () => reject(transaction.error ?? fail('Cannot read cloud outbox'));
      }),
    );
  }

  get(canvasId: string): Promise<CanvasState | undefined> {
    try {
      check_cloud_id(canvasId, 'canvas');
    } catch (error) {
      return Promise.reject(error);
    }
    return this.read(
      (canvases) => canvases.get(canvasId),
      (record) => (record === undefined ? undefined : this.checked(record)),
    );
  }

  list(): Promise<CanvasState[]> {
    return this.read(
      (canvases) => canvases.getAll(),
      (records) => records.map((record) => this.checked(record)),
    );
  }

  private checked(record: unknown): CanvasState {
    return check_persisted_canvas_state(record, this.accountId);
  }

  private read_workspace(): Promise<unknown> {
    return this.track(
      new Promise((resolve, reject) => {
        const transaction = this.database.transaction('state', 'readonly');
        const request = transaction.objectStore('state').get(WORKSPACE_KEY);
        transaction.oncomplete = () => resolve(request.result);
        transaction.onabort = () => reject(transaction.error ?? fail('Cannot read cloud outbox'));
      }),
    );
  }

  // ---- transactions ----

  // One read-write transaction. A throw inside, an abort of the context's signal (also one
  // that came before the start) and the transaction's own failure each reject it with their
  // own error; the stores stay as they were.
  private transact<T>(stores: string[], options: TransactionOptions, body: (transaction: IDBTransaction, guard: Guard, finish: (value: T) => void) => void): Promise<T> {
    return this.track(
      new Promise<T>((resolve, reject) => {
        const transaction = this.database.transaction(stores, 'readwrite');
        const signal = options.context?.signal;
        let failure: { error: unknown } | null = null;
        let result: T | undefined;
        const abort = (error: unknown) => {
          failure ??= { error };
          try {
            transaction.abort();
          } catch {
            // Already finished: its own handler reports it.
          }
        };
        const on_signal = () => abort(signal?.reason ?? fail(options.cancelled));
        const guard: Guard = (step) => () => {
          if (failure) return;
          try {
            step();
          } catch (error) {
            abort(error);
          }
        };
        const done = () => signal?.removeEventListener('abort', on_signal);
        transaction.oncomplete = () => {
          done();
          resolve(result as T);
        };
        transaction.onabort = () => {
          done();
          reject(failure ? failure.error : (transaction.error ?? fail(options.fallback)));
        };
        guard(() => body(transaction, guard, (value) => {
          result = value;
        }))();
        if (signal?.aborted) on_signal();
        else signal?.addEventListener('abort', on_signal, { once: true });
      }),
    );
  }

  // The read-modify-write of one record.
  async change(canvasId: string, transform: (current: CanvasState | undefined) => CanvasState, context?: CloudOperationContext): Promise<CanvasState> {
    check_cloud_id(canvasId, 'canvas');
    context?.assertCurrent();
    const options = { fallback: 'Outbox transaction was aborted', cancelled: 'Outbox write cancelled', context };
    const result = await this.transact<CanvasState>(['canvases'], options, (transaction, guard, finish) => {
      const canvases = transaction.objectStore('canvases');
      const request = canvases.get(canvasId);
      request.onsuccess = guard(() => {
        const current = request.result === undefined ? undefined : this.checked(request.result);
        const next = this.checked(transform(current));
        canvases.put(next);
        finish(next);
      });
    });
    context?.assertCurrent();
    return result;
  }

  // ---- the saves chain ----

  // Saves run one after another in call order; a failed one does not stop the chain. A save
  // under a key is remembered as failed until a later save of that key succeeds.
  private enqueue<T>(step: () => Promise<T>, key?: string): Promise<T> {
    const run = this.saves.then(step).then(
      (value) => {
        if (key !== undefined) this.saveFailures.delete(key);
        return value;
      },
      (error: unknown) => {
        if (key !== undefined) this.saveFailures.set(key, error);
        throw error;
      },
    );
    this.saves = run.then(
      () => undefined,
      () => undefined,
    );
    return run;
  }

  async saveWorkspace(workspace: Workspace, context?: CloudOperationContext, enable: readonly string[] = []): Promise<void> {
    this.assertOpen();
    const document = structuredClone(workspace);
    for (const id of enable) check_cloud_id(id, 'canvas');
    const ids = [...enable];
    return this.enqueue(() => this.persistWorkspace(document, context, ids), WORKSPACE_KEY);
  }

  enableCanvas(canvasId: string, context: CloudOperationContext): Promise<CanvasState> {
    try {
      this.assertOpen();
      check_cloud_id(canvasId, 'canvas');
    } catch (error) {
      return Promise.reject(error);
    }
    return this.enqueue(async () => {
      context.assertCurrent();
      const stored = await this.read_workspace();
      await this.persistWorkspace(stored, context, [canvasId]);
      const record = await this.get(canvasId);
      if (!record) throw fail('Cloud canvas was not enabled');
      return record;
    });
  }

  async persistWorkspace(workspace: unknown, context: OptionalContext, enable: readonly string[]): Promise<void> {
    if (!isValidWorkspace(workspace)) throw fail('Invalid workspace');
    const records = await this.list();
    const linked = new Map(records.map((record) => [record.localProjectId, record.canvasId]));
    const projectIds = new Set(workspace.projects.map((project) => project.id));
    const deletedAndGone = (record: CanvasState) => record.blocked === 'remote_deleted' && !projectIds.has(record.localProjectId);
    const dropped = records.filter(deletedAndGone).map((record) => record.canvasId);
    if (enable.some((id) => !projectIds.has(id))) throw fail('Save this canvas before enabling sync');
    const described = workspace.projects.filter((project) => linked.has(project.id) || enable.includes(project.id));
    const snapshots = await Promise.all(described.map((project) => describe_cloud_canvas(project)));
    context?.assertCurrent();
    const options = { fallback: 'Save cancelled', cancelled: 'Save cancelled', context };
    await this.transact<void>(['state', 'canvases'], options, (transaction, guard) => {
      transaction.objectStore('state').put(workspace, WORKSPACE_KEY);
      const canvases = transaction.objectStore('canvases');
      for (const snapshot of snapshots) {
        const canvasId = linked.get(snapshot.project.id) ?? snapshot.project.id;
        const request = canvases.get(canvasId);
        request.onsuccess = guard(() => {
          context?.assertCurrent();
          const current = request.result === undefined ? undefined : this.checked(request.result);
          const next = apply_local_snapshot(current, canvasId, snapshot, this.accountId, () => crypto.randomUUID());
          canvases.put(this.checked(next));
        });
      }
      // A canvas the service deleted cannot take its pending change any more; once the user
      // kept its content as a new canvas or deleted it here, its record would only hold the
      // account's sync in "blocked" for good. Judged again on the record inside the transaction.
      for (const canvasId of dropped) {
        const request = canvases.get(canvasId);
        request.onsuccess = guard(() => {
          if (request.result !== undefined && deletedAndGone(this.checked(request.result))) canvases.delete(canvasId);
        });
      }
    });
  }

  saveAndEnqueue(canvasId: string, project: Project, baseRevision: string | null = null): Promise<CanvasState> {
    let copy: Project | undefined;
    let cloneFailure: { error: unknown } | null = null;
    try {
      this.assertOpen();
      check_cloud_id(canvasId, 'canvas');
      if (baseRevision !== null) check_cloud_revision(baseRevision);
    } catch (error) {
      return Promise.reject(error);
    }
    try {
      copy = structuredClone(project);
    } catch (error) {
      cloneFailure = { error };
    }
    const step = async () => {
      if (cloneFailure) throw cloneFailure.error;
      const snapshot = await describe_cloud_canvas(copy);
      const mutationId = crypto.randomUUID();
      return this.change(canvasId, (current) => {
        if (current && current.localProjectId !== snapshot.project.id) {
          throw fail('A different local canvas is already linked to this cloud canvas');
        }
        return apply_local_snapshot(current, canvasId, snapshot, this.accountId, () => mutationId, baseRevision);
      });
    };
    return this.enqueue(step, canvasId);
  }

  // ---- transitions the sync engine drives ----

  acknowledge(canvasId: string, mutationId: string, revision: string, context: CloudOperationContext): Promise<CanvasState> {
    try {
      this.assertOpen();
      check_cloud_id(mutationId, 'mutation');
      check_cloud_revision(revision);
    } catch (error) {
      return Promise.reject(error);
    }
    const next = crypto.randomUUID();
    return this.change(canvasId, (current) => apply_acknowledgement(current, mutationId, revision, next), context);
  }

  block(canvasId: string, mutationId: string, reason: BlockedReason, context: CloudOperationContext): Promise<CanvasState> {
    try {
      this.assertOpen();
      check_cloud_id(mutationId, 'mutation');
    } catch (error) {
      return Promise.reject(error);
    }
    return this.change(canvasId, (current) => apply_block(current, mutationId, reason), context);
  }

  resume(canvasId: string, reason: BlockedReason): Promise<CanvasState> {
    try {
      this.assertOpen();
    } catch (error) {
      return Promise.reject(error);
    }
    return this.change(canvasId, (current) => apply_resume(current, reason));
  }

  // ---- canvases that arrive from the service ----

  // The placement says whether the adopted canvas also becomes the stored workspace's open one
  // and which canvas gives way to it, in the same write. `ahead` is the project's description
  // when the caller made it already, while the canvas's media came down.
  adopt(
    project: Project,
    revision: string,
    context: CloudOperationContext,
    placement: AdoptPlacement = {},
    ahead?: Promise<DescriptionSnapshot>,
  ): Promise<Workspace> {
    let described: Promise<DescriptionSnapshot>;
    try {
      this.assertOpen();
      check_cloud_revision(revision);
      // Else the description is made of a copy taken now: the caller's object may change after.
      described = ahead ?? describe_cloud_canvas(project);
    } catch (error) {
      return Promise.reject(error);
    }
    // Settled by the step below; a failure here is its failure.
    described.catch(() => undefined);
    return this.enqueue(async () => {
      if (this.saveFailures.size > 0) throw fail('Save local changes before downloading a remote canvas');
      const snapshot = await described;
      context.assertCurrent();
      return this.store_adopted(snapshot, revision, context, placement);
    });
  }

  private store_adopted(snapshot: DescriptionSnapshot, revision: string, context: CloudOperationContext, placement: AdoptPlacement): Promise<Workspace> {
    const id = snapshot.project.id;
    const options = { fallback: 'Download cancelled', cancelled: 'Download cancelled', context };
    return this.rewrite_canvas(id, options, (current, stored) => {
      if (current?.pending) throw fail('conflict_pending');
      const base = stored_or_new(stored, id, 'Invalid cloud workspace');
      // The description is a copy of its own, checked as it was made; the workspace that is
      // answered shares it with the record, as nothing changes either in place.
      const left = base.projects.filter((entry) => entry.id !== id && entry.id !== placement.without);
      const projects = [...left, snapshot.project];
      const workspace = { ...base, activeProjectId: placement.open ? id : active_or(base.activeProjectId, projects, id), projects };
      if (!isValidWorkspace(workspace, new Set([snapshot.project]))) throw fail('Invalid cloud workspace');
      return { workspace, put: synced_record(this.accountId, snapshot, revision) };
    });
  }

  // The local version survives as a new canvas, unless `keepLocal` is false: a version that
  // holds nothing of the user's is dropped with its pending change. `ahead` is the server
  // project's description when the caller made it already, as for `adopt`.
  resolveConflict(
    serverProject: Project,
    revision: string,
    context: CloudOperationContext,
    keepLocal = true,
    ahead?: Promise<DescriptionSnapshot>,
  ): Promise<Workspace> {
    let described: Promise<DescriptionSnapshot>;
    try {
      this.assertOpen();
      check_cloud_revision(revision);
      described = ahead ?? describe_cloud_canvas(serverProject);
    } catch (error) {
      return Promise.reject(error);
    }
    described.catch(() => undefined);
    const canvasId = serverProject.id;
    return this.enqueue(async () => {
      if (this.saveFailures.size > 0) throw fail('Save local changes before resolving a conflict');
      context.assertCurrent();
      const seen = await this.get(canvasId);
      if (!seen || seen.blocked !== 'conflict' || !seen.pending) throw fail('Only a confirmed conflict can be resolved');
      const now = new Date().toISOString();
      const copy: Project | null = keepLocal
        ? {
            ...structuredClone(seen.latest.project),
            id: crypto.randomUUID(),
            name: local_copy_name(seen.latest.project.name),
            createdAt: now,
            updatedAt: now,
          }
        : null;
      const [serverSnapshot, copySnapshot] = await Promise.all([described, copy && describe_cloud_canvas(copy)]);
      context.assertCurrent();
      return this.store_resolution(seen, serverSnapshot, copySnapshot, revision, context);
    });
  }

  private store_resolution(
    seen: CanvasState,
    server: DescriptionSnapshot,
    copy: DescriptionSnapshot | null,
    revision: string,
    context: CloudOperationContext,
  ): Promise<Workspace> {
    const id = server.project.id;
    const options = { fallback: 'Conflict resolution cancelled', cancelled: 'Conflict resolution cancelled', context };
    return this.rewrite_canvas(id, options, (again, stored) => {
      if (!again || !same_conflict(seen, again)) throw fail('Conflict changed before resolution');
      const base = stored_or_new(stored, id, 'Invalid conflict workspace');
      const projects = [...base.projects.filter((entry) => entry.id !== id), server.project, ...(copy ? [copy.project] : [])];
      const workspace = { ...base, activeProjectId: active_or(base.activeProjectId, projects, id), projects };
      if (!isValidWorkspace(workspace)) throw fail('Invalid conflict workspace');
      if (copy === null) return { workspace, put: synced_record(this.accountId, server, revision) };
      const copyId = copy.project.id;
      const pending = { accountId: this.accountId, canvasId: copyId, mutationId: crypto.randomUUID(), localVersion: 1, baseRevision: null, snapshot: copy };
      const copyRecord = { ...synced_record(this.accountId, copy, revision), acknowledgedVersion: 0, baseRevision: null, pending };
      return { workspace, put: synced_record(this.accountId, server, revision), add: copyRecord };
    });
  }

  // ---- live canvases ----

  // The canvas leaves the outbox for its live room: its record goes, the workspace and the
  // binding are stored, all in one transaction and only while its pending mutation is still
  // the one the caller saw.
  markLive(workspace: Workspace, canvasId: string, binding: string, expectedMutation: string | null, context: CloudOperationContext): Promise<void> {
    let document: Workspace;
    try {
      this.assertOpen();
      document = structuredClone(workspace);
    } catch (error) {
      return Promise.reject(error);
    }
    return this.enqueue(async () => {
      context.assertCurrent();
      check_cloud_id(canvasId, 'canvas');
      check_cloud_revision(binding);
      if (!isValidWorkspace(document)) throw fail('Invalid workspace');
      if (!document.projects.some((project) => project.id === canvasId)) throw fail('Missing live canvas');
      const options = { fallback: 'Canvas changed during migration', cancelled: 'Canvas changed during migration', context };
      await this.transact<void>(['state', 'canvases'], options, (transaction, guard) => {
        const canvases = transaction.objectStore('canvases');
        const state = transaction.objectStore('state');
        const request = canvases.get(canvasId);
        request.onsuccess = guard(() => {
          const current = request.result === undefined ? undefined : this.checked(request.result);
          if ((current?.pending?.mutationId ?? null) !== expectedMutation || context.signal.aborted) {
            transaction.abort();
            return;
          }
          canvases.delete(canvasId);
          state.put(document, WORKSPACE_KEY);
          state.put(binding, LIVE_PREFIX + canvasId);
        });
      });
      context.assertCurrent();
    });
  }

  liveBindings(): Promise<Record<string, string>> {
    try {
      this.assertOpen();
    } catch (error) {
      return Promise.reject(error);
    }
    return this.track(
      new Promise((resolve, reject) => {
        const transaction = this.database.transaction('state', 'readonly');
        const bindings: Record<string, string> = {};
        const cursor = transaction.objectStore('state').openCursor(IDBKeyRange.bound(LIVE_PREFIX, `${LIVE_PREFIX}\uFFFF`));
        cursor.onsuccess = () => {
          const at = cursor.result;
          if (!at) return;
          bindings[String(at.key).slice(LIVE_PREFIX.length)] = at.value as string;
          at.continue();
        };
        transaction.oncomplete = () => resolve(bindings);
        transaction.onabort = () => reject(transaction.error ?? fail('Cannot read cloud outbox'));
      }),
    );
  }

  // One transaction over the cloud workspace and the records: the record under the canvas
  // id and the stored document are read, and what `decide` makes of them is written. A
  // record to add must not exist yet.
  private rewrite_canvas(
    canvasId: string,
    options: TransactionOptions & { context: CloudOperationContext },
    decide: (current: CanvasState | undefined, stored: unknown) => { workspace: Workspace; put: CanvasState; add?: CanvasState },
  ): Promise<Workspace> {
    return this.transact<Workspace>(['state', 'canvases'], options, (transaction, guard, finish) => {
      const canvases = transaction.objectStore('canvases');
      const state = transaction.objectStore('state');
      const recordRequest = canvases.get(canvasId);
      const workspaceRequest = state.get(WORKSPACE_KEY);
      // Requests of one transaction complete in order: the later one holds both answers.
      workspaceRequest.onsuccess = guard(() => {
        options.context.assertCurrent();
        const current = recordRequest.result === undefined ? undefined : this.checked(recordRequest.result);
        const next = decide(current, workspaceRequest.result);
        state.put(next.workspace, WORKSPACE_KEY);
        canvases.put(this.checked(next.put));
        if (next.add) canvases.add(this.checked(next.add));
        finish(next.workspace);
      });
    });
  }

  // ---- lifecycle ----

  async drain(): Promise<void> {
    for (;;) {
      const saves = this.saves;
      await Promise.allSettled([saves, ...this.operations]);
      if (saves === this.saves && this.operations.size === 0) break;
    }
    if (this.saveFailures.size > 0) {
      const [first] = this.saveFailures.values();
      throw new Error(NOT_SAVED, { cause: first });
    }
  }

  close(): Promise<void> {
    if (this.closing) return this.closing;
    this.accepting = false;
    const closing = this.drain().then(
      () => this.database.close(),
      (error: unknown) => {
        this.accepting = true;
        this.closing = null;
        throw error;
      },
    );
    this.closing = closing;
    return closing;
  }
}

interface StoredWorkspace {
  schemaVersion: Workspace['schemaVersion'];
  activeProjectId: string;
  projects: Project[];
}

// The stored document, or the start of a new one; a stored one whose projects are no list is
// not built upon.
function stored_or_new(stored: unknown, id: string, invalid: string): StoredWorkspace {
  if (stored === undefined || stored === null) return { schemaVersion: 3, activeProjectId: id, projects: [] };
  const document = stored as Partial<StoredWorkspace>;
  if (typeof stored !== 'object' || !Array.isArray(document.projects)) throw fail(invalid);
  return document as StoredWorkspace;
}

function active_or(active: unknown, projects: readonly Project[], fallback: string): string {
  return typeof active === 'string' && projects.some((entry) => entry.id === active) ? active : fallback;
}

function same_conflict(seen: CanvasState, again: CanvasState): boolean {
  return (
    again.blocked === 'conflict' &&
    again.pending?.mutationId === seen.pending?.mutationId &&
    again.localVersion === seen.localVersion &&
    again.latest.contentFingerprint === seen.latest.contentFingerprint
  );
}
