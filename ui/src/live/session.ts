// One live canvas on screen: its journal, the room's operation log replayed into it, the
// user's drafts sent one at a time, rebased when others were faster and blocked when they
// cannot be, and a recovery copy kept whenever local work could be lost. The room is reached
// only through the live API adapter; timers, ids, the online state and the journal's
// storage are injected so that tests drive them.

import { isValidProject } from '../model/document';
import type { Project } from '../model/types';
import { LiveJournal, type BlockedReason, type LiveCommitPayload, type LiveDraft, type LiveJournalRecord } from './journal';
import {
  apply_live_draft,
  apply_live_ops,
  can_rebase_mutation,
  compose_live_view,
  diff_project_ops,
  make_live_mutation,
  merge_asset_bindings,
  mutation_still_applies,
  select_asset_bindings,
  type LiveAssetBinding,
  type LiveOp,
} from './ops';

export type LiveStatus = 'connecting' | 'pending' | 'synced' | 'offline' | 'error' | 'conflict';

export interface LiveChange {
  seq: number;
  mutationId: string;
  ops: LiveOp[];
  assets: LiveAssetBinding[];
}

export interface LiveManifest {
  canvasId: string;
  project: Project;
  assets: LiveAssetBinding[];
}

// The room as a session sees it. Failures carry `status` and `code`.
export interface LiveApi {
  open(baseRevision: string, signal: AbortSignal): Promise<{ seq: number; generation?: number; manifest: LiveManifest }>;
  changes(afterSeq: number, signal: AbortSignal): Promise<{ seq: number; generation?: number; changes: LiveChange[] }>;
  wait(afterSeq: number, signal: AbortSignal): Promise<{ seq: number; generation?: number }>;
  commit(payload: LiveCommitPayload, signal: AbortSignal): Promise<{ seq: number }>;
  upload(localAssetId: string): Promise<LiveAssetBinding>;
  hydrate(binding: LiveAssetBinding): Promise<void>;
}

export interface LiveTimers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface LiveSessionOptions {
  accountId: string;
  canvasId: string;
  baseRevision: string;
  api: LiveApi;
  onStatus(status: LiveStatus): void;
  onProject(project: Project): void;
  onRecovery?(project: Project): void;
  onModeChanged?(): void;
  journal?: LiveJournal;
  indexedDB?: IDBFactory;
  timers?: LiveTimers;
  online?: () => boolean;
  newId?: () => string;
  // Whether the session holds a long poll on the room once idle; a browser opens only a few
  // connections per host, so only the canvas on screen may keep one held.
  watches?: () => boolean;
}

const FIRST_BACKOFF = 500;
const LAST_BACKOFF = 30_000;
const POLL_PAUSE = 100;
const MODE_CODES = new Set(['canvas_removed', 'live_disabled', 'live_generation_changed']);

function live_error(message: string, code?: string): Error {
  return Object.assign(new Error(message), code === undefined ? {} : { code });
}

function code_of(error: unknown): string | undefined {
  const code = (error as { code?: unknown } | null)?.code;
  return typeof code === 'string' ? code : undefined;
}

function status_of(error: unknown): number | undefined {
  const status = (error as { status?: unknown } | null)?.status;
  return typeof status === 'number' ? status : undefined;
}

const is_seq = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;

function asset_ids(project: Project): string[] {
  return [...new Set(project.items.flatMap((item) => (typeof item.assetId === 'string' && item.assetId !== '' ? [item.assetId] : [])))];
}

// The ids a draft's ops touch, and the ids a change added or removed.
function touched_ids(ops: readonly LiveOp[]): string[] {
  return ops.flatMap((op) => (op.type === 'add' ? [op.item.id] : op.type === 'set' || op.type === 'remove' ? [op.id] : []));
}
function identity_ids(ops: readonly LiveOp[]): Set<string> {
  return new Set(ops.flatMap((op) => (op.type === 'add' ? [op.item.id] : op.type === 'remove' ? [op.id] : [])));
}

export class LiveSession {
  private readonly options: LiveSessionOptions;
  private readonly controller = new AbortController();
  private readonly journal: LiveJournal;
  private readonly timers: LiveTimers;
  private readonly writing = new Map<string, LiveDraft>();
  private readonly hydrated = new Set<string>();
  private hydrating = false;
  private latest: LiveJournalRecord | null = null;
  private started = false;
  private busy = false;
  private queued = false;
  private waiting = false;
  private backoff = FIRST_BACKOFF;
  private retryTimer: unknown = null;
  private waitTimer: unknown = null;
  private lastStatus: LiveStatus | null = null;
  private shown = false;

