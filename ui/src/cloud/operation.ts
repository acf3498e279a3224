// The operation context every cloud call of the web UI runs in, the identifier rules of the
// cloud code, and the reduction of every failed request to one reason the outbox, the sync
// engine and the messages understand.

import { guarded_invoke } from '../frame/bridge/workspaceBridge';
import { is_cloud_identifier } from './session';

export type CloudEnvironment = 'development' | 'production';

export const SESSION_CHANGED = 'The account session changed before this operation completed.';
export const ACCOUNT_REQUIRED = 'A signed-in account is required.';
export const CANCELLED_VIEW_CLOSED = 'Cancelled: view closed';
export const CANCELLED_OPERATION_STOPPED = 'Cancelled: operation stopped';
export const CANCELLED_ACCOUNT_CHANGED = 'Cancelled: account session changed';

export interface SessionLease {
  readonly accountId: string;
  readonly environment: CloudEnvironment;
  readonly generation: number;
  readonly signal: AbortSignal;
}

export function cancellation_error(message = 'Cancelled'): DOMException {
  return new DOMException(message, 'AbortError');
}

export function throw_if_aborted(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw cancellation_error();
}

export class CloudSessionScope {
  readonly environment: CloudEnvironment;
  private account: string | null = null;
  private counter = 0;
  private controller = new AbortController();

  constructor(environment: string) {
    if (environment !== 'development' && environment !== 'production') throw new Error('Invalid cloud environment');
    this.environment = environment;
  }

  get accountId(): string | null {
    return this.account;
  }

  get generation(): number {
    return this.counter;
  }

  switchAccount(accountId: string | null): void {
    if (accountId !== null) check_cloud_id(accountId, 'account');
    this.controller.abort(new Error(SESSION_CHANGED));
    this.controller = new AbortController();
    this.account = accountId;
    this.counter += 1;
  }

  capture(): SessionLease {
    if (this.account === null) throw new Error(ACCOUNT_REQUIRED);
    return Object.freeze({
      accountId: this.account,
      environment: this.environment,
      generation: this.counter,
      signal: this.controller.signal,
    });
  }

  isCurrent(lease: SessionLease): boolean {
    return (
      lease.accountId === this.account &&
      lease.environment === this.environment &&
      lease.generation === this.counter &&
      lease.signal === this.controller.signal &&
      !lease.signal.aborted
    );
  }

  assertCurrent(lease: SessionLease): void {
    if (!this.isCurrent(lease)) throw new Error(SESSION_CHANGED);
  }

  async run<T>(fn: (lease: SessionLease) => Promise<T> | T): Promise<T> {
    const lease = this.capture();
    try {
      return await fn(lease);
    } finally {
      this.assertCurrent(lease);
    }
  }
}

export interface CloudOperationContext {
  readonly session: SessionLease;
  readonly signal: AbortSignal;
  assertCurrent(): void;
}

export interface OperationContextSource {
  scope: CloudSessionScope;
  // The main view's signed-in account, or null.
  signedIn: () => { accountId: string; expiresAt: number } | null;
  viewOpen: () => boolean;
  // Unix seconds; the clock by default.
  nowSeconds?: () => number;
  // The operation's own signal (the main view stops its operations through it).
  signal?: AbortSignal;
}

export class NeedsLoginError extends Error {
  readonly code = 'needs_login';
  constructor() {
    super(ACCOUNT_REQUIRED);
  }
}

