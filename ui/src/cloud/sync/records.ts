// The outbox records the sync engine reads, as the outbox hands them over.

import type { Project } from '../../model/types';

export type BlockedReason = 'needs_login' | 'quota_exceeded' | 'conflict' | 'remote_deleted' | 'error';

export interface DescriptionSnapshot {
  readonly project: Project;
  readonly contentFingerprint: string;
  readonly serializedBytes: number;
}

export interface PendingMutation {
  readonly accountId: string;
  readonly canvasId: string;
  readonly mutationId: string;
  readonly localVersion: number;
  readonly baseRevision: string | null;
  readonly snapshot: DescriptionSnapshot;
}

export interface Acknowledgement {
  readonly mutationId: string;
  readonly revision: string;
}

export interface CanvasState {
  readonly accountId: string;
  readonly canvasId: string;
  readonly localProjectId: string;
  readonly localVersion: number;
  readonly acknowledgedVersion: number;
  readonly baseRevision: string | null;
  readonly latest: DescriptionSnapshot;
  readonly pending: PendingMutation | null;
  readonly blocked: BlockedReason | null;
  readonly lastAcknowledgement: Acknowledgement | null;
}

// What the canvas list and the remote-change check read of a record: the record without its
// snapshots, the pending change known by its id alone. A full record is one too.
export interface CanvasStatusRecord
  extends Pick<
    CanvasState,
    'accountId' | 'canvasId' | 'localProjectId' | 'localVersion' | 'acknowledgedVersion' | 'baseRevision' | 'blocked' | 'lastAcknowledgement'
  > {
  readonly pending: Pick<PendingMutation, 'mutationId'> | null;
}

export interface MutationReceipt {
  readonly mutationId: string;
  readonly revision: string;
}

export const ACCOUNT_WIDE_BLOCKS: ReadonlySet<unknown> = new Set(['needs_login', 'quota_exceeded']);

export function deep_frozen_copy<T>(value: T): T {
  return deep_frozen(structuredClone(value));
}

export function deep_frozen<T>(value: T): T {
  if (typeof value === 'object' && value !== null && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const member of Object.values(value)) deep_frozen(member);
  }
  return value;
}

/** Where an adopted canvas goes in the stored workspace (the browser's outbox; the core makes
 *  it the open canvas by itself). */
export interface AdoptPlacement {
  /** It becomes the open canvas. */
  readonly open?: boolean;
  /** A canvas that gives way to it: the untouched one the device made for an empty workspace. */
  readonly without?: string;
}
