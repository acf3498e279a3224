// The web UI's layer over the host's invoke: it keeps the page's copy of the native
// workspace generation, stamps it on every data command, drops answers that crossed a
// workspace switch, and keeps storage calls out of a switch while it runs.

import { translate_backend_error } from '../i18n/translate';
import type { Project, Workspace } from '../../model/types';
import { IS_DESKTOP, host_transport, is_byte_body, type InvokeArgs, type InvokeOptions } from './transport';
import { as_record } from '../../model/record';
import { canvasFormatVersion, parseWorkspace } from '../../model/document';
import { extensionOf, isAssetId } from '../../model/mediaItems';
import { is_cloud_identifier } from '../../cloud/session';
import type { CloudOperationContext } from '../../cloud/operation';

export type WorkspaceMode = 'local' | 'cloud';

// What the bridge reads of an AuthStatus (and of a workspace selection's answer).
export interface NativeSessionStatus {
  accountId: string | null;
  generation: number;
  [key: string]: unknown;
}

// The cloud client's session as the bridge sees it.
export interface BridgeSession {
  readonly accountId: string;
  assertCurrent(): void;
}

// The account's browser store of the cloud workspace (web edition). Its database holds the
// same "state", "assets" and "backups" stores as the local browser workspace.
export interface WebOutboxHandle {
  readonly database: IDBDatabase;
  saveWorkspace(document: Workspace, context?: CloudOperationContext, enable?: readonly string[]): Promise<void>;
  close(): void | Promise<void>;
}

// Web edition only: the stores of subsystems 2 and 6 the bridge opens and reads on a switch.
export interface WebScopeServices {
  open_outbox(accountId: string): Promise<WebOutboxHandle>;
  load_workspace(): Promise<unknown>;
  // The local browser workspace's database, whose media a copy into the cloud reads.
  open_local_database?(): Promise<IDBDatabase>;
}

const ACCOUNT_ID = /^account_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const NIL_ACCOUNT = 'account_00000000-0000-0000-0000-000000000000';

export function is_account_id(value: unknown): value is string {
  return typeof value === 'string' && ACCOUNT_ID.test(value) && value !== NIL_ACCOUNT;
}

const UNKNOWN = Symbol('unknown account');

const state = {
  mode: 'local' as WorkspaceMode,
  scopeAccount: null as string | null,
  adoptedGeneration: 0,
  nativeAccount: UNKNOWN as string | null | typeof UNKNOWN,
  scopeGeneration: 0,
  metadataLoad: null as Promise<void> | null,
  changing: false,
  inFlight: new Set<Promise<unknown>>(),
  mediaFolder: '',
  mediaEpoch: 0,
  browserStore: null as WebOutboxHandle | null,
};

const mediaResetHooks = new Set<() => void>();
let webServices: WebScopeServices | null = null;

function fail(message: string): Error {
  return new Error(message);
}

function is_generation(value: unknown): value is number {
  return Number.isSafeInteger(value) && (value as number) >= 0;
}


export function adopted_generation(): number {
  return state.adoptedGeneration;
}

export function workspace_mode(): WorkspaceMode {
  return state.mode;
}

export function scope_account(): string | null {
  return state.scopeAccount;
}

export function media_folder(): string {
  return state.mediaFolder;
}

// The desktop load learns the media folder of the workspace it read.
export function set_media_folder(path: string): void {
  state.mediaFolder = path;
}

export function media_epoch(): number {
  return state.mediaEpoch;
}

export function browser_outbox_store(): WebOutboxHandle | null {
  return state.browserStore;
}

export function set_web_scope_services(services: WebScopeServices | null): void {
  webServices = services;
}

export function adopt_native_session(status: { accountId?: unknown; generation?: unknown }): void {
  const accountId = status.accountId ?? null;
  if (accountId !== null && !is_account_id(accountId)) throw fail('Invalid cloud account');
  const { generation } = status;
  if (
    generation === state.adoptedGeneration &&
    state.nativeAccount !== UNKNOWN &&
    accountId !== state.nativeAccount
  ) {
    throw fail('Inconsistent native session metadata');
  }
  if (!Number.isSafeInteger(generation) || (generation as number) < state.adoptedGeneration) {
    throw fail('Stale native session');
  }
  state.adoptedGeneration = generation as number;
  state.nativeAccount = accountId;
}