  constructor(options: LiveSessionOptions) {
    this.options = options;
    this.journal = options.journal ?? new LiveJournal([options.accountId, options.canvasId], options.indexedDB);
    this.timers = options.timers ?? { setTimeout: (run, ms) => globalThis.setTimeout(run, ms), clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>) };
  }

  private get active(): boolean {
    return !this.controller.signal.aborted;
  }

  private get signal(): AbortSignal {
    return this.controller.signal;
  }

  private online(): boolean {
    return this.options.online ? this.options.online() : (globalThis.navigator?.onLine ?? true);
  }

  private new_id(): string {
    return this.options.newId ? this.options.newId() : crypto.randomUUID();
  }

  // ---- bookkeeping ----

  private remember(record: LiveJournalRecord): LiveJournalRecord {
    if (!this.latest || (record.version ?? 0) >= (this.latest.version ?? 0)) this.latest = record;
    return this.latest;
  }

  // A record read without its canvas: complete when the canvas it lacks is the one already
  // known; otherwise the next sync reads it whole.
  private remember_drafts(record: LiveJournalRecord): void {
    const latest = this.latest;
    if (!latest || latest.canvasVersion !== record.canvasVersion) return;
    const { canonical, assets, knownAssets, recovery } = latest;
    this.remember({ ...record, assets, ...(canonical && { canonical }), ...(knownAssets && { knownAssets }), ...(recovery && { recovery }) });
  }

  private view(record: LiveJournalRecord): Project | undefined {
    return compose_live_view(record, [...this.writing.values()]);
  }

  private publish(record: LiveJournalRecord): void {
    const latest = this.remember(record);
    const view = this.view(latest);
    if (view && this.active) {
      this.shown = true;
      this.options.onProject(view);
    }
  }

  private status(next: LiveStatus): void {
    const reported = this.latest?.blocked ? 'conflict' : next;
    if (reported === this.lastStatus || !this.active) return;
    this.lastStatus = reported;
    this.options.onStatus(reported);
  }

  private scheduleRetry(): void {
    if (this.retryTimer !== null || !this.active) return;
    this.retryTimer = this.timers.setTimeout(() => {
      this.retryTimer = null;
      this.retry();
    }, this.backoff);
    this.backoff = Math.min(this.backoff * 2, LAST_BACKOFF);
  }

  retry(): void {
    if (!this.started || !this.active) return;
    if (this.retryTimer !== null) {
      this.timers.clearTimeout(this.retryTimer);
      this.retryTimer = null;
    }
    if (this.busy) this.queued = true;
    else void this.sync();
  }

  private hydrate(record: LiveJournalRecord): void {
    const latest = this.remember(record);
    if (this.hydrating || !this.active) return;
    const next = latest.assets.find((binding) => !this.hydrated.has(`${binding.localAssetId}:${binding.assetId}`));
    if (!next) {
      const idle = !latest.blocked && latest.drafts.length === 0 && this.writing.size === 0;
      if (idle && this.lastStatus === 'pending') this.status('synced');
      return;
    }
    this.hydrating = true;
    this.publish(latest);
    this.options.api.hydrate(next).then(
      () => {
        this.hydrating = false;
        this.hydrated.add(`${next.localAssetId}:${next.assetId}`);
        if (!this.latest) return;
        this.publish(this.latest);
        this.hydrate(this.latest);
      },
      () => {
        this.hydrating = false;
        this.status('error');
        this.scheduleRetry();
      },
    );
  }

  // ---- the view's calls ----

  async start(): Promise<void> {
    const record = await this.journal.read();
    this.started = true;
    this.publish(record);
    if (record.recovery) this.options.onRecovery?.(record.recovery);
    this.status(record.blocked ? 'conflict' : 'connecting');
    await this.sync();
  }

  async edit(before: Project, after: Project): Promise<void> {
    if (before.id !== this.options.canvasId || after.id !== this.options.canvasId) throw new Error('Live canvas changed');
    const ops = diff_project_ops(before, after);
    if (ops.length === 0) return;
    const draft: LiveDraft = make_live_mutation(before, ops, this.new_id());
    if (this.latest) draft.observedSeq = this.latest.seq;
    this.writing.set(draft.mutationId, draft);
    this.status('pending');
    try {
      const record = await this.journal.change(
        (current) => {
          current.drafts = [...current.drafts, { ...draft, observedSeq: draft.observedSeq ?? current.seq }];
        },
        { canvas: false },
      );
      this.remember_drafts(record);
    } catch (error) {
      this.status('error');
      throw error;
    } finally {
      this.writing.delete(draft.mutationId);
    }
    this.retry();
  }

  getRecovery(): Project | null {
    if (!this.latest) return null;
    if (this.latest.blocked) return this.view(this.latest) ?? null;
    return this.latest.recovery ?? null;
  }

  async resolveConflict(choice: 'keep-local' | 'use-cloud'): Promise<void> {
    if (!this.active) throw new DOMException('Live session closed', 'AbortError');
    let recovery: Project | undefined;
    const extra = [...this.writing.values()];
    const record = await this.journal.change((current) => {
      const draft = current.drafts.find((entry) => entry.mutationId === current.blocked);
      const canonical = current.canonical;
      if (!draft || !canonical) throw new Error('Missing live conflict');
      recovery = compose_live_view(current, extra);
      if (recovery) current.recovery = recovery;
      const index = current.drafts.indexOf(draft);
      let replacement: LiveDraft[] = [];
      if (choice === 'keep-local') {
        const ids = new Set(canonical.items.map((item) => item.id));
        const clashes = draft.ops.some((op) => (op.type === 'add' && ids.has(op.item.id)) || (op.type === 'set' && !ids.has(op.id)));
        if (clashes) throw new Error('Recover this card as a copy');
        const ops = diff_project_ops(canonical, apply_live_draft(canonical, draft));
        if (ops.length > 0) replacement = [{ ...make_live_mutation(canonical, ops, this.new_id()), observedSeq: current.seq }];
      }
      current.drafts = [...current.drafts.slice(0, index), ...replacement, ...current.drafts.slice(index + 1)];
      delete current.blocked;
      delete current.blockedReason;
    });
    this.remember(record);
    if (recovery) this.options.onRecovery?.(recovery);
    this.publish(record);
    this.retry();
  }

  stop(): void {
    this.controller.abort();
    if (this.retryTimer !== null) this.timers.clearTimeout(this.retryTimer);
    if (this.waitTimer !== null) this.timers.clearTimeout(this.waitTimer);
    this.retryTimer = null;
    this.waitTimer = null;
    this.journal.close();
  }

  // ---- the engine ----

  private async sync(): Promise<void> {
    if (this.busy) {
      this.queued = true;
      return;
    }
    this.busy = true;
    try {
      let record = this.remember(await this.journal.read(this.latest));
      // Another tab on this journal may have fetched the canvas since this one started.
      if (!this.shown && record.canonical) this.publish(record);
      if (!this.online()) {
        this.status('offline');
        this.scheduleRetry();
        return;
      }
      if (!record.canonical) record = await this.bootstrap();
      record = await this.receive(record);
      this.hydrate(record);
      await this.flush(this.latest ?? record);
      this.backoff = FIRST_BACKOFF;
      this.watch();
    } catch (error) {
      if (this.active) await this.sync_failed(error);
    } finally {
      this.busy = false;
      if (this.queued) {
        this.queued = false;
        this.retry();
      }
    }
  }

  private async bootstrap(): Promise<LiveJournalRecord> {
    const opened = await this.options.api.open(this.options.baseRevision, this.signal);
    const manifest = opened?.manifest;
    const valid =
      is_seq(opened?.seq) &&
      manifest?.canvasId === this.options.canvasId &&
      isValidProject(manifest.project) &&
      manifest.project.id === this.options.canvasId &&
      Array.isArray(manifest.assets);
    if (!valid) throw new Error('Invalid live bootstrap');
    const record = await this.journal.change((current) => {
      if (current.canonical) return;
      current.seq = opened.seq;
      current.generation = opened.generation ?? 0;
      current.canonical = manifest.project;
      current.assets = [...manifest.assets];
      current.knownAssets = [...manifest.assets];
    });
    this.remember(record);
    this.hydrate(record);
    this.publish(record);
    return record;
  }

  private async sync_failed(error: unknown): Promise<void> {
    const code = code_of(error);
    const status = status_of(error);
    if (code === 'canvas_removed') {
      this.status('offline');
      this.options.onModeChanged?.();
    } else if (code === 'live_disabled' || code === 'live_generation_changed') {
      this.status('offline');
      this.options.onModeChanged?.();
      this.scheduleRetry();
    } else if (code === 'quota_exceeded' || code === 'quota_or_upload_limit') {
      const first = this.latest?.drafts[0];
      if (first) await this.block(first, 'permanent').catch(() => this.status('error'));
      else this.status('error');
    } else if (status !== undefined && status < 500 && status !== 429) {
      this.status('error');
      await this.keep_recovery().catch(() => undefined);
    } else {
      this.status('offline');
      this.scheduleRetry();
    }
  }

  // A client failure: what the user sees is kept before anything else happens to it.
  private async keep_recovery(): Promise<void> {
    if (!this.latest || this.latest.drafts.length === 0) return;
    const extra = [...this.writing.values()];
    let recovery: Project | undefined;
    const record = await this.journal.change((current) => {
      recovery = compose_live_view(current, extra);
      if (recovery) current.recovery = recovery;
    });
    this.remember(record);
    if (recovery) this.options.onRecovery?.(recovery);
  }

  private async receive(record: LiveJournalRecord): Promise<LiveJournalRecord> {
    let current = record;
    for (;;) {
      const answer = await this.options.api.changes(current.seq, this.signal);
      if ((answer?.generation ?? 0) !== (current.generation ?? 0)) throw live_error('Live generation changed', 'live_generation_changed');
      const changes = answer.changes;
      if (!is_seq(answer.seq) || answer.seq < current.seq || !Array.isArray(changes) || (changes.length === 0 && answer.seq !== current.seq)) {
        throw new Error('Live replay gap');
      }
      if (changes.length === 0) return current;
      current = this.remember(await this.journal.change((stored) => this.replay(stored, changes), { known: this.latest }));
      this.hydrate(current);
      this.publish(current);
      if (current.seq >= answer.seq) return current;
    }
  }

  private replay(record: LiveJournalRecord, changes: readonly LiveChange[]): void {
    for (const change of changes) {
      if (change.seq <= record.seq) continue;
      if (change.seq !== record.seq + 1 || !record.canonical) throw new Error('Live replay gap');
      const canonical = apply_live_ops(record.canonical, change.ops);
      if (!isValidProject(canonical)) throw new Error('Invalid live project');
      record.canonical = canonical;
      record.seq = change.seq;
      record.knownAssets = merge_asset_bindings(record.knownAssets ?? [], change.assets ?? []);
      record.assets = select_asset_bindings(record.knownAssets, canonical);
      const own = record.drafts.some((draft) => draft.mutationId === change.mutationId);
      const changedIds = identity_ids(change.ops);
      record.drafts = record.drafts.flatMap((draft) => {
        if (draft.mutationId === change.mutationId) return [];
        if ((draft.observedSeq ?? 0) >= change.seq) return [draft];
        if (own && !draft.payload) return [{ ...draft, observedSeq: change.seq }];
        return touched_ids(draft.ops).some((id) => changedIds.has(id)) ? [{ ...draft, identityChanged: true }] : [draft];
      });
      if (record.blocked === change.mutationId) {
        delete record.blocked;
        delete record.blockedReason;
      }
    }
  }

  private async flush(start: LiveJournalRecord): Promise<void> {
    let record = start;
    const first = record.drafts[0];
    if (first && record.canonical && record.blocked === first.mutationId && record.blockedReason === 'conflict') {
      if (!mutation_still_applies(record.canonical, first) && can_rebase_mutation(record.canonical, first)) record = await this.rebase(first);
    }
    let conflicts = 0;
    while (this.active && !record.blocked && record.drafts.length > 0 && record.canonical) {
      const draft = record.drafts[0]!;
      if (!draft.payload && (draft.identityChanged || !mutation_still_applies(record.canonical, draft))) {
        if (!can_rebase_mutation(record.canonical, draft)) {
          await this.block(draft, 'conflict');
          return;
        }
        record = await this.rebase(draft);
        continue;
      }
      let payload = draft.payload;
      if (!payload) {
        record = await this.prepare(record, draft);
        const stored = record.drafts[0];
        if (!stored?.payload || stored.mutationId !== draft.mutationId) break;
        payload = stored.payload;
      }
      try {
        const ack = await this.options.api.commit(payload, this.signal);
        if (!Number.isSafeInteger(ack?.seq) || ack.seq < 1) throw new Error('Invalid live acknowledgement');
        record = await this.receive(record);
        if (record.seq < ack.seq || record.drafts.some((entry) => entry.mutationId === payload.mutationId)) {
          throw new Error('Missing live acknowledgement');
        }
      } catch (error) {
        const status = status_of(error);
        if (status === 413 || status === 422) {
          await this.block(draft, 'permanent');
          return;
        }
        if (code_of(error) !== 'live_conflict') throw error;
        record = await this.receive(record);
        const again = record.drafts.find((entry) => entry.mutationId === draft.mutationId);
        if (!again) continue;
        if (record.seq <= payload.baseSeq) {
          await this.block(again, 'permanent');
          return;
        }
        if (!record.canonical || !can_rebase_mutation(record.canonical, again)) {
          await this.block(again, 'conflict');
          return;
        }
        record = await this.rebase(again);
        conflicts += 1;
        if (conflicts >= 3) {
          this.status('pending');
          this.scheduleRetry();
          return;
        }
      }
    }
    const latest = this.latest ?? record;
    if (latest.blocked) this.status('conflict');
    else this.status(latest.drafts.length > 0 || this.writing.size > 0 || this.hydrating ? 'pending' : 'synced');
  }

  // The payload is built once and stored before the first send, so every resend is identical.
  private async prepare(record: LiveJournalRecord, draft: LiveDraft): Promise<LiveJournalRecord> {
    const applied = apply_live_ops(record.canonical!, draft.ops);
    const bound = new Set(record.assets.map((binding) => binding.localAssetId));
    const assets: LiveAssetBinding[] = [];
    for (const localAssetId of asset_ids(applied)) {
      if (bound.has(localAssetId)) continue;
      const known = (record.knownAssets ?? []).find((binding) => binding.localAssetId === localAssetId);
      assets.push(known ?? (await this.options.api.upload(localAssetId)));
    }
    const payload: LiveCommitPayload = { mutationId: draft.mutationId, baseSeq: draft.observedSeq ?? record.seq, ops: draft.ops, assets };
    if (record.generation) payload.generation = record.generation;
    const stored = await this.journal.change(
      (current) => {
        const head = current.drafts[0];
        if (!head || head.mutationId !== draft.mutationId || head.payload) return;
        current.drafts = [{ ...head, payload }, ...current.drafts.slice(1)];
      },
      { known: this.latest },
    );
    return this.remember(stored);
  }

  private async rebase(draft: LiveDraft): Promise<LiveJournalRecord> {
    let recovered: Project | undefined;
    const record = await this.journal.change((current) => {
      const head = current.drafts[0];
      const canonical = current.canonical;
      if (!head || head.mutationId !== draft.mutationId || !canonical || !can_rebase_mutation(canonical, head)) return;
      if (!mutation_still_applies(canonical, head)) recovered = current.recovery = canonical;
      const next: LiveDraft = { ...make_live_mutation(canonical, head.ops, this.new_id()), observedSeq: current.seq };
      current.drafts = [next, ...current.drafts.slice(1)];
      delete current.blocked;
      delete current.blockedReason;
    });
    this.remember(record);
    if (recovered) this.options.onRecovery?.(recovered);
    this.publish(record);
    return this.latest ?? record;
  }

  private async block(draft: LiveDraft, reason: BlockedReason = 'conflict'): Promise<void> {
    const extra = [...this.writing.values()];
    let recovery: Project | undefined;
    const record = await this.journal.change((current) => {
      current.blocked = draft.mutationId;
      current.blockedReason = reason;
      recovery = compose_live_view(current, extra);
      if (recovery) current.recovery = recovery;
    });
    this.remember(record);
    if (recovery) this.options.onRecovery?.(recovery);
    this.publish(record);
    this.status('conflict');
  }

  private watch(): void {
    const record = this.latest;
    if (this.waiting || this.waitTimer !== null || !record?.canonical || !this.active) return;
    if (this.options.watches && !this.options.watches()) return;
    this.waiting = true;
    const asked = record.seq;
    const generation = record.generation ?? 0;
    this.options.api
      .wait(asked, this.signal)
      .then((answer) => {
        this.waiting = false;
        if (!this.active) return;
        if ((answer?.generation ?? 0) !== generation) {
          this.options.onModeChanged?.();
          this.retry();
          return;
        }
        if (!is_seq(answer.seq) || answer.seq < asked) throw new Error('Invalid live signal');
        if (answer.seq > asked) this.retry();
        this.waitTimer = this.timers.setTimeout(() => {
          this.waitTimer = null;
          this.watch();
        }, POLL_PAUSE);
      })
      .catch((error: unknown) => {
        this.waiting = false;
        if (!this.active) return;
        if (MODE_CODES.has(code_of(error) ?? '')) this.options.onModeChanged?.();
        this.status('offline');
        this.scheduleRetry();
      });
  }
}
