// The web UI's account calls. Every answer of the core is checked here before the main view
// sees it; command failures pass through as the core's raw error texts, which the account
// controller sorts by their machine codes.

import { adopt_native_session, adopted_generation, browser_outbox_store } from '../frame/bridge/workspaceBridge';
import type { Project } from '../model/types';
import { IS_DESKTOP, host_transport } from '../frame/bridge/transport';
import { current_ui_language } from '../frame/i18n/language';
import { open_external_url } from '../frame/openExternal';
import {
  cancellation_error,
  check_cloud_id,
  cloud_failure_reason,
  throw_if_aborted,
  CloudSyncError,
  invoke_cloud_command,
  on_session_ended,
  type CloudFailureReason,
  type CloudOperationContext,
  type FailureDetail,
} from './operation';
import { check_view_session, type CloudViewSession } from './session';
import { check_share_token, check_sharing, type SharingSave, type SharingSettings } from './sharing/sharingSettings';
import { commit_transport, type UploadAsset } from './sync/commitTransport';
import { CanvasDownload, type ReceivedCanvas } from './sync/download';
import type { AdoptPlacement } from './sync/records';
import { MediaTransfer } from './sync/media';
import { assert_account_workspace, type AssetBinding } from './sync/transferShared';
import { record_sync_failure, sync_failure_recorder } from './syncDiagnostics';
import { SyncCancelled, SyncEngine, type SyncFailureEvent, type SyncState, type SyncTimers } from './sync/engine';
import {
  context_session,
  desktop_outbox,
  is_web_sync_outbox,
  only_canvas,
  web_outbox,
  type AccountOutbox,
  type WebSyncOutbox,
} from './sync/outboxAdapters';
import { ACCOUNT_WIDE_BLOCKS, type CanvasState, type CanvasStatusRecord } from './sync/records';
import { list_canvases } from './sync/canvasList';
import { browser_watch_page, watch_sync, type RemoteListener, type ServerCanvasRow, type WatchPage } from './sync/watch';
import { as_record } from '../model/record';
import {
  check_challenge,
  check_collaborations,
  check_device_id,
  check_devices,
  check_profile,
  check_quota,
  local_session_of,
  type AccountProfile,
  type AccountQuota,
  type Collaboration,
  type DeviceSession,
  type LocalSession,
  type OtpChallenge,
} from './accountAnswers';

export type SignedOutReason = 'device_limit' | 'remote';

export interface CloudClientOptions {
  // The https origin of the cloud service; null when this build or run has none.
  origin: string | null;
  // Epoch milliseconds.
  now?: () => number;
  // The web edition: the origin that serves the cloud API, which is the page's own; the
  // client works only while the page is still there.
  webOrigin?: string;
  fetch?: typeof fetch;
  // The media steps of a commit and the canvas download; built with the client, whose
  // requests they make.
  media?: (client: CloudClient) => CloudMedia;
  downloads?: (client: CloudClient) => CanvasDownloads;
  // Web edition: the account's browser outbox; the one the workspace bridge holds by default.
  webOutbox?: () => WebSyncOutbox | null;
  diagnostics?: SyncDiagnosticsSink;
  random?: () => number;
  timers?: SyncTimers;
  page?: WatchPage;
}

export interface CloudMedia {
  uploadAsset: UploadAsset;
}

export interface CanvasDownloads {
  downloadCanvas(canvasId: string, context: CloudOperationContext, placement?: AdoptPlacement): Promise<ReceivedCanvas>;
  resolveConflict(canvasId: string, context: CloudOperationContext, keepLocal?: boolean): Promise<ReceivedCanvas>;
  receiveAsset(binding: AssetBinding, context: CloudOperationContext, reuseLocal: boolean): Promise<void>;
}

export interface SyncDiagnosticsSink {
  // The engine's failure reports.
  engineFailure(event: SyncFailureEvent): void;
  // A failure the client itself decides on.
  record(event: {
    outcome: 'retry' | 'blocked' | 'error';
    reason: CloudFailureReason;
    stage?: string;
    fault?: string;
  }): void;
}

export interface UploadedProject {
  canvasId: string;
  revision: string;
}