// One per operation: the signed-in account of this moment, a lease on it, and one signal
// that an ended lease aborts too.
export function create_operation_context(source: OperationContextSource): CloudOperationContext {
  const now = source.nowSeconds ?? (() => Math.floor(Date.now() / 1000));
  const signedIn = source.signedIn();
  if (signedIn === null || !(signedIn.expiresAt > now())) throw new NeedsLoginError();
  const session = source.scope.capture();
  const controller = new AbortController();
  const follow = (from: AbortSignal) => {
    if (from.aborted) controller.abort(from.reason);
    else from.addEventListener('abort', () => controller.abort(from.reason), { once: true });
  };
  follow(session.signal);
  if (source.signal) follow(source.signal);
  return {
    session,
    signal: controller.signal,
    assertCurrent() {
      if (!source.viewOpen()) throw cancellation_error(CANCELLED_VIEW_CLOSED);
      if (source.signal?.aborted) throw cancellation_error(CANCELLED_OPERATION_STOPPED);
      const account = source.signedIn()?.accountId ?? null;
      if (account !== session.accountId) throw cancellation_error(CANCELLED_ACCOUNT_CHANGED);
      source.scope.assertCurrent(session);
    },
  };
}

const REVISION = /^[\x21\x23-\x7e]{1,128}$/;

export function check_cloud_id(value: unknown, kind?: string): string {
  if (!is_cloud_identifier(value)) throw new Error(kind ? `Invalid cloud ${kind}` : 'Invalid cloud identifier');
  return value;
}

export function is_cloud_revision(value: unknown): value is string {
  return typeof value === 'string' && REVISION.test(value);
}

export function check_cloud_revision(value: unknown): string {
  if (!is_cloud_revision(value)) throw new Error('Invalid cloud revision');
  return value;
}

export const CLOUD_STAGES = [
  'query',
  'asset_prepare',
  'asset_reserve',
  'asset_part',
  'asset_complete',
  'commit',
  'verify',
  'outbox',
] as const;
export type CloudStage = (typeof CLOUD_STAGES)[number];

export type CloudFailureReason = 'retryable' | 'needs_login' | 'quota_exceeded' | 'conflict' | 'remote_deleted' | 'error';
export type CloudFault = 'network' | 'invalid_response' | 'client';

const REQUEST_ID = /^[\da-f-]{36}$/i;

export interface CloudSyncErrorFields {
  code?: string;
  status?: number;
  requestId?: unknown;
  fault?: CloudFault;
  stage?: CloudStage;
}

export class CloudSyncError extends Error {
  readonly reason: CloudFailureReason;
  readonly code?: string;
  readonly status?: number;
  readonly requestId?: string;
  readonly fault?: CloudFault;
  stage?: CloudStage;

  constructor(reason: CloudFailureReason, fields: CloudSyncErrorFields = {}) {
    super(`Cloud synchronization transport failed: ${reason}`);
    this.name = 'CloudSyncError';
    this.reason = reason;
    if (fields.code !== undefined) this.code = fields.code;
    if (fields.status !== undefined) this.status = fields.status;
    if (typeof fields.requestId === 'string' && REQUEST_ID.test(fields.requestId)) this.requestId = fields.requestId;
    if (fields.fault !== undefined) this.fault = fields.fault;
    if (fields.stage !== undefined) this.stage = fields.stage;
  }
}

function is_stage(value: unknown): value is CloudStage {
  return (CLOUD_STAGES as readonly unknown[]).includes(value);
}

// The innermost stage wins: an error that already names one keeps it.
export async function with_stage<T>(stage: CloudStage, fn: () => Promise<T> | T): Promise<T> {
  try {
    return await fn();
  } catch (error) {
    if (typeof error === 'object' && error !== null && !is_stage((error as { stage?: unknown }).stage)) {
      try {
        (error as { stage?: unknown }).stage = stage;
      } catch {
        // A frozen error keeps going without a stage.
      }
    }
    throw error;
  }
}

export interface FailureDetail {
  code?: unknown;
  status?: unknown;
  requestId?: unknown;
  stage?: unknown;
  fault?: unknown;
}

