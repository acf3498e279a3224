// The browser outbox's forms of the record rules: the checks every stored record passes on
// its way in and out, and the pure transitions of one record. The native outbox applies the
// same transitions to its rows.

import { isValidProject } from '../model/document';
import { utf8Length } from '../model/textLimits';
import { DESCRIPTION_LIMIT_BYTES } from './canvasDescription';
import { check_cloud_id, check_cloud_revision } from './operation';
import type { BlockedReason, CanvasState, DescriptionSnapshot, PendingMutation } from './sync/records';

const FINGERPRINT = /^[a-f0-9]{64}$/;
const BLOCKED_REASONS: ReadonlySet<unknown> = new Set(['needs_login', 'quota_exceeded', 'conflict', 'remote_deleted', 'error']);
const FINAL_BLOCKS: ReadonlySet<unknown> = new Set(['conflict', 'remote_deleted']);
const LOCAL_COPY_SUFFIX = ' (local copy)';
const MAX_NAME_BYTES = 600;

type Mutable<T> = { -readonly [K in keyof T]: T[K] };

function fail(message: string): Error {
  return new Error(message);
}

function is_object(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function is_version(value: unknown): value is number {
  return Number.isSafeInteger(value);
}

export function check_persisted_snapshot(snapshot: unknown): DescriptionSnapshot {
  if (
    !is_object(snapshot) ||
    !isValidProject(snapshot.project) ||
    typeof snapshot.contentFingerprint !== 'string' ||
    !FINGERPRINT.test(snapshot.contentFingerprint) ||
    !is_version(snapshot.serializedBytes) ||
    snapshot.serializedBytes < 1 ||
    snapshot.serializedBytes > DESCRIPTION_LIMIT_BYTES
  ) {
    throw fail('Invalid persisted cloud snapshot');
  }
  return snapshot as unknown as DescriptionSnapshot;
}

function check_pending(pending: Record<string, unknown>, record: Record<string, unknown>, accountId: string): void {
  check_cloud_id(pending.mutationId, 'mutation');
  const snapshot = check_persisted_snapshot(pending.snapshot);
  const acknowledged = record.acknowledgedVersion as number;
  const matches =
    pending.accountId === accountId &&
    pending.canvasId === record.canvasId &&
    snapshot.project.id === record.localProjectId &&
    (pending.baseRevision ?? null) === (record.baseRevision ?? null) &&
    is_version(pending.localVersion) &&
    pending.localVersion > acknowledged &&
    pending.localVersion <= (record.localVersion as number);
  if (!matches) throw fail('Invalid persisted outbox mutation');
}

export function check_persisted_canvas_state(record: unknown, accountId: string): CanvasState {
  if (!is_object(record) || record.accountId !== accountId) throw fail('Outbox account mismatch');
  check_cloud_id(record.canvasId, 'canvas');
  if (record.baseRevision != null) check_cloud_revision(record.baseRevision);
  if (record.blocked != null && !BLOCKED_REASONS.has(record.blocked)) throw fail('Invalid persisted outbox failure');
  const acknowledgement = record.lastAcknowledgement;
  if (acknowledgement != null) {
    const ack = is_object(acknowledgement) ? acknowledgement : {};
    check_cloud_id(ack.mutationId, 'mutation');
    check_cloud_revision(ack.revision);
  }
  const latest = check_persisted_snapshot(record.latest);
  const { localVersion, acknowledgedVersion } = record;
  if (
    record.localProjectId !== latest.project.id ||
    !is_version(localVersion) ||
    localVersion < 1 ||
    !is_version(acknowledgedVersion) ||
    acknowledgedVersion < 0 ||
    acknowledgedVersion > localVersion
  ) {
    throw fail('Invalid persisted outbox version');
  }
  if (record.pending != null) {
    if (!is_object(record.pending)) throw fail('Invalid persisted outbox mutation');
    check_pending(record.pending, record, accountId);
  } else if (acknowledgedVersion !== localVersion) {
    throw fail('Missing persisted outbox mutation');
  }
  return record as unknown as CanvasState;
}

// A new local description of one canvas. A queued mutation keeps carrying the change it was
// made for; a record without one gets a new mutation when the content changed.
export function apply_local_snapshot(
  current: CanvasState | undefined,
  canvasId: string,
  snapshot: DescriptionSnapshot,
  accountId: string,
  drawMutationId: () => string,
  newBaseRevision: string | null = null,
): CanvasState {
  const changed = !current || current.latest.contentFingerprint !== snapshot.contentFingerprint;
  const localVersion = current ? current.localVersion + (changed ? 1 : 0) : 1;
  const baseRevision = current ? current.baseRevision : newBaseRevision;
  let pending: PendingMutation | null = current?.pending ?? null;
  if (!pending && changed) {
    pending = { accountId, canvasId, mutationId: drawMutationId(), localVersion, baseRevision, snapshot };
  }
  return {
    accountId,
    canvasId,
    localProjectId: snapshot.project.id,
    localVersion,
    acknowledgedVersion: current?.acknowledgedVersion ?? 0,
    baseRevision,
    latest: snapshot,
    pending,
    blocked: current?.blocked ?? null,
    lastAcknowledgement: current?.lastAcknowledgement ?? null,
  };
}

export function apply_acknowledgement(
  current: CanvasState | undefined,
  mutationId: string,
  revision: string,
  nextMutationId: string,
): CanvasState {
  if (!current) throw fail('Cloud canvas is not linked');
  if (current.lastAcknowledgement?.mutationId === mutationId) {
    if (current.lastAcknowledgement.revision === revision) return current;
    throw fail('Conflicting result for the same mutation');
  }
  const pending = current.pending;
  if (!pending || pending.mutationId !== mutationId) throw fail('Stale mutation acknowledgement');
  if (FINAL_BLOCKS.has(current.blocked)) throw fail('Resolve the conflict explicitly before acknowledging this canvas');
  const next: Mutable<CanvasState> = { ...current };
  next.acknowledgedVersion = pending.localVersion;
  next.baseRevision = revision;
  next.pending =
    pending.localVersion < current.localVersion
      ? {
          accountId: current.accountId,
          canvasId: current.canvasId,
          mutationId: nextMutationId,
          localVersion: current.localVersion,
          baseRevision: revision,
          snapshot: current.latest,
        }
      : null;
  next.blocked = null;
  next.lastAcknowledgement = { mutationId, revision };
  return next;
}

export function apply_block(current: CanvasState | undefined, mutationId: string, reason: BlockedReason): CanvasState {
  if (!current?.pending || current.pending.mutationId !== mutationId) throw fail('Stale mutation failure');
  if (FINAL_BLOCKS.has(current.blocked)) return current;
  return { ...current, blocked: reason };
}

export function apply_resume(current: CanvasState | undefined, reason: BlockedReason): CanvasState {
  if (!current) throw fail('Cloud canvas is not linked');
  if (current.blocked !== reason) throw fail('This canvas requires a different recovery action');
  return { ...current, blocked: null };
}

// Characters come off the end until the name with its suffix fits the name limit.
export function local_copy_name(name: string): string {
  const characters = Array.from(name);
  while (characters.length > 0 && utf8Length(characters.join('') + LOCAL_COPY_SUFFIX) > MAX_NAME_BYTES) characters.pop();
  return characters.join('') + LOCAL_COPY_SUFFIX;
}

// A record the service has just given: acknowledged at its revision, nothing pending.
export function synced_record(accountId: string, snapshot: DescriptionSnapshot, revision: string): CanvasState {
  return {
    accountId,
    canvasId: snapshot.project.id,
    localProjectId: snapshot.project.id,
    localVersion: 1,
    acknowledgedVersion: 1,
    baseRevision: revision,
    latest: snapshot,
    pending: null,
    blocked: null,
    lastAcknowledgement: null,
  };
}