export interface ApiAnswer {
  status: number;
  body: unknown;
  etag?: string | null;
}

export type ApiMethod = 'GET' | 'POST' | 'DELETE';

// 8 MiB + 4 KiB: the largest answer the web edition reads.
export const WEB_RESPONSE_LIMIT = 8392704;
export const EXPLICIT_RETRY_BUDGET_MS = 12000;
export const VERIFY_POLL_MS = 200;
export const SYNC_FAILED = 'Synchronization failed';

const SIGNED_OUT_REASONS = new Map<unknown, SignedOutReason>([
  ['device_limit', 'device_limit'],
  ['remote', 'remote'],
  ['session_device_limit', 'device_limit'],
  ['session_signed_out_remotely', 'remote'],
]);

const LOGIN_ID = /^[a-f0-9-]{36}$/;

// One browser sign-in per page: the core keeps a single pending sign-in, so a second
// client's start would only discard the first one's listener.
let browserLoginRunning = false;

export { cancellation_error } from './operation';

function page_origin(): string | null {
  return typeof globalThis.location === 'object' ? globalThis.location.origin : null;
}

// Stops at one byte past the limit, so a huge answer is never held whole.
export async function read_limited_text(response: Response): Promise<string> {
  if (response.body === null) throw new Error('Empty response');
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > WEB_RESPONSE_LIMIT) {
      await reader.cancel().catch(() => undefined);
      throw new Error('Response too large');
    }
    chunks.push(value);
  }
  const whole = new Uint8Array(size);
  let at = 0;
  for (const chunk of chunks) {
    whole.set(chunk, at);
    at += chunk.byteLength;
  }
  return new TextDecoder().decode(whole);
}

function web_headers(method: string, hasBody: boolean, revision: string | null | undefined): Record<string, string> {
  const headers: Record<string, string> = { Accept: 'application/json' };
  if (method !== 'GET') headers['X-Plumweft-CSRF'] = '1';
  if (hasBody) headers['Content-Type'] = 'application/json';
  if (revision === null) headers['If-None-Match'] = '*';
  else if (revision !== undefined) headers['If-Match'] = `"${revision}"`;
  return headers;
}


function parse_origin(origin: string | null): string | null {
  if (origin === null) return null;
  let url: URL;
  try {
    url = new URL(origin);
  } catch {
    throw new Error('Invalid cloud service origin');
  }
  // Only a bare origin: the login URL check relies on plain prefix comparison.
  if (url.protocol !== 'https:' || url.origin !== origin) throw new Error('Invalid cloud service origin');
  return origin;
}

function default_web_outbox(): WebSyncOutbox | null {
  const store = browser_outbox_store();
  return is_web_sync_outbox(store) ? store : null;
}

// The account's browser store as it is open at each call: a reload of the cloud workspace
// closes the store it replaces, and the engine and the watch outlive that reload.
function store_open_now(current: () => WebSyncOutbox): WebSyncOutbox {
  const { accountId, environment } = current();
  return {
    accountId,
    environment,
    drain: async () => current().drain(),
    list: async () => current().list(),
    get: async (canvasId) => current().get(canvasId),
    enableCanvas: async (canvasId, context) => current().enableCanvas(canvasId, context),
    acknowledge: async (canvasId, mutationId, revision, context) => current().acknowledge(canvasId, mutationId, revision, context),
    block: async (canvasId, mutationId, reason, context) => current().block(canvasId, mutationId, reason, context),
    resume: async (canvasId, reason) => current().resume(canvasId, reason),
  };
}

