// A live room in memory that judges commits as the cloud service's rooms do: replay by
// mutation id, pause, generation, base sequence, conflicts on touched ids, canvas validity.
// Tests reach it through `api()`, with hooks that fail calls before or after the room acts.

import { isValidProject } from '../../model/document';
import type { Project } from '../../model/types';
import type { LiveCommitPayload } from '../journal';
import { apply_live_ops, type LiveAssetBinding, type LiveOp } from '../ops';
import type { LiveApi, LiveChange } from '../session';

export interface RoomFailure {
  status?: number;
  code?: string;
  message?: string;
}

export function room_error({ status, code, message }: RoomFailure): Error {
  return Object.assign(new Error(message ?? code ?? `status ${status}`), { status, code });
}

export type RoomCall = 'open' | 'changes' | 'wait' | 'commit' | 'upload' | 'hydrate';

// A hook answers an error to throw, or nothing to let the call through.
export type RoomHook = (call: RoomCall, argument: unknown) => Error | undefined | Promise<Error | undefined>;

interface Logged extends LiveChange {
  digest: string;
  touched: Set<string>;
  renames: boolean;
}

function touched(ops: readonly LiveOp[]): Set<string> {
  const ids = new Set<string>();
  for (const op of ops) {
    if (op.type === 'add') ids.add(op.item.id);
    else if (op.type === 'set' || op.type === 'remove') ids.add(op.id);
    else if (op.type === 'order') op.ids.forEach((id) => ids.add(id));
  }
  return ids;
}

export class SimulatedRoom {
  canonical: Project;
  seq = 0;
  generation = 0;
  live = true;
  readonly log: Logged[] = [];
  readonly bindings = new Map<string, LiveAssetBinding>();
  pageSize = 1000;
  before: RoomHook | null = null;
  after: RoomHook | null = null;
  private waiters: (() => void)[] = [];
  private uploads = 0;

  constructor(project: Project) {
    this.canonical = project;
  }

  snapshot(): { seq: number; generation: number; manifest: { canvasId: string; project: Project; assets: LiveAssetBinding[] } } {
    const used = new Set(this.canonical.items.map((item) => item.assetId).filter(Boolean));
    const assets = [...this.bindings.values()].filter((binding) => used.has(binding.localAssetId));
    return { seq: this.seq, generation: this.generation, manifest: { canvasId: this.canonical.id, project: this.canonical, assets } };
  }

  // Pause, then resume at a new generation from the canonical, as a restart does.
  restart(): void {
    this.generation += 1;
    this.wake();
  }

  private wake(): void {
    const waiters = this.waiters;
    this.waiters = [];
    waiters.forEach((resolve) => resolve());
  }

  judge(payload: LiveCommitPayload): { seq: number } {
    const digest = JSON.stringify(payload);
    const replay = this.log.find((entry) => entry.mutationId === payload.mutationId);
    if (replay) {
      if (replay.digest !== digest) throw room_error({ status: 409, code: 'mutation_conflict' });
      return { seq: replay.seq };
    }
    if (!this.live) throw room_error({ status: 409, code: 'live_disabled' });
    if ((payload.generation ?? 0) !== this.generation) throw room_error({ status: 409, code: 'live_generation_changed' });
    if (!Number.isSafeInteger(payload.baseSeq) || payload.baseSeq < 0 || payload.baseSeq > this.seq) throw room_error({ status: 400, code: 'invalid_base_seq' });
    const ids = touched(payload.ops);
    const renames = payload.ops.some((op) => op.type === 'rename');
    const clash = this.log.some(
      (entry) => entry.seq > payload.baseSeq && ((renames && entry.renames) || [...entry.touched].some((id) => ids.has(id))),
    );
    if (clash) throw room_error({ status: 409, code: 'live_conflict' });
    const next = apply_live_ops(this.canonical, payload.ops);
    if (!isValidProject(next)) throw room_error({ status: 422, code: 'invalid_project' });
    for (const binding of payload.assets) {
      const known = this.bindings.get(binding.localAssetId);
      if (known && (known.assetId !== binding.assetId || known.bytes !== binding.bytes)) throw room_error({ status: 422, code: 'invalid_asset_binding' });
    }
    const used = next.items.map((item) => item.assetId).filter((id): id is string => !!id);
    if (used.some((id) => !this.bindings.has(id) && !payload.assets.some((binding) => binding.localAssetId === id))) {
      throw room_error({ status: 422, code: 'invalid_asset_binding' });
    }
    payload.assets.forEach((binding) => this.bindings.set(binding.localAssetId, binding));
    this.canonical = next;
    this.seq += 1;
    this.log.push({ seq: this.seq, mutationId: payload.mutationId, ops: payload.ops, assets: payload.assets, digest, touched: ids, renames });
    this.wake();
    return { seq: this.seq };
  }

  changes(after: number): { seq: number; generation: number; changes: LiveChange[] } {
    if (!Number.isSafeInteger(after) || after < 0 || after > this.seq) throw room_error({ status: 400, code: 'invalid_after' });
    const page = this.log.filter((entry) => entry.seq > after).slice(0, this.pageSize);
    return {
      seq: this.seq,
      generation: this.generation,
      changes: page.map(({ seq, mutationId, ops, assets }) => ({ seq, mutationId, ops, assets })),
    };
  }

  // Answers once the room moves past `after` or changes generation; an abort ends it.
  wait(after: number, signal: AbortSignal): Promise<{ seq: number; generation: number }> {
    const generation = this.generation;
    return new Promise((resolve, reject) => {
      const check = () => {
        if (signal.aborted) reject(signal.reason ?? new DOMException('Aborted', 'AbortError'));
        else if (this.seq > after || this.generation !== generation) resolve({ seq: this.seq, generation: this.generation });
        else this.waiters.push(check);
      };
      signal.addEventListener('abort', () => this.wake(), { once: true });
      check();
    });
  }

  private async hooked<T>(call: RoomCall, argument: unknown, act: () => T | Promise<T>): Promise<T> {
    const early = await this.before?.(call, argument);
    if (early) throw early;
    const answer = await act();
    const late = await this.after?.(call, argument);
    if (late) throw late;
    return structuredClone(answer);
  }

  // The adapter a session uses.
  api(): LiveApi {
    return {
      open: (_baseRevision, _signal) => this.hooked('open', null, () => this.snapshot()),
      changes: (after, _signal) => this.hooked('changes', after, () => this.changes(after)),
      wait: (after, signal) => this.hooked('wait', after, () => this.wait(after, signal)),
      commit: (payload, _signal) => this.hooked('commit', payload, () => this.judge(structuredClone(payload))),
      upload: (localAssetId) =>
        this.hooked('upload', localAssetId, () => ({ localAssetId, assetId: `upload-${(this.uploads += 1)}`, bytes: 100 + localAssetId.length })),
      hydrate: (binding) => this.hooked('hydrate', binding, () => undefined),
    };
  }
}
