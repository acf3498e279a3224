// Keeps the engine running while the main view shows the account's cloud workspace: a sync
// shortly after saves settle, a periodic pass, and a check for canvases changed elsewhere.

import type { SyncEngine, SyncState } from './engine';
import type { CanvasState } from './records';

export const WATCH_QUIET_MS = 3000;
export const WATCH_LONGEST_WAIT_MS = 15000;
export const WATCH_PERIOD_MS = 60000;
export const WATCH_REPORT_MS = 300;
export const WORKSPACE_SAVED_EVENT = 'plumweft-cloud-workspace-saved';

export interface ServerCanvasRow {
  readonly canvasId: string;
  readonly revision: string;
  readonly name?: unknown;
  /** Unix seconds. */
  readonly updatedAt?: unknown;
  readonly live?: unknown;
  readonly livePaused?: unknown;
  readonly slotOccupied?: unknown;
  readonly generation?: unknown;
  readonly seq?: unknown;
}

export type RemoteListener = (changed: ServerCanvasRow[], all: ServerCanvasRow[]) => unknown;

export interface WatchPage {
  addWindowListener(event: string, listener: () => void): () => void;
  addVisibilityListener(listener: () => void): () => void;
  online(): boolean;
  hidden(): boolean;
}

export interface WatchDependencies {
  engine(): SyncEngine;
  // The engine the client runs for this workspace now, without making one: an explicit sync
  // of one canvas replaces the watch's engine until the watch's next pass.
  runningEngine(): SyncEngine | null;
  isCurrent(): boolean;
  listCanvases(): Promise<ServerCanvasRow[]>;
  listOutbox(): Promise<readonly CanvasState[]>;
  page: WatchPage;
  onState(state: SyncState): void;
  onRemote?: RemoteListener;
}

export function browser_watch_page(): WatchPage {
  return {
    addWindowListener(event, listener) {
      globalThis.addEventListener(event, listener);
      return () => globalThis.removeEventListener(event, listener);
    },
    addVisibilityListener(listener) {
      if (typeof document === 'undefined') return () => undefined;
      document.addEventListener('visibilitychange', listener);
      return () => document.removeEventListener('visibilitychange', listener);
    },
    online: () => typeof navigator === 'undefined' || navigator.onLine !== false,
    hidden: () => typeof document !== 'undefined' && document.visibilityState === 'hidden',
  };
}

export function changed_rows(rows: readonly ServerCanvasRow[], states: readonly CanvasState[]): ServerCanvasRow[] {
  const base = new Map(states.map((state) => [state.canvasId, state.baseRevision]));
  return rows.filter((row) => row.live === true || row.livePaused === true || row.revision !== base.get(row.canvasId));
}

export function watch_sync(deps: WatchDependencies): () => void {
  let engine: SyncEngine | null = null;
  let stopped = false;
  let quiet: ReturnType<typeof setTimeout> | null = null;
  let longest: ReturnType<typeof setTimeout> | null = null;
  let checking = false;

  const report = () => {
    const running = deps.runningEngine() ?? engine;
    if (!stopped && running && deps.isCurrent()) deps.onState(running.state);
  };
  const kick = () => {
    if (stopped) return;
    try {
      engine = deps.engine();
    } catch {
      return;
    }
    engine.start().then(report, report);
  };
  const clearSaveTimers = () => {
    if (quiet !== null) clearTimeout(quiet);
    if (longest !== null) clearTimeout(longest);
    quiet = null;
    longest = null;
  };
  const afterSaves = () => {
    clearSaveTimers();
    kick();
  };
  const onSaved = () => {
    if (quiet !== null) clearTimeout(quiet);
    quiet = setTimeout(afterSaves, WATCH_QUIET_MS);
    longest ??= setTimeout(afterSaves, WATCH_LONGEST_WAIT_MS);
  };
  const remoteCheck = async () => {
    const onRemote = deps.onRemote;
    if (checking || stopped || !onRemote || !deps.page.online() || deps.page.hidden()) return;
    checking = true;
    try {
      const rows = await deps.listCanvases();
      const states = await deps.listOutbox();
      if (stopped) return;
      // The listener tells its own commits from remote ones by the engine's state, which the
      // reporter may not have passed on yet: a commit's new revision, listed while its
      // acknowledgement is still coming, would look like a conflict.
      report();
      await onRemote(changed_rows(rows, states), rows);
    } catch {
      // The next period checks again.
    } finally {
      checking = false;
    }
  };
  const onNetwork = () => {
    engine?.setOnline(deps.page.online());
    report();
  };

  const detach = [
    deps.page.addWindowListener(WORKSPACE_SAVED_EVENT, onSaved),
    deps.page.addWindowListener('online', onNetwork),
    deps.page.addWindowListener('offline', onNetwork),
    deps.page.addVisibilityListener(() => {
      if (!deps.page.hidden()) void remoteCheck();
    }),
  ];
  const period = setInterval(() => {
    kick();
    void remoteCheck();
  }, WATCH_PERIOD_MS);
  const reporter = setInterval(report, WATCH_REPORT_MS);
  kick();
  void remoteCheck();

  return () => {
    if (stopped) return;
    stopped = true;
    clearSaveTimers();
    clearInterval(period);
    clearInterval(reporter);
    for (const off of detach) off();
    engine?.stop().catch(() => undefined);
  };
}
