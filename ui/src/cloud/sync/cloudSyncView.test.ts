import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { CloudOperationContext } from '../operation';
import {
  CloudSyncView,
  MEDIA_WORK_RUNNING,
  SYNC_NOT_STARTED,
  SYNC_RESUMED,
  useCloudSync,
  type SyncWatcher,
} from './cloudSyncView';
import type { SyncState } from './engine';
import type { CanvasState } from './records';
import { ACCOUNT, canvas_id, canvas_row } from './syncFixtures';
import type { RemoteListener } from './watch';

function harness(options: { watchFails?: boolean } = {}) {
  const log: string[] = [];
  let states: CanvasState[] = [];
  const watches: Array<{ onState: (state: SyncState) => void; onRemote?: RemoteListener; stopped: boolean }> = [];
  const client: SyncWatcher = {
    watch(_context, onState, onRemote) {
      if (options.watchFails) throw new Error('Select this account workspace first');
      const entry = { onState, onRemote, stopped: false };
      watches.push(entry);
      return () => {
        entry.stopped = true;
      };
    },
  };
  const view = new CloudSyncView({
    client,
    createContext: () => ({}) as CloudOperationContext,
    reloadStates: async () => {
      log.push('reload states');
      return states;
    },
    accountId: () => ACCOUNT,
    mayHandle: () => true,
    liveBound: () => false,
    mergeLive: () => undefined,
    download: async (id) => log.push(`download ${id}`),
    reload: (work) => work(),
    notify: (message) => log.push(`notify ${message}`),
    now: () => 0,
  });
  return { view, log, watches, options, setStates: (next: CanvasState[]) => (states = next) };
}

describe('useCloudSync', () => {
  it('watches only while active and stops on leaving', () => {
    const h = harness();
    const { rerender, unmount } = renderHook(({ active }) => useCloudSync(h.view, active), { initialProps: { active: false } });
    expect(h.watches).toHaveLength(0);
    rerender({ active: true });
    expect(h.watches).toHaveLength(1);
    rerender({ active: false });
    expect(h.watches[0]!.stopped).toBe(true);
    rerender({ active: true });
    unmount();
    expect(h.watches.map((watch) => watch.stopped)).toEqual([true, true]);
  });

  it('pauses with its message when the watch cannot start, and watches again once resumed', async () => {
    const h = harness({ watchFails: true });
    const { result } = renderHook(() => useCloudSync(h.view, true));
    expect(result.current.paused).toBe(true);
    expect(h.log).toEqual([`notify ${SYNC_NOT_STARTED}`]);

    const busy = { canClose: () => false, flush: async () => void h.log.push('flush') };
    await expect(h.view.resume(busy)).rejects.toThrow(MEDIA_WORK_RUNNING);
    expect(result.current.paused).toBe(true);

    h.options.watchFails = false;
    await act(() => h.view.resume({ canClose: () => true, flush: async () => void h.log.push('flush') }));
    expect(result.current).toMatchObject({ paused: false, running: true });
    expect(h.watches).toHaveLength(1);
    expect(h.log.slice(1)).toEqual(['flush', `notify ${SYNC_RESUMED}`]);
  });

  it('a pause stops the watch until resumed', async () => {
    const h = harness();
    const { result } = renderHook(() => useCloudSync(h.view, true));
    act(() => h.view.pause());
    expect(h.watches[0]!.stopped).toBe(true);
    expect(result.current).toMatchObject({ paused: true, running: false });
    await act(() => h.view.resume(null));
    expect(h.watches).toHaveLength(2);
  });
});

describe('CloudSyncView', () => {
  it('stores each new engine state and reloads the canvas states once per state', async () => {
    const h = harness();
    h.view.start();
    const state: SyncState = Object.freeze({ status: 'synced', pendingCount: 0 });
    h.setStates([canvas_row(1, { pending: null })]);
    await act(async () => {
      h.watches[0]!.onState(state);
      h.watches[0]!.onState(state);
    });
    expect(h.view.getSnapshot().state).toBe(state);
    expect(h.view.getSnapshot().states).toHaveLength(1);
    expect(h.log).toEqual(['reload states']);
  });

  it('judges remote changes against freshly read canvas states', async () => {
    const h = harness();
    h.view.start();
    h.setStates([canvas_row(1, { baseRevision: 'r1' })]);
    const changed = [{ canvasId: canvas_id(1), revision: 'r2' }, { canvasId: canvas_id(2), revision: 'r5' }];
    await act(async () => {
      await h.watches[0]!.onRemote!(changed, changed);
    });
    expect(h.view.remote.hasConflict(canvas_id(1))).toBe(true);
    expect(h.log).toEqual(['reload states', `download ${canvas_id(2)}`]);

    // Our own revision arrives in the outbox: the mark goes at the next state.
    h.setStates([canvas_row(1, { pending: null, baseRevision: 'r2' })]);
    await act(async () => h.watches[0]!.onState({ status: 'synced', pendingCount: 0 }));
    expect(h.view.remote.hasConflict(canvas_id(1))).toBe(false);
  });
});
