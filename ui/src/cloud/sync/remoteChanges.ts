// What the main view does with canvases changed elsewhere: live ones go to the live list,
// pending local work is never overwritten (a conflict is marked instead), and the rest are
// downloaded inside one workspace reload.

import type { SyncState } from './engine';
import type { CanvasStatusRecord } from './records';
import type { ServerCanvasRow } from './watch';

export const REMOTE_SKIP_MS = 60000;
export const DOWNLOAD_INCOMPLETE = '部分云端更改尚未下载，本机内容已保留。稍后会再次检查。';

export interface RemoteChangeDependencies {
  accountId(): string;
  // The workspace is saved, not switching, may close, and no live operation runs.
  mayHandle(): boolean;
  liveBound(canvasId: string): boolean;
  mergeLive(rows: ServerCanvasRow[]): void;
  // Every row the check listed, whether or not the changes may be handled now.
  onRows?(rows: readonly ServerCanvasRow[]): void;
  // The canvas's outbox row as the view last loaded it.
  canvasState(canvasId: string): CanvasStatusRecord | null | undefined;
  engineState(): SyncState | null;
  download(canvasId: string): Promise<unknown>;
  reload(work: () => Promise<void>): Promise<void>;
  // `cause` is the failure the message stands for, when there is one.
  notify(message: string, cause?: unknown): void;
  now(): number;
}

function is_live(row: ServerCanvasRow, deps: RemoteChangeDependencies): boolean {
  return row.live === true || row.livePaused === true || deps.liveBound(row.canvasId);
}

// The engine's own commit raises the server revision before the acknowledgement lowers the
// outbox's pending mutation: that is no conflict.
function engine_holds(state: SyncState | null, canvasId: string): boolean {
  return (state?.status === 'syncing' || state?.status === 'backoff') && state.canvasId === canvasId;
}

export class RemoteChanges {
  private rows: readonly ServerCanvasRow[] = [];
  private readonly seen = new Map<string, number>();
  private readonly conflicts = new Map<string, string>();

  constructor(private readonly deps: RemoteChangeDependencies) {}

  get knownRows(): readonly ServerCanvasRow[] {
    return this.rows;
  }

  hasConflict(canvasId: string): boolean {
    return this.conflicts.has(canvasId);
  }

  // Once the outbox is based on the marked revision, or it acknowledged it, the revision was
  // ours or the conflict was resolved. Answers whether a mark was dropped.
  pruneConflicts(states: readonly CanvasStatusRecord[]): boolean {
    let dropped = false;
    for (const state of states) {
      const marked = this.conflicts.get(state.canvasId);
      if (marked === undefined) continue;
      if (state.baseRevision === marked || state.lastAcknowledgement?.revision === marked) {
        this.conflicts.delete(state.canvasId);
        dropped = true;
      }
    }
    return dropped;
  }

  handle = async (changed: readonly ServerCanvasRow[], all: readonly ServerCanvasRow[]): Promise<void> => {
    this.rows = all;
    const deps = this.deps;
    deps.onRows?.(all);
    if (!deps.mayHandle()) return;
    const live = changed.filter((row) => is_live(row, deps));
    if (live.length > 0) deps.mergeLive(live);
    const now = deps.now();
    const account = deps.accountId();
    const downloads: string[] = [];
    const keys: string[] = [];
    for (const row of changed) {
      if (live.includes(row)) continue;
      const key = `${account}\n${row.canvasId}\n${row.revision}`;
      const last = this.seen.get(key);
      if (last !== undefined && now - last < REMOTE_SKIP_MS) continue;
      const state = deps.canvasState(row.canvasId);
      // Acknowledged since the check listed the outbox: the revision is already ours.
      if (state && state.baseRevision === row.revision) continue;
      if (state?.pending) {
        if (engine_holds(deps.engineState(), row.canvasId)) continue;
        this.seen.set(key, now);
        this.conflicts.set(row.canvasId, row.revision);
        continue;
      }
      this.seen.set(key, now);
      keys.push(key);
      downloads.push(row.canvasId);
    }
    if (downloads.length === 0) return;
    let done = 0;
    try {
      await deps.reload(async () => {
        done = await this.download(downloads);
      });
    } catch (error) {
      // No download ran (the workspace could not be reloaded now): the next check tries again.
      for (const key of keys) this.seen.delete(key);
      throw error;
    }
    // The failed canvas and those after it were not brought in: the next check tries them
    // again. Were they skipped, the periodic check, coming 60 s after the last one began and
    // so a little less than 60 s after they were stamped, would pass them over once more.
    for (const key of keys.slice(done)) this.seen.delete(key);
  };

  // Answers how many of the canvases, in order, were downloaded.
  private async download(canvasIds: readonly string[]): Promise<number> {
    for (const [index, canvasId] of canvasIds.entries()) {
      try {
        await this.deps.download(canvasId);
      } catch (error) {
        this.deps.notify(DOWNLOAD_INCOMPLETE, error);
        return index;
      }
    }
    return canvasIds.length;
  }
}
