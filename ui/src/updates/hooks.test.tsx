// @vitest-environment jsdom
import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AUTOMATIC_CHECK_DELAY_MS, useUpdateCheck, useUpdateInstall, type InstallSteps } from './hooks';
import type { Release } from './updater';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('useUpdateInstall', () => {
  it('runs download, save and install in order and stays locked for the restart', async () => {
    const order: string[] = [];
    const steps: InstallSteps = {
      download: async (onProgress) => {
        order.push('download');
        onProgress({ downloaded: 5, total: 10 });
      },
      install: async () => void order.push('install'),
    };
    const { result } = renderHook(() => useUpdateInstall(steps));
    await act(() => result.current.start(async () => void order.push('save')));
    expect(order).toEqual(['download', 'save', 'install']);
    expect(result.current.phase).toEqual({ kind: 'restarting' });
    expect(result.current.locked).toBe(true);
    act(() => result.current.reset());
    expect(result.current.phase).toEqual({ kind: 'restarting' });
  });

  const ok = async (): Promise<void> => undefined;
  const broken = async (): Promise<void> => Promise.reject(new Error('x'));
  const cases: [string, InstallSteps, () => Promise<void>][] = [
    ['download', { download: broken, install: ok }, ok],
    ['save', { download: ok, install: ok }, broken],
    ['install', { download: ok, install: broken }, ok],
  ];
  it.each(cases)('a failing %s step unlocks with its reason', async (reason, steps, save) => {
    const install = vi.fn(steps.install);
    const { result } = renderHook(() => useUpdateInstall({ ...steps, install }));
    await act(() => result.current.start(save));
    expect(result.current.phase).toEqual({ kind: 'failed', reason });
    expect(result.current.locked).toBe(false);
    if (reason !== 'install') expect(install).not.toHaveBeenCalled();
    act(() => result.current.reset());
    expect(result.current.phase).toEqual({ kind: 'idle' });
  });

  it('ignores a second start while locked', async () => {
    const download = deferred<void>();
    const downloads = vi.fn(() => download.promise);
    const { result } = renderHook(() => useUpdateInstall({ download: downloads, install: async () => undefined }));
    let first: Promise<void> = Promise.resolve();
    act(() => {
      first = result.current.start(async () => undefined);
    });
    await act(() => result.current.start(async () => undefined));
    expect(downloads).toHaveBeenCalledTimes(1);
    expect(result.current.phase).toEqual({ kind: 'downloading', downloaded: 0 });
    download.resolve();
    await act(() => first);
  });
});

const NEWER: Release = { version: '1.2.0', installable: true, notes: '' };

describe('useUpdateCheck', () => {
  it.each([
    ['a newer release', NEWER, 'available'],
    ['the running version', { version: '1.1.2' }, 'current'],
    ['an older website release', { version: '1.0.0', updateServiceUnavailable: true }, 'error'],
    ['nothing for this platform', null, 'unsupported'],
  ] as const)('%s gives %s', async (_name, answer, kind) => {
    const { result } = renderHook(() =>
      useUpdateCheck({ autoCheckUpdates: false, workspaceLoaded: true, installLocked: false, desktop: true, check: async () => answer }),
    );
    await act(() => result.current.check());
    expect(result.current.state.kind).toBe(kind);
  });

  it('checks once, 3 s after the workspace loaded, and never while an install holds the lock', async () => {
    vi.useFakeTimers();
    const check = vi.fn(async () => NEWER);
    const { result, rerender } = renderHook((props: { loaded: boolean; locked: boolean }) =>
      useUpdateCheck({ autoCheckUpdates: true, workspaceLoaded: props.loaded, installLocked: props.locked, desktop: true, check }),
      { initialProps: { loaded: false, locked: false } },
    );
    await act(() => vi.advanceTimersByTimeAsync(AUTOMATIC_CHECK_DELAY_MS * 2));
    expect(check).not.toHaveBeenCalled();
    rerender({ loaded: true, locked: false });
    await act(() => vi.advanceTimersByTimeAsync(AUTOMATIC_CHECK_DELAY_MS - 10));
    expect(check).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(check).toHaveBeenCalledTimes(1);
    expect(result.current.state.kind).toBe('available');

    act(() => result.current.dismiss());
    rerender({ loaded: true, locked: true });
    await act(() => result.current.check());
    expect(check).toHaveBeenCalledTimes(1);
    rerender({ loaded: true, locked: false });
    await act(() => result.current.check());
    expect(check).toHaveBeenCalledTimes(2);
    expect(result.current.dismissed).toBe(false);
  });

  it('an automatic check whose preference went off meanwhile returns to idle', async () => {
    const answer = deferred<Release | null>();
    const { result, rerender } = renderHook((props: { auto: boolean }) =>
      useUpdateCheck({ autoCheckUpdates: props.auto, workspaceLoaded: false, installLocked: false, desktop: true, check: () => answer.promise }),
      { initialProps: { auto: true } },
    );
    let running: Promise<void> = Promise.resolve();
    act(() => {
      running = result.current.check(true);
    });
    expect(result.current.state.kind).toBe('checking');
    rerender({ auto: false });
    answer.resolve(NEWER);
    await act(() => running);
    expect(result.current.state.kind).toBe('idle');
  });
});