function abortable_sleep(ms: number, signal: AbortSignal): Promise<void> {
  throw_if_aborted(signal);
  return new Promise((resolve, reject) => {
    const onAbort = () => {
      clearTimeout(timer);
      reject(cancellation_error());
    };
    const timer = setTimeout(() => {
      signal.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    signal.addEventListener('abort', onAbort, { once: true });
  });
}

function error_fields(detail: FailureDetail | null | undefined) {
  const fields = detail ?? {};
  return {
    code: typeof fields.code === 'string' ? fields.code : undefined,
    status: typeof fields.status === 'number' ? fields.status : undefined,
    requestId: fields.requestId,
    fault: fields.fault as CloudSyncError['fault'],
    stage: fields.stage as CloudSyncError['stage'],
  };
}

// The blocks an explicit upload lifts: the user dealt with the sign-in or the storage, or
// retries a one-off refusal that would otherwise keep the canvas on this device for good.
const UPLOAD_RESUMES: ReadonlySet<unknown> = new Set(['needs_login', 'quota_exceeded', 'error']);

function blocked_reason(rows: readonly CanvasState[], canvasId: string | undefined): CloudFailureReason {
  const own = rows.find((row) => row.canvasId === canvasId && row.blocked !== null);
  const account = rows.find((row) => ACCOUNT_WIDE_BLOCKS.has(row.blocked));
  const any = rows.find((row) => row.blocked !== null);
  return (own ?? account ?? any)?.blocked ?? 'error';
}

interface EngineSlot {
  engine: SyncEngine;
  context: CloudOperationContext;
  canvasId: string | null;
  detach: () => void;
}

async function invoke_command(command: string, args?: Record<string, unknown>): Promise<unknown> {
  return host_transport().invoke(command, args);
}

export class CloudClient {
  readonly explicitRetryBudgetMs = EXPLICIT_RETRY_BUDGET_MS;
  private readonly origin: string | null;
  private readonly webOrigin: string | null;
  private readonly fetcher: typeof fetch;
  private readonly now: () => number;
  private reason: SignedOutReason | null = null;
  private unreadable = false;
  private readonly media: CloudMedia;
  private readonly downloads: CanvasDownloads;
  private readonly webOutbox: () => WebSyncOutbox | null;
  private readonly diagnostics: SyncDiagnosticsSink;
  private readonly random: (() => number) | undefined;
  private readonly timers: SyncTimers | undefined;
  private readonly page: WatchPage;
  private slot: EngineSlot | null = null;

  constructor(options: CloudClientOptions) {
    this.origin = parse_origin(options.origin);
    this.webOrigin = options.webOrigin ?? page_origin();
    this.fetcher = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
    this.now = options.now ?? Date.now;
    const transfer = { client: this, fetch: this.fetcher, webOrigin: this.webOrigin ?? undefined, now: this.now };
    this.media = options.media?.(this) ?? new MediaTransfer(transfer);
    this.downloads = options.downloads?.(this) ?? new CanvasDownload(transfer);
    this.webOutbox = options.webOutbox ?? default_web_outbox;
    this.diagnostics = options.diagnostics ?? { engineFailure: sync_failure_recorder, record: record_sync_failure };
    this.random = options.random;
    this.timers = options.timers;
    this.page = options.page ?? browser_watch_page();
  }

  // ---- sync -------------------------------------------------------------------------------

  private outboxFor(context: CloudOperationContext): AccountOutbox {
    assert_account_workspace(context);
    if (IS_DESKTOP) return desktop_outbox(context);
    const current = () => {
      const outbox = this.webOutbox();
      if (!outbox || outbox.accountId !== context.session.accountId) throw new Error('Select this account workspace first');
      return outbox;
    };
    return web_outbox(store_open_now(current), context);
  }

  listCanvases(context: CloudOperationContext): Promise<ServerCanvasRow[]> {
    return list_canvases((path) => this.request('GET', path, undefined, context));
  }

  // The outbox rows of the account's cloud workspace, for the canvas list's sync statuses.
  async listCanvasStates(context: CloudOperationContext): Promise<readonly CanvasStatusRecord[]> {
    const states = await this.outboxFor(context).statuses();
    context.assertCurrent();
    return states;
  }

  async getCanvasState(canvasId: string, context: CloudOperationContext): Promise<CanvasState | null> {
    const outbox = this.outboxFor(context);
    check_cloud_id(canvasId, 'canvas');
    const state = await outbox.get(canvasId);
    context.assertCurrent();
    return state;
  }

  engine(context: CloudOperationContext, canvasId?: string): SyncEngine {
    const filter = canvasId ?? null;
    assert_account_workspace(context);
    const existing = this.slot;
    if (existing && existing.context === context && existing.canvasId === filter) return existing.engine;
    if (existing) this.retire(existing);
    const outbox = this.outboxFor(context);
    const engine = new SyncEngine(
      filter === null ? outbox : only_canvas(outbox, check_cloud_id(filter, 'canvas')),
      context_session(context),
      commit_transport(
        (...args) => this.raw(...args),
        (localAssetId, during) => this.media.uploadAsset(localAssetId, during),
      ),
      {
        online: this.page.online(),
        onFailure: (event) => this.diagnostics.engineFailure(event),
        random: this.random,
        timers: this.timers,
      },
    );
    const onAbort = () => {
      if (this.slot?.engine === engine) this.retire(this.slot);
    };
    context.signal.addEventListener('abort', onAbort, { once: true });
    const slot: EngineSlot = {
      engine,
      context,
      canvasId: filter,
      detach: () => context.signal.removeEventListener('abort', onAbort),
    };
    this.slot = slot;
    if (context.signal.aborted) onAbort();
    return engine;
  }

  private retire(slot: EngineSlot): void {
    slot.detach();
    if (this.slot === slot) this.slot = null;
    slot.engine.stop().catch(() => undefined);
  }

  async syncNow(context: CloudOperationContext, canvasId?: string): Promise<void> {
    const deadline = this.now() + EXPLICIT_RETRY_BUDGET_MS;
    for (;;) {
      const engine = this.engine(context, canvasId);
      try {
        return await this.syncOnce(context, engine, canvasId, deadline);
      } catch (error) {
        // The watch of the same context may take the engine slot while this run is under way
        // (its own sync of every canvas); the retired engine's run ends as cancelled with the
        // work still pending in the outbox. That is no failure of this call: run again.
        const cancelled = error instanceof SyncCancelled || (error instanceof Error && error.name === 'AbortError');
        const replaced = cancelled && this.slot?.engine !== engine && !context.signal.aborted;
        if (!replaced || this.now() >= deadline) throw error;
        context.assertCurrent();
      }
    }
  }

  private async syncOnce(
    context: CloudOperationContext,
    engine: SyncEngine,
    canvasId: string | undefined,
    deadline: number,
  ): Promise<void> {
    await this.settled(engine, engine.start());
    while (engine.state.status === 'backoff') {
      const waiting = engine.state;
      const wait = waiting.retryInMs ?? 0;
      if (this.now() + wait > deadline) throw new CloudSyncError('retryable', error_fields(engine.state.lastFailure));
      await abortable_sleep(wait, context.signal);
      context.assertCurrent();
      // The engine's own retry timer is due at the same moment. A request on top of the run
      // it started would make that run loop once more at once and skip the backoff.
      await engine.whenIdle();
      context.assertCurrent();
      if (engine.state === waiting) {
        await this.settled(engine, engine.syncNow());
      }
    }
    const state = engine.state;
    if (state.status === 'blocked') {
      const rows = await this.outboxFor(context).list();
      const scoped = canvasId === undefined ? rows : rows.filter((row) => row.canvasId === canvasId);
      throw new CloudSyncError(blocked_reason(scoped, state.canvasId), error_fields(state.lastFailure));
    }
    if (state.status === 'error') throw new Error(SYNC_FAILED);
    if (state.status === 'offline') throw new CloudSyncError('retryable', { fault: 'network' });
    if (state.status !== 'synced') throw cancellation_error();
  }

  // A run that failed into the error state is judged by that state below.
  private async settled(engine: SyncEngine, run: Promise<void>): Promise<void> {
    try {
      await run;
    } catch (error) {
      if (engine.state.status !== 'error') throw error;
    }
  }

  async uploadProject(project: Pick<Project, 'id'>, context: CloudOperationContext): Promise<UploadedProject> {
    const canvasId = check_cloud_id(project.id, 'canvas');
    const outbox = this.outboxFor(context);
    const before = await outbox.get(canvasId);
    if (before === null) await outbox.enable(canvasId);
    else if (UPLOAD_RESUMES.has(before.blocked)) await outbox.resume(canvasId, before.blocked!);
    await this.syncNow(context, canvasId);
    const began = this.now();
    let state = await this.getCanvasState(canvasId, context);
    while (
      state !== null &&
      (state.baseRevision === null || state.pending !== null) &&
      state.blocked === null &&
      this.now() - began < EXPLICIT_RETRY_BUDGET_MS
    ) {
      await abortable_sleep(VERIFY_POLL_MS, context.signal);
      await this.syncNow(context, canvasId);
      state = await this.getCanvasState(canvasId, context);
    }
    if (state === null || state.baseRevision === null || state.pending !== null) {
      this.diagnostics.record({ outcome: 'error', reason: 'retryable', stage: 'verify', fault: 'client' });
      throw new CloudSyncError('retryable', { stage: 'verify', fault: 'client' });
    }
    return { canvasId, revision: state.baseRevision };
  }

  downloadCanvas(canvasId: string, context: CloudOperationContext, placement: AdoptPlacement = {}): Promise<ReceivedCanvas> {
    return this.downloads.downloadCanvas(canvasId, context, placement);
  }

  resolveConflict(canvasId: string, context: CloudOperationContext, keepLocal = true): Promise<ReceivedCanvas> {
    return this.downloads.resolveConflict(canvasId, context, keepLocal);
  }

  // The live room's media: sent like a commit's, received like a download's.
  uploadAsset(localAssetId: string, context: CloudOperationContext): Promise<AssetBinding> {
    return this.media.uploadAsset(localAssetId, context);
  }

  receiveAsset(binding: AssetBinding, context: CloudOperationContext, reuseLocal: boolean): Promise<void> {
    return this.downloads.receiveAsset(binding, context, reuseLocal);
  }

  watch(context: CloudOperationContext, onState: (state: SyncState) => void, onRemote?: RemoteListener): () => void {
    const isCurrent = () => {
      try {
        context.assertCurrent();
        return true;
      } catch {
        return false;
      }
    };
    // A workspace that cannot sync is told at once rather than at the first timer.
    this.engine(context);
    return watch_sync({
      engine: () => this.engine(context),
      runningEngine: () => (this.slot?.context === context ? this.slot.engine : null),
      isCurrent,
      listCanvases: () => this.listCanvases(context),
      listOutbox: () => this.outboxFor(context).list(),
      page: this.page,
      onState,
      onRemote,
    });
  }

  // ---- account ----------------------------------------------------------------------------

  get enabled(): boolean {
    return IS_DESKTOP || (this.webOrigin !== null && this.webOrigin === page_origin());
  }

  onSessionEnded(listener: () => void): () => void {
    return on_session_ended(listener);
  }

  async raw(
    method: ApiMethod,
    path: string,
    body?: unknown,
    context?: CloudOperationContext,
    signal?: AbortSignal,
    revision?: string | null,
  ): Promise<ApiAnswer> {
    if (!this.enabled) throw new Error('Cloud is unavailable on this origin');
    const active = signal ?? context?.signal;
    const check = () => {
      context?.assertCurrent();
      throw_if_aborted(active);
    };
    check();
    let answer: ApiAnswer;
    if (IS_DESKTOP) {
      if (!context) throw new Error('A signed-in account is required.');
      answer = await invoke_cloud_command<ApiAnswer>('cloud_api_request', { method, path, body, revision }, context);
    } else {
      answer = await this.fetch_answer(method, path, body, active, revision, check);
    }
    check();
    return answer;
  }

  async request<T = unknown>(
    method: ApiMethod,
    path: string,
    body?: unknown,
    context?: CloudOperationContext,
    signal?: AbortSignal,
    revision?: string | null,
  ): Promise<T> {
    const answer = await this.raw(method, path, body, context, signal, revision);
    if (answer.status < 200 || answer.status > 299) cloud_failure_reason(answer);
    return answer.body as T;
  }

  private async fetch_answer(
    method: string,
    path: string,
    body: unknown,
    signal: AbortSignal | undefined,
    revision: string | null | undefined,
    check: () => void,
  ): Promise<ApiAnswer> {
    const hasBody = body !== undefined;
    let response: Response;
    try {
      response = await this.fetcher(`${this.webOrigin}/api/cloud/v1${path}`, {
        method,
        headers: web_headers(method, hasBody, revision),
        credentials: 'same-origin',
        cache: 'no-store',
        redirect: 'error',
        signal,
        body: hasBody ? JSON.stringify(body) : undefined,
      });
    } catch {
      check();
      throw new CloudSyncError('retryable', { fault: 'network' });
    }
    const text = await read_limited_text(response);
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      if (!response.ok) cloud_failure_reason({ status: response.status }, 'invalid_response');
      throw new Error('Invalid cloud response');
    }
    const etag = response.headers.get('ETag');
    return etag === null ? { status: response.status, body: parsed } : { status: response.status, body: parsed, etag };
  }

  // Hands a native AuthStatus to the bridge and keeps what the core said about the last
  // sign-out; a status the bridge refuses changes nothing here.
  track(status: unknown): void {
    const record = as_record(status);
    adopt_native_session(record);
    this.unreadable = record.signInUnreadable === true;
    this.reason = SIGNED_OUT_REASONS.get(record.signedOutReason) ?? null;
  }

  private nowSeconds(): number {
    return Math.floor(this.now() / 1000);
  }

  // A status that names no account is no session; one that does must pass the session check.
  private native_session(status: Record<string, unknown>): CloudViewSession | null {
    if (status.accountId === null || status.accountId === undefined) return null;
    const session = check_view_session(status, this.nowSeconds());
    return { ...session, nativeGeneration: status.generation as number };
  }

  private async native_status(command: string, args?: Record<string, unknown>, signal?: AbortSignal) {
    throw_if_aborted(signal);
    const status = as_record(await invoke_command(command, args));
    this.track(status);
    throw_if_aborted(signal);
    return status;
  }

  private require_enabled(): void {
    if (!this.enabled) throw new Error('Cloud is unavailable');
  }

  private web_session(body: unknown): CloudViewSession {
    return { ...check_view_session(as_record(body), this.nowSeconds()), nativeGeneration: 0 };
  }

  // The web edition keeps the failure of a non-2xx answer; 2xx answers pass on their body.
  private async web_call(method: ApiMethod, path: string, body: unknown, signal?: AbortSignal): Promise<unknown> {
    const answer = await this.raw(method, path, body, undefined, signal);
    if (answer.status < 200 || answer.status > 299) cloud_failure_reason(answer);
    return answer.body;
  }

  async localSession(signal?: AbortSignal): Promise<LocalSession> {
    if (!IS_DESKTOP || !this.enabled) return { state: 'none' };
    const status = await this.native_status('cloud_auth_metadata', undefined, signal);
    return local_session_of(status, this.nowSeconds());
  }

  async me(signal?: AbortSignal): Promise<CloudViewSession | null> {
    if (!this.enabled) return null;
    if (IS_DESKTOP) return this.native_session(await this.native_status('cloud_auth_status', undefined, signal));
    const answer = await this.raw('GET', '/me', undefined, undefined, signal);
    if (answer.status === 401) {
      this.reason = SIGNED_OUT_REASONS.get(as_record(answer.body).code) ?? null;
      return null;
    }
    if (answer.status !== 200) cloud_failure_reason(answer);
    return this.web_session(answer.body);
  }

  async requestOtp(email: string, signal?: AbortSignal): Promise<OtpChallenge> {
    this.require_enabled();
    throw_if_aborted(signal);
    const answer = IS_DESKTOP
      ? await invoke_command('cloud_auth_request', { email })
      : await this.web_call('POST', '/auth/otp/request', { email }, signal);
    throw_if_aborted(signal);
    return check_challenge(answer);
  }

  async verifyOtp(challenge: string, token: string, signal?: AbortSignal): Promise<CloudViewSession> {
    return this.sign_in('cloud_auth_verify', '/auth/otp/verify', { challenge, token }, signal);
  }

  async signInPassword(email: string, password: string, signal?: AbortSignal): Promise<CloudViewSession> {
    return this.sign_in('cloud_auth_password', '/auth/password/login', { email, password }, signal);
  }

  private async sign_in(
    command: string,
    path: string,
    body: Record<string, unknown>,
    signal?: AbortSignal,
  ): Promise<CloudViewSession> {
    this.require_enabled();
    if (IS_DESKTOP) {
      const session = this.native_session(await this.native_status(command, body, signal));
      if (session === null) throw new Error('Invalid cloud account');
      return session;
    }
    throw_if_aborted(signal);
    const answer = await this.web_call('POST', path, body, signal);
    throw_if_aborted(signal);
    return this.web_session(answer);
  }

  async logout(signal?: AbortSignal): Promise<void> {
    if (IS_DESKTOP) {
      await this.native_status('cloud_auth_logout', { expectedGeneration: adopted_generation() }, signal);
      return;
    }
    throw_if_aborted(signal);
    await this.web_call('POST', '/auth/logout', {}, signal);
    throw_if_aborted(signal);
  }

  async profile(context: CloudOperationContext, welcome = false): Promise<AccountProfile | null> {
    const answer = welcome
      ? await this.request('POST', '/account/welcome/complete', {}, context)
      : await this.request('GET', '/account/profile', undefined, context);
    return check_profile(answer);
  }

  async quota(context: CloudOperationContext): Promise<AccountQuota> {
    return check_quota(await this.request('GET', '/quota', undefined, context));
  }

  async devices(context: CloudOperationContext): Promise<DeviceSession[]> {
    return check_devices(await this.request('GET', '/account/sessions', undefined, context));
  }

  async signOutDevice(id: string, context: CloudOperationContext): Promise<void> {
    const checked = check_device_id(id);
    await this.request('POST', `/account/sessions/${checked}/revoke`, {}, context);
  }

  async collaborations(context: CloudOperationContext): Promise<Collaboration[]> {
    return check_collaborations(await this.request('GET', '/collaborations', undefined, context));
  }

  // Without a body the canvas's sharing settings are read, with one they are saved.
  async sharing(canvasId: string, context: CloudOperationContext, body?: SharingSave): Promise<SharingSettings> {
    const id = check_cloud_id(canvasId, 'canvas');
    const path = `/canvases/${id}/sharing`;
    const answer = body === undefined ? await this.request('GET', path, undefined, context) : await this.request('POST', path, body, context);
    return check_sharing(answer);
  }

  async leaveCollaboration(token: string, context: CloudOperationContext): Promise<void> {
    await this.request('POST', `/shared/${check_share_token(token)}/leave`, {}, context);
  }

  signedOutReason(): SignedOutReason | null {
    return this.reason;
  }

  signInUnreadable(): boolean {
    return this.unreadable;
  }

  async signInBrowser(signal?: AbortSignal): Promise<CloudViewSession> {
    if (!IS_DESKTOP || this.origin === null) throw new Error('Browser login unavailable');
    throw_if_aborted(signal);
    if (browserLoginRunning) throw new Error('Browser login already in progress');
    browserLoginRunning = true;

    let cancelling: Promise<void> | null = null;
    const cancel = () => {
      cancelling ??= invoke_command('cloud_auth_browser_cancel').then(
        () => undefined,
        () => undefined,
      );
    };
    signal?.addEventListener('abort', cancel);
    try {
      const started = as_record(await invoke_command('cloud_auth_browser_start', { language: current_ui_language() }));
      throw_if_aborted(signal);
      const url = this.checked_login_url(started.url);
      // The service's page speaks the interface's language.
      await open_external_url(`${url}&lang=${encodeURIComponent(current_ui_language())}`);
      throw_if_aborted(signal);
      const status = as_record(await invoke_command('cloud_auth_browser_finish'));
      this.track(status);
      throw_if_aborted(signal);
      const session = check_view_session(status, Math.floor(this.now() / 1000));
      return { ...session, nativeGeneration: status.generation as number };
    } catch (error) {
      // Also after a failed start: the core may hold a pending sign-in and its busy flag.
      cancel();
      throw error;
    } finally {
      signal?.removeEventListener('abort', cancel);
      if (cancelling) await cancelling;
      browserLoginRunning = false;
    }
  }

  // The core builds the address from its own origin setting; opening anything else in the
  // user's browser would hand the sign-in to whoever controls that answer.
  private checked_login_url(url: unknown): string {
    const prefix = `${this.origin}/auth?desktop=`;
    if (typeof url !== 'string' || !url.startsWith(prefix) || !LOGIN_ID.test(url.slice(prefix.length))) {
      throw new Error('Invalid login URL');
    }
    return url;
  }
}
