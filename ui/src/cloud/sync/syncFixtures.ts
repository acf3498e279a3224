// Small in-memory outbox, session and transport for the sync engine's tests.

import { CloudSessionScope, create_operation_context, type CloudOperationContext, type SessionLease } from '../operation';
import type { QueryAnswer, SyncOutbox, SyncSession, SyncTransport } from './engine';
import type { BlockedReason, CanvasState, MutationReceipt, PendingMutation } from './records';

export const ACCOUNT = 'account_2f1c6a52-8a5e-4a43-9b1e-0c6f5b7d9e01';
export const OTHER_ACCOUNT = 'account_7d0e4b1a-3c2f-4e5d-8a9b-1c2d3e4f5a6b';

export function canvas_id(n: number): string {
  return `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
}

export function mutation_id(n: number): string {
  return `11111111-0000-4000-8000-${String(n).padStart(12, '0')}`;
}

export function project(id: string, assetIds: string[] = []) {
  return {
    id,
    name: 'Board',
    createdAt: '2026-01-01T00:00:00.000Z',
    updatedAt: '2026-01-01T00:00:00.000Z',
    viewport: { x: 0, y: 0, zoom: 1 },
    items: assetIds.map((assetId, index) => ({ id: `item-${index}`, type: 'image', assetId })),
  } as never;
}

export interface RowOptions {
  pending?: number | null;
  baseRevision?: string | null;
  blocked?: BlockedReason | null;
  accountId?: string;
  assets?: string[];
  lastAck?: { mutationId: string; revision: string } | null;
}

export function canvas_row(n: number, options: RowOptions = {}): CanvasState {
  const canvasId = canvas_id(n);
  const accountId = options.accountId ?? ACCOUNT;
  const baseRevision = options.baseRevision === undefined ? null : options.baseRevision;
  const snapshot = { project: project(canvasId, options.assets), contentFingerprint: 'f'.repeat(64), serializedBytes: 100 };
  const pending: PendingMutation | null =
    options.pending === null
      ? null
      : { accountId, canvasId, mutationId: mutation_id(options.pending ?? n), localVersion: 2, baseRevision, snapshot };
  return {
    accountId,
    canvasId,
    localProjectId: canvasId,
    localVersion: 2,
    acknowledgedVersion: pending ? 1 : 2,
    baseRevision,
    latest: snapshot,
    pending,
    blocked: options.blocked ?? null,
    lastAcknowledgement: options.lastAck ?? null,
  };
}

export class FakeOutbox implements SyncOutbox {
  readonly environment = 'production' as const;
  readonly rows = new Map<string, CanvasState>();
  readonly calls: string[] = [];
  listFailure: Error | null = null;
  drainFailure: Error | null = null;

  constructor(
    rows: CanvasState[] = [],
    readonly accountId = ACCOUNT,
  ) {
    for (const row of rows) this.rows.set(row.canvasId, row);
  }

  async drain(): Promise<void> {
    this.calls.push('drain');
    if (this.drainFailure) throw this.drainFailure;
  }

  async list(): Promise<CanvasState[]> {
    this.calls.push('list');
    if (this.listFailure) throw this.listFailure;
    return [...this.rows.values()].sort((a, b) => (a.canvasId < b.canvasId ? -1 : 1));
  }

  async acknowledge(canvasId: string, mutationId: string, revision: string): Promise<CanvasState> {
    this.calls.push(`ack ${canvasId} ${mutationId} ${revision}`);
    const row = this.rows.get(canvasId)!;
    const next = { ...row, pending: null, baseRevision: revision, lastAcknowledgement: { mutationId, revision } };
    this.rows.set(canvasId, next);
    return next;
  }

  async block(canvasId: string, mutationId: string, reason: BlockedReason): Promise<CanvasState> {
    this.calls.push(`block ${canvasId} ${mutationId} ${reason}`);
    const row = this.rows.get(canvasId)!;
    const next = { ...row, blocked: reason };
    this.rows.set(canvasId, next);
    return next;
  }

  changes(): string[] {
    return this.calls.filter((call) => call.startsWith('ack') || call.startsWith('block'));
  }
}

export function scope_session(scope: CloudSessionScope): SyncSession {
  return {
    capture: () => scope.capture(),
    assertCurrent: (lease: SessionLease) => scope.assertCurrent(lease),
    isCurrent: (lease: SessionLease) => scope.isCurrent(lease),
  };
}

export function signed_in_scope(accountId = ACCOUNT): CloudSessionScope {
  const scope = new CloudSessionScope('production');
  scope.switchAccount(accountId);
  return scope;
}

export function operation_context(scope: CloudSessionScope, signal?: AbortSignal): CloudOperationContext {
  return create_operation_context({
    scope,
    signedIn: () => (scope.accountId ? { accountId: scope.accountId, expiresAt: 2_000_000_000 } : null),
    viewOpen: () => true,
    nowSeconds: () => 1_800_000_000,
    signal,
  });
}

type Step = (mutation: PendingMutation) => Promise<unknown> | unknown;

// Answers each call from its queue; an empty queue falls back to not_found / a fresh revision.
export class FakeTransport implements SyncTransport {
  readonly queries: string[] = [];
  readonly commits: string[] = [];
  readonly queryAnswers: Step[] = [];
  readonly commitAnswers: Step[] = [];
  private revision = 0;

  async query(mutation: PendingMutation): Promise<QueryAnswer> {
    this.queries.push(mutation.mutationId);
    const step = this.queryAnswers.shift();
    return step ? ((await step(mutation)) as QueryAnswer) : { status: 'not_found' };
  }

  async commit(mutation: PendingMutation): Promise<MutationReceipt> {
    this.commits.push(mutation.mutationId);
    const step = this.commitAnswers.shift();
    if (step) return (await step(mutation)) as MutationReceipt;
    this.revision += 1;
    return { mutationId: mutation.mutationId, revision: `rev-${this.revision}` };
  }
}

export function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

// The browser outbox as the cloud client sees it, over the same in-memory rows.
export class FakeWebOutbox extends FakeOutbox {
  // A state get() answers instead of the stored row, to model a save that lands meanwhile.
  override_get: ((canvasId: string) => CanvasState | null) | null = null;

  async get(canvasId: string): Promise<CanvasState | null> {
    this.calls.push(`get ${canvasId}`);
    if (this.override_get) return this.override_get(canvasId);
    return this.rows.get(canvasId) ?? null;
  }

  async enableCanvas(canvasId: string): Promise<CanvasState> {
    this.calls.push(`enable ${canvasId}`);
    const row = canvas_row(Number(canvasId.slice(-12)));
    this.rows.set(canvasId, row);
    return row;
  }

  async resume(canvasId: string, reason: BlockedReason): Promise<CanvasState> {
    this.calls.push(`resume ${canvasId} ${reason}`);
    const row = { ...this.rows.get(canvasId)!, blocked: null };
    this.rows.set(canvasId, row);
    return row;
  }

  readonly database = {} as IDBDatabase;

  async saveWorkspace(): Promise<void> {}

  close(): void {}
}

export interface FakeRequest {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: unknown;
}

export type FakeRoute = (request: FakeRequest) => { status: number; body: unknown } | undefined;

// A fetch that answers the cloud API from one routing function and records every request.
export function fake_service(route: FakeRoute) {
  const requests: FakeRequest[] = [];
  const fetcher: typeof globalThis.fetch = async (input, init) => {
    const url = new URL(String(input));
    const path = url.pathname.replace(/^\/api\/cloud\/v1/, '') + url.search;
    const request: FakeRequest = {
      method: init?.method ?? 'GET',
      path,
      headers: (init?.headers ?? {}) as Record<string, string>,
      body: typeof init?.body === 'string' ? JSON.parse(init.body) : undefined,
    };
    requests.push(request);
    const answer = route(request) ?? { status: 404, body: { code: 'not_found' } };
    const headers = { 'Content-Type': 'application/json' };
    return new Response(JSON.stringify(answer.body), { status: answer.status, headers });
  };
  return { fetch: fetcher, requests };
}