export function load_native_session(): Promise<void> {
  if (!IS_DESKTOP) return Promise.resolve();
  if (!state.metadataLoad) {
    const load = (async () => {
      const status = as_record(await host_transport().invoke('cloud_auth_metadata'));
      if (!is_generation(status.generation)) throw fail('Invalid native session metadata');
      // An older answer than what a sign-in event already gave us says nothing new.
      if (status.generation >= state.adoptedGeneration) adopt_native_session(status);
    })();
    state.metadataLoad = load;
    load.catch(() => {
      if (state.metadataLoad === load) state.metadataLoad = null;
    });
  }
  return state.metadataLoad;
}

// A call that crossed a switch belongs to the workspace it was made for: its answer and its
// failure alike (the core refuses it as a stale session) are dropped with one text.
async function unless_switched(call: Promise<unknown>, generation: number): Promise<unknown> {
  let answer: unknown;
  try {
    answer = await call;
  } catch (error) {
    if (state.adoptedGeneration !== generation) throw fail('Workspace changed');
    throw error;
  }
  if (state.adoptedGeneration !== generation) throw fail('Workspace changed');
  return answer;
}

// Storage and media commands of the core. Failures come back in the interface language.
export async function invoke_with_generation<T = unknown>(
  command: string,
  args?: InvokeArgs,
  options?: InvokeOptions,
): Promise<T> {
  try {
    await load_native_session();
    const generation = state.adoptedGeneration;
    const answer = is_byte_body(args)
      ? host_transport().invoke(command, args, {
          ...options,
          headers: { ...options?.headers, 'x-plumweft-generation': String(generation) },
        })
      : host_transport().invoke(command, { ...args, expectedGeneration: generation }, options);
    return (await unless_switched(answer, generation)) as T;
  } catch (error) {
    throw new Error(translate_backend_error(error));
  }
}

function cloud_scope_moved(): boolean {
  return (
    state.mode === 'cloud' &&
    (state.nativeAccount !== state.scopeAccount || state.scopeGeneration !== state.adoptedGeneration)
  );
}

// Cloud commands inside the selected workspace. Their errors stay untranslated: the cloud
// client sorts them by their machine codes.
export async function guarded_invoke<T = unknown>(
  command: string,
  args?: Record<string, unknown>,
  expectedAccount?: string | null,
): Promise<T> {
  await load_native_session();
  if (expectedAccount != null && expectedAccount !== state.nativeAccount) throw fail('Workspace changed');
  if (cloud_scope_moved()) throw fail('Workspace changed');
  const generation = state.adoptedGeneration;
  const answer = host_transport().invoke(command, { ...args, expectedGeneration: generation });
  return (await unless_switched(answer, generation)) as T;
}

export function run_guarded<T>(start: () => Promise<T>): Promise<T> {
  if (state.changing) return Promise.reject(fail('Workspace is changing'));
  let operation: Promise<T>;
  try {
    operation = start();
  } catch (error) {
    operation = Promise.reject(error);
  }
  state.inFlight.add(operation);
  const settle = () => {
    state.inFlight.delete(operation);
  };
  operation.then(settle, settle);
  return operation;
}

export async function run_scope_transition<T>(change: () => Promise<T>): Promise<T> {
  if (state.changing) throw fail('Workspace is already changing');
  state.changing = true;
  try {
    // Every running operation must have finished before the switch, also when one of them
    // fails early: a failed transition must not leave the others running into the new scope.
    const outcomes = await Promise.allSettled([...state.inFlight]);
    const failed = outcomes.find((outcome) => outcome.status === 'rejected');
    if (failed) throw (failed as PromiseRejectedResult).reason;
    return await change();
  } finally {
    state.changing = false;
  }
}

export function on_media_reset(hook: () => void): () => void {
  mediaResetHooks.add(hook);
  return () => {
    mediaResetHooks.delete(hook);
  };
}

// The media caches (object addresses, the own-clipboard-copy marker) register their resets
// here; every switch forgets them together with the media folder.
export function reset_media_caches(): void {
  for (const hook of [...mediaResetHooks]) {
    try {
      hook();
    } catch (error) {
      console.error(error);
    }
  }
  state.mediaFolder = '';
  state.mediaEpoch += 1;
}

export interface WorkspaceSelection extends NativeSessionStatus {
  assetsDir: string;
}

