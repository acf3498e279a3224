// The worker that empties the outbox: one canvas at a time it asks the service whether the
// pending mutation was already committed, commits it if not, and acknowledges or blocks it.
// A run holds one session lease; anything that ends the lease, the engine or the network
// cancels the run without touching the outbox.

import {
  CloudSyncError,
  failure_detail,
  type CloudEnvironment,
  type CloudOperationContext,
  type FailureDetail,
  type SessionLease,
} from '../operation';
import { check_cloud_revision } from '../operation';
import {
  ACCOUNT_WIDE_BLOCKS,
  deep_frozen,
  deep_frozen_copy,
  type BlockedReason,
  type CanvasState,
  type MutationReceipt,
  type PendingMutation,
} from './records';
import { retry_delay_ms } from './retry';

export type SyncStatus = 'stopped' | 'offline' | 'syncing' | 'backoff' | 'blocked' | 'synced' | 'error';

export interface SyncState {
  readonly status: SyncStatus;
  readonly pendingCount: number | null;
  readonly canvasId?: string;
  readonly mutationId?: string;
  readonly retryInMs?: number;
  readonly lastFailure?: FailureDetail | null;
  readonly errorCode?: 'storage_failed' | 'transport_failed';
}

export const SYNC_CANCELLED = 'Cloud synchronization run cancelled';

export class SyncCancelled extends Error {
  constructor() {
    super(SYNC_CANCELLED);
    this.name = 'SyncCancelled';
  }
}

// What the engine reads of a canvas state; an outbox whose full records are costly to
// read (each holds its latest snapshot) answers these through `work`.
export type CanvasWork = Pick<CanvasState, 'canvasId' | 'pending' | 'blocked'>;

export interface SyncOutbox {
  readonly accountId: string;
  readonly environment: CloudEnvironment;
  // Its rows are read for each call alone and held by nobody else (the desktop's are parsed
  // from the command's answer): the engine freezes the pending mutation in place instead of
  // copying a megabyte snapshot first.
  readonly handsOverRows?: true;
  drain(): Promise<void>;
  list(): Promise<readonly CanvasState[]>;
  work?(): Promise<readonly CanvasWork[]>;
  acknowledge(canvasId: string, mutationId: string, revision: string, context: CloudOperationContext): Promise<unknown>;
  block(canvasId: string, mutationId: string, reason: BlockedReason, context: CloudOperationContext): Promise<unknown>;
}

export interface SyncSession {
  capture(): SessionLease | Promise<SessionLease>;
  assertCurrent(lease: SessionLease): void;
  isCurrent(lease: SessionLease): boolean;
}

export type QueryAnswer = { status: 'committed'; receipt: MutationReceipt } | { status: 'not_found' };

export interface SyncTransport {
  query(mutation: PendingMutation, context: CloudOperationContext): Promise<QueryAnswer>;
  commit(mutation: PendingMutation, context: CloudOperationContext): Promise<MutationReceipt>;
}

export interface SyncFailureEvent {
  outcome: 'retry' | 'blocked' | 'error';
  reason: string;
  detail: FailureDetail | null;
  attempt: number;
  error: unknown;
}

export interface SyncTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface SyncEngineOptions {
  online?: boolean;
  onFailure?: (event: SyncFailureEvent) => void;
  random?: () => number;
  timers?: SyncTimers;
}

const INITIAL: SyncState = Object.freeze({ status: 'stopped', pendingCount: null });

const GLOBAL_TIMERS: SyncTimers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

// The late answer of fn is dropped: once the run is aborted nothing may act on it.
function raced<T>(work: Promise<T>, signal: AbortSignal): Promise<T> {
  if (signal.aborted) return Promise.reject(new SyncCancelled());
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(new SyncCancelled());
    signal.addEventListener('abort', onAbort, { once: true });
    work.then(
      (value) => {
        signal.removeEventListener('abort', onAbort);
        resolve(value);
      },
      (error: unknown) => {
        signal.removeEventListener('abort', onAbort);
        reject(error);
      },
    );
  });
}

export class SyncEngine {
  private current: SyncState = INITIAL;
  private started = false;
  private starting: Promise<void> | null = null;
  private lease: SessionLease | null = null;
  private detachLease: (() => void) | null = null;
  private online: boolean;
  private requested = false;
  private controller: AbortController | null = null;
  private active: Promise<void> | null = null;
  private timer: unknown = null;
  private attempt = 0;
  private readonly onFailure?: (event: SyncFailureEvent) => void;
  private readonly random: () => number;
  private readonly timers: SyncTimers;

