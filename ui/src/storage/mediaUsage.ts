// The desktop's media folder: how much it holds and the removal of the files nothing names any
// more. The core decides what is unused; the UI adds the asset ids only it still knows of.

import { invoke_with_generation, run_guarded } from '../frame/bridge/workspaceBridge';
import { assetIdsOf } from '../model/mediaItems';
import type { Workspace } from '../model/types';
import { readEmergencyJournal, type JournalStore } from './emergencyJournal';

export interface MediaUsage {
  readonly totalBytes: number;
  readonly totalFiles: number;
  readonly unusedBytes: number;
  readonly unusedFiles: number;
}

export interface MediaCleanup {
  readonly removedFiles: number;
  readonly removedBytes: number;
  readonly failedFiles: number;
  readonly usage: MediaUsage;
}

export interface MediaKeepSources {
  /** The open workspace. */
  readonly workspace: Workspace | null;
  /** Where the local emergency copy is kept; none where storage is refused. */
  readonly journal: JournalStore | null;
  /** The asset ids an undo or redo could bring back. */
  readonly history: Iterable<string>;
}

/** The asset ids that must survive a clean-up although no stored text may name them yet. */
export function mediaKeepList({ workspace, journal, history }: MediaKeepSources): string[] {
  const keep = new Set<string>(history);
  const documents: Workspace[] = workspace === null ? [] : [workspace];
  const copy = journal === null ? null : readEmergencyJournal(journal, 'local');
  if (copy?.kind === 'document') documents.push(copy.document);
  for (const document of documents) {
    for (const project of document.projects) for (const id of assetIdsOf(project)) keep.add(id);
  }
  return [...keep].sort();
}

export function readMediaUsage(keep: readonly string[]): Promise<MediaUsage> {
  return run_guarded(() => invoke_with_generation<MediaUsage>('media_usage', { keep: [...keep] }));
}

export function removeUnusedMedia(keep: readonly string[]): Promise<MediaCleanup> {
  return run_guarded(() => invoke_with_generation<MediaCleanup>('remove_unused_media', { keep: [...keep] }));
}