function read_selection(answer: unknown, assetsDir: unknown): WorkspaceSelection {
  const record = as_record(answer);
  return { ...record, accountId: (record.accountId ?? null) as string | null, generation: record.generation as number,
    assetsDir: typeof assetsDir === 'string' ? assetsDir : '' };
}

// The state changes that end a native switch: the selection's answer and the answer of
// copying a local canvas into the cloud both end here. Call inside run_scope_transition.
export function adopt_workspace_switch(
  answer: WorkspaceSelection,
  mode: WorkspaceMode,
  session: BridgeSession | null,
): void {
  if (mode === 'cloud' && answer.accountId !== session?.accountId) throw fail('Account changed');
  adopt_native_session(answer);
  reset_media_caches();
  state.scopeGeneration = answer.generation;
  state.mode = mode;
  state.scopeAccount = mode === 'cloud' ? answer.accountId : null;
  state.mediaFolder = answer.assetsDir;
}

// The answer of cloud_copy_local_project carries its media folder inside loadResult.
export function read_cloud_copy_answer(answer: unknown): WorkspaceSelection {
  return read_selection(answer, as_record(as_record(answer).loadResult).assetsDir);
}

export function select_workspace(session: BridgeSession | null, mode: WorkspaceMode): Promise<unknown> {
  if (mode === 'cloud' && !session) return Promise.reject(fail('Sign in first'));
  return run_scope_transition(async () => {
    if (IS_DESKTOP) {
      await load_native_session();
      const raw = await host_transport().invoke('cloud_workspace_select', {
        expectedGeneration: state.adoptedGeneration,
        mode,
      });
      const answer = read_selection(raw, as_record(raw).assetsDir);
      adopt_workspace_switch(answer, mode, session);
      return answer;
    }
    return select_browser_workspace(session, mode);
  });
}

async function select_browser_workspace(session: BridgeSession | null, mode: WorkspaceMode): Promise<unknown> {
  if (!webServices) throw fail('Browser workspace stores are not set up');
  const opened = mode === 'cloud' && session ? await webServices.open_outbox(session.accountId) : null;
  const previous = state.browserStore;
  if (previous) {
    try {
      await previous.close();
    } catch (error) {
      await opened?.close();
      throw error;
    }
  }
  reset_media_caches();
  state.browserStore = opened;
  state.mode = mode;
  state.scopeAccount = mode === 'cloud' && session ? session.accountId : null;
  return webServices.load_workspace();
}

export function assert_cloud_scope(session: BridgeSession): void {
  session.assertCurrent();
  if (state.mode !== 'cloud' || state.scopeAccount !== session.accountId) {
    throw fail('Select this account workspace first');
  }
  if (IS_DESKTOP && (state.nativeAccount !== session.accountId || state.scopeGeneration !== state.adoptedGeneration)) {
    throw fail('Workspace changed');
  }
}

export function storage_scope_key(): string {
  return state.mode === 'local' ? 'local' : `account:production:${state.scopeAccount ?? ''}`;
}

// ---- copying a local canvas into the account's cloud workspace ----

export interface CloudCopyResult {
  project: unknown;
  loadResult: unknown;
  [key: string]: unknown;
}

function check_copy_request(session: BridgeSession, context: CloudOperationContext, destinationId?: string | null): void {
  context.assertCurrent();
  if (!is_cloud_identifier(session.accountId)) throw fail('Invalid cloud account');
  if (destinationId != null && !is_cloud_identifier(destinationId)) throw fail('Invalid cloud identifier');
  if (state.mode !== 'local' || context.session.accountId !== session.accountId) throw fail('Choose a local canvas first');
}

export function copy_local_canvas_to_cloud(
  project: Project,
  session: BridgeSession,
  context: CloudOperationContext,
  destinationId?: string | null,
): Promise<CloudCopyResult> {
  try {
    check_copy_request(session, context, destinationId);
  } catch (error) {
    return Promise.reject(error);
  }
  return run_scope_transition(() =>
    IS_DESKTOP
      ? copy_through_core(project, session, context, destinationId ?? null)
      : copy_in_browser(project, session, context, destinationId ?? null),
  );
}

async function copy_through_core(
  project: Project,
  session: BridgeSession,
  context: CloudOperationContext,
  destinationId: string | null,
): Promise<CloudCopyResult> {
  await load_native_session();
  const raw = await host_transport().invoke('cloud_copy_local_project', {
    expectedGeneration: state.adoptedGeneration,
    project,
    destinationId,
  });
  adopt_workspace_switch(read_cloud_copy_answer(raw), 'cloud', session);
  context.assertCurrent();
  return as_record(raw) as CloudCopyResult;
}