  constructor(
    private readonly outbox: SyncOutbox,
    private readonly session: SyncSession,
    private readonly transport: SyncTransport,
    options: SyncEngineOptions = {},
  ) {
    this.online = options.online ?? true;
    this.onFailure = options.onFailure;
    this.random = options.random ?? Math.random;
    this.timers = options.timers ?? GLOBAL_TIMERS;
  }

  get state(): SyncState {
    return this.current;
  }

  // The retry number the next scheduled retry uses.
  get attempts(): number {
    return this.attempt;
  }

  // Settles when the run in progress, if any, has ended (its failure ignored).
  whenIdle(): Promise<void> {
    if (!this.active) return Promise.resolve();
    return this.active.then(
      () => undefined,
      () => undefined,
    );
  }

  async start(): Promise<void> {
    if (!this.started) {
      this.starting ??= this.begin().finally(() => {
        this.starting = null;
      });
      await this.starting;
    }
    await this.syncNow();
  }

  private async begin(): Promise<void> {
    const lease = await this.session.capture();
    if (lease.accountId !== this.outbox.accountId || lease.environment !== this.outbox.environment) {
      throw new Error('The session and outbox belong to different accounts or environments');
    }
    this.started = true;
    this.lease = lease;
    const onAbort = () => {
      if (this.lease === lease) this.cancel('stopped');
    };
    lease.signal.addEventListener('abort', onAbort, { once: true });
    this.detachLease = () => lease.signal.removeEventListener('abort', onAbort);
    if (lease.signal.aborted) onAbort();
  }

  async stop(): Promise<void> {
    this.cancel('stopped');
    await this.active?.catch(() => undefined);
    try {
      await this.outbox.drain();
    } catch (error) {
      this.setState({ status: 'error', pendingCount: null, errorCode: 'storage_failed' });
      throw error;
    }
  }

  setOnline(flag: boolean): void {
    this.online = flag;
    if (flag) {
      if (this.started) this.syncNow().catch(() => undefined);
    } else {
      this.cancel('offline');
    }
  }

  async syncNow(): Promise<void> {
    const lease = this.lease;
    if (!this.started || lease === null) throw new Error('Start the cloud sync engine before requesting work');
    this.session.assertCurrent(lease);
    this.clearTimer();
    if (!this.online) {
      this.setState({ status: 'offline', pendingCount: null });
      return;
    }
    this.requested = true;
    if (this.active) {
      if (this.controller?.signal.aborted) {
        const previous = this.active;
        return previous.then(
          () => this.again(),
          () => this.again(),
        );
      }
      return this.active;
    }
    const controller = new AbortController();
    this.controller = controller;
    const context: CloudOperationContext = {
      session: lease,
      signal: controller.signal,
      assertCurrent: () => {
        if (!this.started || !this.online || controller.signal.aborted || this.lease !== lease) throw new SyncCancelled();
        this.session.assertCurrent(lease);
      },
    };
    const run = this.guardedRun(context, controller, lease);
    this.active = run;
    const forget = () => {
      if (this.active === run) this.active = null;
    };
    run.then(forget, forget);
    return run;
  }

  private again(): Promise<void> {
    return this.started && this.online ? this.syncNow() : Promise.resolve();
  }

  private async guardedRun(context: CloudOperationContext, controller: AbortController, lease: SessionLease): Promise<void> {
    try {
      await this.runRequested(context);
    } catch (error) {
      const valid = !controller.signal.aborted && this.started && this.lease === lease && this.session.isCurrent(lease);
      if (valid && this.current.status !== 'error') {
        const stage = (error as { stage?: unknown } | null)?.stage ?? 'outbox';
        const detail: FailureDetail = { stage, fault: 'client' };
        this.report({ outcome: 'error', reason: 'error', detail, attempt: this.attempt, error });
        this.setState({ status: 'error', pendingCount: null, errorCode: 'storage_failed', lastFailure: detail });
      }
      throw error;
    }
  }

  private async runRequested(context: CloudOperationContext): Promise<void> {
    let again: boolean;
    do {
      this.requested = false;
      await this.drainQueue(context);
      context.assertCurrent();
      again = this.requested;
      if (again) this.clearTimer();
    } while (again);
  }

  private async checked<T>(context: CloudOperationContext, fn: () => Promise<T>): Promise<T> {
    context.assertCurrent();
    let result: T;
    try {
      result = await raced(Promise.resolve().then(fn), context.signal);
    } catch (error) {
      context.assertCurrent();
      throw error;
    }
    context.assertCurrent();
    return result;
  }

