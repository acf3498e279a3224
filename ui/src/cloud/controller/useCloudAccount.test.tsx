import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { CloudSyncSnapshot, CloudSyncView } from '../sync/cloudSyncView';
import type { AccountClient } from './accountController';
import { useCloudAccount, type CloudAccountInputs } from './useCloudAccount';

const ACCOUNT = 'account-1';

function fake_sync_view() {
  let snapshot: CloudSyncSnapshot = { state: null, paused: false, running: false, states: [], marks: 0 };
  const listeners = new Set<() => void>();
  const view = {
    start: vi.fn(),
    stop: vi.fn(),
    pause: vi.fn(() => {
      snapshot = { ...snapshot, paused: true };
      for (const listener of listeners) listener();
    }),
    resume: vi.fn(async () => undefined),
    subscribe: (listener: () => void) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getSnapshot: () => snapshot,
  };
  return view;
}

function inputs(me: AccountClient['me'], mode: 'local' | 'cloud' = 'cloud') {
  const syncView = fake_sync_view();
  const client = {
    enabled: true,
    localSession: async () => ({ state: 'none' }),
    me: vi.fn(me),
    signedOutReason: () => null,
    signInUnreadable: () => false,
    onSessionEnded: () => () => undefined,
    quota: async () => ({ usedBytes: 0, reservedBytes: 0, quotaBytes: 1, historyDays: 1, liveCanvasLimit: null, liveCanvasCount: 0 }),
    listCanvases: async () => [],
    profile: async () => null,
    collaborations: async () => [],
  } as unknown as AccountClient;
  const loadCatalog = vi.fn(async (_context: { session: { accountId: string } }) => []);
  const given: CloudAccountInputs = {
    deps: {
      client,
      workspace: { mode: () => mode, switchTo: async () => undefined, flush: async () => undefined, forgetCanvasSync: () => undefined },
      page: { online: () => true, hidden: () => false, on: () => () => undefined },
      messageOf: () => ({ message: 'generic' }),
      recordFailure: () => undefined,
      desktop: false,
    },
    syncView: syncView as unknown as CloudSyncView,
    workspace: { mode, switching: false, scopeKey: 'local', generation: 1 },
    loadCatalog,
  };
  return { given, syncView, client, loadCatalog };
}

describe('useCloudAccount', () => {
  it('checks once on mount, then watches sync and reads the inactive list for the adopted account', async () => {
    const { given, syncView, client, loadCatalog } = inputs(async () => ({
      accountId: ACCOUNT,
      expiresAt: Math.floor(Date.now() / 1000) + 3600,
      nativeGeneration: 0,
    }));
    const { result } = renderHook(() => useCloudAccount(given));
    expect(result.current.state.activity).toBe('checking');
    await act(async () => undefined);
    expect(client.me).toHaveBeenCalledTimes(1);
    expect(result.current.state.signedIn).toBe(true);
    expect(syncView.start).toHaveBeenCalled();
    expect(loadCatalog).toHaveBeenCalledTimes(1);
    expect(loadCatalog.mock.calls[0]?.[0].session.accountId).toBe(ACCOUNT);
  });

  it('unmounting aborts the running check and drops its late answer', async () => {
    let signal: AbortSignal | undefined;
    let answer!: (value: { accountId: string; expiresAt: number; nativeGeneration: number }) => void;
    const { given } = inputs((passed) => {
      signal = passed;
      return new Promise((resolve) => (answer = resolve));
    });
    const { result, unmount } = renderHook(() => useCloudAccount(given));
    await act(async () => undefined);
    const controller = result.current.controller;
    unmount();
    expect(signal?.aborted).toBe(true);
    expect(controller.disposed).toBe(true);
    answer({ accountId: ACCOUNT, expiresAt: Math.floor(Date.now() / 1000) + 3600, nativeGeneration: 0 });
    await act(async () => undefined);
    expect(controller.state.signedIn).toBe(false);
    expect(controller.session).toBeNull();
  });
});