function idb_request<T>(db: IDBDatabase, store: string, mode: IDBTransactionMode, start: (objects: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    const transaction = db.transaction(store, mode);
    const request = start(transaction.objectStore(store));
    transaction.oncomplete = () => resolve(request.result);
    transaction.onabort = () => reject(transaction.error ?? new Error('IndexedDB transaction aborted'));
  });
}

function stored_cloud_workspace(value: unknown): Workspace | null {
  if (value === undefined || value === null) return null;
  // A stored document the page cannot read is kept, never saved over.
  const workspace = parseWorkspace(value);
  if (!workspace) throw fail('Invalid cloud workspace');
  return workspace;
}

function enter_browser_cloud(outbox: WebOutboxHandle, session: BridgeSession): void {
  reset_media_caches();
  state.browserStore = outbox;
  state.mode = 'cloud';
  state.scopeAccount = session.accountId;
}

// Every distinct media file of the copy moves under a fresh name into the account's store.
async function copy_browser_media(copy: Project, local: IDBDatabase, outbox: WebOutboxHandle, context: CloudOperationContext): Promise<void> {
  const renamed = new Map<string, string>();
  for (const item of copy.items) {
    const source = item.assetId;
    if (typeof source !== 'string' || renamed.has(source)) continue;
    context.assertCurrent();
    const blob = await idb_request(local, 'assets', 'readonly', (objects) => objects.get(source));
    if (!(blob instanceof Blob)) throw fail('Source asset missing');
    context.assertCurrent();
    const name = `${crypto.randomUUID()}.${extensionOf(source)}`;
    if (!isAssetId(name)) throw fail('Invalid source asset');
    await idb_request(outbox.database, 'assets', 'readwrite', (objects) => objects.put(blob, name));
    renamed.set(source, name);
  }
  for (const item of copy.items) {
    if (typeof item.assetId === 'string') item.assetId = renamed.get(item.assetId)!;
  }
}

async function copy_into_outbox(
  project: Project,
  session: BridgeSession,
  context: CloudOperationContext,
  destinationId: string | null,
  outbox: WebOutboxHandle,
  local: IDBDatabase,
): Promise<CloudCopyResult> {
  const stored = stored_cloud_workspace(await idb_request(outbox.database, 'state', 'readonly', (objects) => objects.get('workspace')));
  const existing = destinationId === null ? undefined : stored?.projects.find((entry) => entry.id === destinationId);
  if (stored && existing) {
    await outbox.saveWorkspace({ ...stored, activeProjectId: existing.id }, context);
    context.assertCurrent();
    enter_browser_cloud(outbox, session);
    return { project: existing, loadResult: await webServices!.load_workspace() };
  }
  const copy: Project = { ...structuredClone(project), id: destinationId ?? crypto.randomUUID() };
  await copy_browser_media(copy, local, outbox, context);
  const projects = [...(stored?.projects ?? []), copy];
  // The document must be able to hold what its canvases use (pen paths need format 4).
  const schemaVersion = Math.max(3, canvasFormatVersion(projects)) as Workspace['schemaVersion'];
  await outbox.saveWorkspace({ schemaVersion, activeProjectId: copy.id, projects }, context, [copy.id]);
  context.assertCurrent();
  enter_browser_cloud(outbox, session);
  return { project: copy, loadResult: await webServices!.load_workspace() };
}

async function copy_in_browser(
  project: Project,
  session: BridgeSession,
  context: CloudOperationContext,
  destinationId: string | null,
): Promise<CloudCopyResult> {
  const services = webServices;
  if (!services?.open_local_database) throw fail('Browser workspace stores are not set up');
  const local = await services.open_local_database();
  const outbox = await services.open_outbox(session.accountId);
  try {
    return await copy_into_outbox(project, session, context, destinationId, outbox, local);
  } catch (error) {
    // The copy's own failure is the answer. A close that fails too (its drain meets the same
    // failed save) must still not leave the connection open: nothing will use this one again.
    if (state.browserStore !== outbox) {
      await Promise.resolve()
        .then(() => outbox.close())
        .catch(() => outbox.database.close());
    }
    throw error;
  }
}