  private async drainQueue(context: CloudOperationContext): Promise<void> {
    for (;;) {
      await this.checked(context, () => this.outbox.drain());
      const rows = await this.checked(context, () => (this.outbox.work ? this.outbox.work() : this.outbox.list()));
      const kept = rows.filter((row) => row.pending !== null);
      const pendingCount = kept.length;
      if (kept.some((row) => ACCOUNT_WIDE_BLOCKS.has(row.blocked))) {
        this.setState({ status: 'blocked', pendingCount });
        return;
      }
      const row = kept.find((candidate) => candidate.blocked === null);
      if (!row) {
        this.setState({ status: pendingCount > 0 ? 'blocked' : 'synced', pendingCount });
        return;
      }
      const mutation = this.outbox.handsOverRows ? deep_frozen(row.pending!) : deep_frozen_copy(row.pending!);
      if (mutation.accountId !== context.session.accountId) throw new Error('Pending mutation account mismatch');
      this.setState({ status: 'syncing', pendingCount, canvasId: row.canvasId, mutationId: mutation.mutationId });

      let receipt: MutationReceipt;
      try {
        receipt = await this.send(mutation, context);
      } catch (error) {
        context.assertCurrent();
        if (!(error instanceof CloudSyncError)) {
          const stage = (error as { stage?: unknown } | null)?.stage;
          const detail: FailureDetail = stage === undefined ? { fault: 'client' } : { stage, fault: 'client' };
          this.report({ outcome: 'error', reason: 'error', detail, attempt: this.attempt, error });
          this.setState({ status: 'error', pendingCount, errorCode: 'transport_failed', lastFailure: detail });
          throw error;
        }
        const detail = failure_detail(error);
        const retry = error.reason === 'retryable';
        this.report({ outcome: retry ? 'retry' : 'blocked', reason: error.reason, detail, attempt: this.attempt, error });
        if (retry) {
          this.scheduleRetry(context, mutation, pendingCount, error);
          return;
        }
        const reason = error.reason as BlockedReason;
        await this.checked(context, () => this.outbox.block(row.canvasId, mutation.mutationId, reason, context));
        this.setState({ status: 'blocked', pendingCount, canvasId: row.canvasId, lastFailure: detail });
        return;
      }
      await this.checked(context, () =>
        this.outbox.acknowledge(row.canvasId, mutation.mutationId, receipt.revision, context),
      );
      this.attempt = 0;
    }
  }

  private async send(mutation: PendingMutation, context: CloudOperationContext): Promise<MutationReceipt> {
    const answer = await this.checked(context, () => this.transport.query(mutation, context));
    const receipt =
      answer.status === 'committed'
        ? answer.receipt
        : await this.checked(context, () => this.transport.commit(mutation, context));
    if (receipt.mutationId !== mutation.mutationId) throw new Error('Server acknowledged a different mutation');
    check_cloud_revision(receipt.revision);
    return receipt;
  }

  private scheduleRetry(
    context: CloudOperationContext,
    mutation: PendingMutation,
    pendingCount: number,
    error?: unknown,
  ): void {
    context.assertCurrent();
    const delay = retry_delay_ms(this.attempt, this.random);
    this.attempt += 1;
    this.clearTimer();
    this.setState({
      status: 'backoff',
      pendingCount,
      canvasId: mutation.canvasId,
      mutationId: mutation.mutationId,
      retryInMs: delay,
      lastFailure: failure_detail(error),
    });
    const lease = this.lease;
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      if (this.started && this.online && lease !== null && this.lease === lease && this.session.isCurrent(lease)) {
        this.syncNow().catch(() => undefined);
      }
    }, delay);
  }

  private cancel(status: 'stopped' | 'offline'): void {
    this.clearTimer();
    this.requested = false;
    this.controller?.abort(new SyncCancelled());
    if (status === 'stopped') {
      this.started = false;
      this.lease = null;
      this.detachLease?.();
      this.detachLease = null;
    }
    this.setState({ status, pendingCount: null });
  }

  private report(event: SyncFailureEvent): void {
    try {
      this.onFailure?.(event);
    } catch {
      // A failing diagnostics recorder must not change what the engine does.
    }
  }

  private setState(state: SyncState): void {
    this.current = Object.freeze({ ...state });
  }

  private clearTimer(): void {
    if (this.timer !== null) {
      this.timers.clearTimeout(this.timer);
      this.timer = null;
    }
  }
}
