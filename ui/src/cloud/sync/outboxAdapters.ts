// The account outbox as the sync engine and the cloud client see it: the native outbox behind
// its commands on the desktop, the account's browser outbox in the web edition. Both answer
// the same records; a canvas filter narrows either one to one canvas.

import {
  SESSION_CHANGED,
  invoke_cloud_command,
  type CloudEnvironment,
  type CloudOperationContext,
  type SessionLease,
} from '../operation';
import type { CanvasWork, SyncOutbox, SyncSession } from './engine';
import type { BlockedReason, CanvasState, CanvasStatusRecord } from './records';

export interface AccountOutbox extends SyncOutbox {
  statuses(): Promise<readonly CanvasStatusRecord[]>;
  get(canvasId: string): Promise<CanvasState | null>;
  resume(canvasId: string, reason: BlockedReason): Promise<unknown>;
  enable(canvasId: string): Promise<unknown>;
}

// What the cloud client needs of the web edition's browser outbox.
export interface WebSyncOutbox {
  readonly accountId: string;
  readonly environment: CloudEnvironment;
  drain(): Promise<void>;
  list(): Promise<readonly CanvasState[]>;
  get(canvasId: string): Promise<CanvasState | null | undefined>;
  enableCanvas(canvasId: string, context: CloudOperationContext): Promise<CanvasState>;
  acknowledge(canvasId: string, mutationId: string, revision: string, context: CloudOperationContext): Promise<unknown>;
  block(canvasId: string, mutationId: string, reason: BlockedReason, context: CloudOperationContext): Promise<unknown>;
  resume(canvasId: string, reason: BlockedReason): Promise<unknown>;
}

export function is_web_sync_outbox(value: unknown): value is WebSyncOutbox {
  if (typeof value !== 'object' || value === null) return false;
  const record = value as Record<string, unknown>;
  return ['drain', 'list', 'get', 'enableCanvas', 'acknowledge', 'block', 'resume'].every(
    (name) => typeof record[name] === 'function',
  );
}

function canvas_states<T = CanvasState>(answer: unknown): T[] {
  if (!Array.isArray(answer)) throw new Error('Invalid cloud outbox answer');
  return answer as T[];
}

export function desktop_outbox(context: CloudOperationContext): AccountOutbox {
  const call = (command: string, args: Record<string, unknown>) => invoke_cloud_command(command, args, context);
  // A transition is only meaningful inside the operation that decided on it.
  const transition = async (command: string, args: Record<string, unknown>, during: CloudOperationContext) => {
    during.assertCurrent();
    const answer = await invoke_cloud_command(command, args, during);
    during.assertCurrent();
    return answer;
  };
  return {
    accountId: context.session.accountId,
    environment: 'production',
    handsOverRows: true,
    async drain() {
      context.assertCurrent();
    },
    async list() {
      return canvas_states(await call('cloud_outbox_list', {}));
    },
    // Without the snapshots, which can be megabytes per canvas and which the list never reads.
    async statuses() {
      return canvas_states<CanvasStatusRecord>(await call('cloud_outbox_list', { statusOnly: true }));
    },
    async work() {
      return canvas_states<CanvasWork>(await call('cloud_outbox_work', {}));
    },
    async get(canvasId) {
      const answer = await call('cloud_outbox_get', { canvasId });
      return (answer ?? null) as CanvasState | null;
    },
    // Only the engine acknowledges and blocks, and it waits for the change to be stored: the
    // record comes back without its snapshots, megabytes it would throw away.
    acknowledge: (canvasId, mutationId, revision, during) =>
      transition('cloud_outbox_ack', { canvasId, mutationId, revision, withoutSnapshots: true }, during),
    block: (canvasId, mutationId, reason, during) =>
      transition('cloud_outbox_block', { canvasId, mutationId, reason, withoutSnapshots: true }, during),
    resume: (canvasId, reason) => transition('cloud_outbox_resume', { canvasId, reason }, context),
    enable: (canvasId) => transition('cloud_outbox_enable', { canvasId }, context),
  };
}

export function web_outbox(outbox: WebSyncOutbox, context: CloudOperationContext): AccountOutbox {
  return {
    accountId: outbox.accountId,
    environment: outbox.environment,
    drain: () => outbox.drain(),
    list: async () => [...(await outbox.list())],
    statuses: async () => [...(await outbox.list())],
    get: async (canvasId) => (await outbox.get(canvasId)) ?? null,
    acknowledge: (canvasId, mutationId, revision, during) => outbox.acknowledge(canvasId, mutationId, revision, during),
    block: (canvasId, mutationId, reason, during) => outbox.block(canvasId, mutationId, reason, during),
    resume: (canvasId, reason) => outbox.resume(canvasId, reason),
    enable: (canvasId) => outbox.enableCanvas(canvasId, context),
  };
}

export function only_canvas(outbox: SyncOutbox, canvasId: string): SyncOutbox {
  const work = outbox.work?.bind(outbox);
  return {
    accountId: outbox.accountId,
    environment: outbox.environment,
    ...(outbox.handsOverRows && { handsOverRows: true as const }),
    drain: () => outbox.drain(),
    list: async () => (await outbox.list()).filter((row) => row.canvasId === canvasId),
    ...(work && { work: async () => (await work()).filter((row) => row.canvasId === canvasId) }),
    acknowledge: (...args) => outbox.acknowledge(...args),
    block: (...args) => outbox.block(...args),
  };
}

export function context_session(context: CloudOperationContext): SyncSession {
  const assertCurrent = (lease: SessionLease) => {
    if (lease !== context.session) throw new Error(SESSION_CHANGED);
    context.assertCurrent();
  };
  return {
    capture() {
      context.assertCurrent();
      return context.session;
    },
    assertCurrent,
    isCurrent(lease) {
      try {
        assertCurrent(lease);
        return true;
      } catch {
        return false;
      }
    },
  };
}