export function failure_detail(error: unknown): FailureDetail | null {
  if (typeof error !== 'object' || error === null) return null;
  const source = error as Record<string, unknown>;
  const detail: FailureDetail = {};
  let any = false;
  for (const key of ['code', 'status', 'requestId', 'stage', 'fault'] as const) {
    if (source[key] !== undefined) {
      detail[key] = source[key];
      any = true;
    }
  }
  return any ? detail : null;
}

const SESSION_ENDED_CODES = new Set([
  'session_expired',
  'session_reauthentication_required',
  'session_device_limit',
  'session_signed_out_remotely',
  'session_required',
  'invalid_session_credential',
]);
const QUOTA_CODES = new Set(['quota_exceeded', 'quota_or_upload_limit', 'live_canvas_limit']);
const BUSY_CODES = new Set(['upload_busy', 'part_busy', 'session_refresh_busy']);

const sessionEndedListeners = new Set<() => void>();

export function on_session_ended(listener: () => void): () => void {
  sessionEndedListeners.add(listener);
  return () => {
    sessionEndedListeners.delete(listener);
  };
}

function notify_session_ended(): void {
  for (const listener of [...sessionEndedListeners]) {
    try {
      listener();
    } catch {
      // One listener's failure must not keep the others from hearing it.
    }
  }
}

export interface FailedAnswer {
  status: number;
  body?: unknown;
  requestId?: unknown;
}

function reason_of(status: number, code: string | undefined): CloudFailureReason {
  if (status === 401) {
    if (code !== undefined && SESSION_ENDED_CODES.has(code)) notify_session_ended();
    return 'needs_login';
  }
  if (code === 'canvas_removed') return 'remote_deleted';
  if (status === 412) return 'conflict';
  if (code !== undefined && QUOTA_CODES.has(code)) return 'quota_exceeded';
  if (status >= 500 || status === 429 || (code !== undefined && BUSY_CODES.has(code))) return 'retryable';
  return 'error';
}

// Throws the failure of an HTTP answer.
export function cloud_failure_reason(answer: FailedAnswer, fault: CloudFault = 'client'): never {
  const body = answer.body;
  const raw = typeof body === 'object' && body !== null ? (body as Record<string, unknown>).code : undefined;
  const code = typeof raw === 'string' ? raw : undefined;
  const requestId =
    answer.requestId ?? (typeof body === 'object' && body !== null ? (body as Record<string, unknown>).requestId : undefined);
  throw new CloudSyncError(reason_of(answer.status, code), { code, status: answer.status, fault, requestId });
}

const NATIVE_HTTP = /^cloud_http_(\d{3})(?::([a-z0-9_]{0,64}):([\da-fA-F-]{0,36}))?$/;

// The web UI's failure for the error text of a native cloud command, or null for a text that
// is no transport failure.
function native_cloud_failure(text: unknown): CloudSyncError | null {
  if (text === 'cloud_network_unavailable') return new CloudSyncError('retryable', { fault: 'network' });
  if (text === 'cloud_invalid_response') return new CloudSyncError('retryable', { fault: 'invalid_response' });
  const match = typeof text === 'string' ? NATIVE_HTTP.exec(text) : null;
  if (!match) return null;
  try {
    cloud_failure_reason({ status: Number(match[1]), body: { code: match[2] || undefined }, requestId: match[3] || undefined });
  } catch (error) {
    return error as CloudSyncError;
  }
  return null;
}

// Texts that are no transport failure are thrown unchanged.
export function map_native_cloud_error(text: unknown): never {
  throw native_cloud_failure(text) ?? text;
}

function error_text(error: unknown): unknown {
  return error instanceof Error ? error.message : error;
}

export async function invoke_cloud_command<T = unknown>(
  command: string,
  args: Record<string, unknown>,
  context: CloudOperationContext,
): Promise<T> {
  try {
    return await guarded_invoke<T>(command, args, context.session.accountId);
  } catch (error) {
    context.assertCurrent();
    throw_if_aborted(context.signal);
    throw native_cloud_failure(error_text(error)) ?? error;
  }
}
