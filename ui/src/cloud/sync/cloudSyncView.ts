// The main view's side of cloud sync: it runs the watch while the signed-in account's cloud
// workspace is open, keeps the engine's last state for the canvas list, and pauses syncing
// when an operation is cancelled, the watch cannot start, or the user signs out.

import { useEffect, useSyncExternalStore } from 'react';
import type { CloudOperationContext } from '../operation';
import type { SyncState } from './engine';
import type { CanvasStatusRecord } from './records';
import { RemoteChanges, type RemoteChangeDependencies } from './remoteChanges';
import type { RemoteListener } from './watch';

export const SYNC_NOT_STARTED = '云端同步尚未启动，本机更改会继续保存。';
export const SYNC_PAUSED = '同步已暂停。本机更改仍会保存，继续后仅同步已开启的画布。';
export const RESUME_SYNC = '继续同步';
export const SYNC_RESUMED = '已继续云端同步。';
export const MEDIA_WORK_RUNNING = 'Local media work is still running.';

export interface SyncWatcher {
  watch(context: CloudOperationContext, onState: (state: SyncState) => void, onRemote?: RemoteListener): () => void;
}

export interface ClosableStore {
  canClose(): boolean;
  flush(): Promise<void>;
}

export interface CloudSyncViewDependencies extends Omit<RemoteChangeDependencies, 'engineState' | 'canvasState'> {
  client: SyncWatcher;
  createContext(): CloudOperationContext;
  // Reloads the canvas states the list shows; each new engine state asks for it.
  reloadStates(): Promise<readonly CanvasStatusRecord[]>;
}

export interface CloudSyncSnapshot {
  readonly state: SyncState | null;
  readonly paused: boolean;
  readonly running: boolean;
  readonly states: readonly CanvasStatusRecord[];
  // Bumped whenever a conflict mark comes or goes.
  readonly marks: number;
}

export class CloudSyncView {
  readonly remote: RemoteChanges;
  private unsubscribe: (() => void) | null = null;
  private snapshot: CloudSyncSnapshot = { state: null, paused: false, running: false, states: [], marks: 0 };
  private readonly listeners = new Set<() => void>();

  constructor(private readonly deps: CloudSyncViewDependencies) {
    this.remote = new RemoteChanges({
      ...deps,
      engineState: () => this.snapshot.state,
      canvasState: (canvasId) => this.snapshot.states.find((row) => row.canvasId === canvasId) ?? null,
      reload: deps.reload,
    });
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): CloudSyncSnapshot => this.snapshot;

  private update(change: Partial<CloudSyncSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  // While the account's cloud workspace is open and not switching, and syncing is not paused.
  start(): void {
    if (this.unsubscribe || this.snapshot.paused) return;
    try {
      const context = this.deps.createContext();
      this.unsubscribe = this.deps.client.watch(context, this.onState, async (changed, all) => {
        // Judged against the outbox as it is now, not as the list last showed it.
        await this.loadStates();
        await this.remote.handle(changed, all);
        this.update({ marks: this.snapshot.marks + 1 });
      });
      this.update({ running: true });
    } catch {
      this.update({ paused: true, running: false });
      this.deps.notify(SYNC_NOT_STARTED);
    }
  }

  stop(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
    if (this.snapshot.running) this.update({ running: false });
  }

  // After a cancelled operation or a sign-out.
  pause(): void {
    this.stop();
    this.update({ paused: true });
  }

  async resume(store: ClosableStore | null): Promise<void> {
    if (store) {
      if (!store.canClose()) throw new Error(MEDIA_WORK_RUNNING);
      await store.flush();
    }
    this.update({ paused: false });
    this.deps.notify(SYNC_RESUMED);
  }

  private onState = (state: SyncState): void => {
    if (state === this.snapshot.state) return;
    this.update({ state });
    this.loadStates().catch(() => undefined);
  };

  private async loadStates(): Promise<void> {
    const states = await this.deps.reloadStates();
    const dropped = this.remote.pruneConflicts(states);
    this.update(dropped ? { states, marks: this.snapshot.marks + 1 } : { states });
  }
}

// Mounted by the main view's cloud controller: watches while `active` (the signed-in
// account's cloud workspace is open and not switching) and syncing is not paused.
export function useCloudSync(view: CloudSyncView, active: boolean): CloudSyncSnapshot {
  const snapshot = useSyncExternalStore(view.subscribe, view.getSnapshot);
  const paused = snapshot.paused;
  useEffect(() => {
    if (!active || paused) return undefined;
    view.start();
    return () => view.stop();
  }, [view, active, paused]);
  return snapshot;
}
