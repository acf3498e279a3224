import { act, cleanup, renderHook } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { set_ui_language } from '../frame/i18n/language';
import { main_view_mounted } from '../frame/mainViewPresence';
import { fake_host, type FakeHost } from '../frame/testing/fakeHost';
import { WEB_YIELD_EVENT, type WebYieldDetail } from '../frame/WebTabGate';
import { setFetcher } from '../host/invoke';
import { emergencyJournalKey } from './emergencyJournal';
import { useWorkspaceController, type WorkspaceControllerOptions } from './useWorkspaceController';
import { addBox, fakeStorage, itemIds, panBy, quotaStore, type FakeStorage, type QuotaStore } from './workspaceController.fixtures';
import type { ControllerTimers } from './workspaceController';

const LOCAL_KEY = emergencyJournalKey('local');

interface Mounted {
  result: { current: ReturnType<typeof useWorkspaceController> };
  unmount(): void;
  storage: FakeStorage;
  journal: QuotaStore;
  host: FakeHost;
  dialogs: { message: string; args: Record<string, unknown> }[];
}

// The host's dialog.message over the real invoke, answered by `answer`.
function answerDialogs(answer: (args: Record<string, unknown>) => unknown, dialogs: Mounted['dialogs']) {
  setFetcher(async (url, init) => {
    expect(url).toBe('ipc://localhost/dialog.message');
    const args = JSON.parse(String(init.body)) as Record<string, unknown>;
    dialogs.push({ message: String(args.message), args });
    return new Response(JSON.stringify(answer(args)), { headers: { 'content-type': 'application/json' } });
  });
}

async function advance(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function mount(
  options: Partial<WorkspaceControllerOptions> & { answer?: unknown; strict?: boolean } = {},
): Promise<Mounted> {
  const storage = fakeStorage();
  const journal = quotaStore();
  const host = fake_host();
  host.answers.set('desktop_exit', () => null);
  const dialogs: Mounted['dialogs'] = [];
  answerDialogs((args) => (args.buttons ? (options.answer ?? 'cancel') : null), dialogs);
  const { result, unmount } = renderHook(() =>
    useWorkspaceController({
      storage,
      journal,
      host,
      timers: globalThis as unknown as ControllerTimers,
      edition: 'desktop',
      ...options,
    }),
    { wrapper: options.strict ? StrictMode : undefined },
  );
  await advance();
  return { result, unmount, storage, journal, host, dialogs };
}

beforeEach(() => {
  vi.useFakeTimers();
  set_ui_language('zh-CN');
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  setFetcher((input, init) => fetch(input, init));
});

describe('desktop quit and close', () => {
  it('marks the main view while mounted and quits after saving', async () => {
    const m = await mount();
    expect(main_view_mounted()).toBe(true);
    expect(m.result.current.ready).toBe(true);
    act(() => m.result.current.change(addBox('b')));
    let savedAtExit: string[][] = [];
    const exits = vi.fn(() => {
      savedAtExit = m.storage.saved.map(itemIds);
      return null;
    });
    m.host.answers.set('desktop_exit', exits);
    m.host.fire('desktop-quit-request');
    await advance();
    expect(exits).toHaveBeenCalledTimes(1);
    expect(savedAtExit).toEqual([['a', 'b']]);
    m.unmount();
    expect(main_view_mounted()).toBe(false);
  });

  it('leaves one live controller behind after the strict mode mounts twice', async () => {
    const m = await mount({ strict: true });
    expect(m.result.current.ready).toBe(true);
    act(() => m.result.current.change(addBox('b')));
    const exits = vi.fn(() => null);
    m.host.answers.set('desktop_exit', exits);
    m.host.fire('desktop-quit-request');
    await advance();
    expect(exits).toHaveBeenCalledTimes(1);
    expect(m.storage.saved.map(itemIds)).toEqual([['a', 'b']]);
    m.unmount();
    expect(main_view_mounted()).toBe(false);
  });

  it('always keeps the main window on a close request and hides it once saved', async () => {
    const m = await mount();
    expect(m.host.close_request()).toBe(true);
    await advance();
    expect(m.host.window_calls).toEqual(['hide']);
  });

  it.each([
    ['cancel', []],
    ['ok', ['hide']],
    // Closed with the window's own button, or an answer the page does not know: back.
    [null, []],
  ])('asks with two buttons while saves fail; answer %s', async (answer, hides) => {
    const m = await mount({ answer });
    m.storage.failures.push(...Array(5).fill('disk I/O error'));
    act(() => m.result.current.change(addBox('b')));
    expect(m.host.close_request()).toBe(true);
    await advance();
    expect(m.dialogs.map((d) => d.args)).toEqual([
      {
        message: '最近的修改暂时无法写入本地数据库，已暂存到应急日志，下次启动时会自动恢复。',
        title: '保存失败',
        kind: 'warning',
        buttons: { ok: '仍然关闭', cancel: '返回' },
      },
    ]);
    expect(m.host.window_calls).toEqual(hides);
  });

  it('shows the one-button error dialog in the interface language when nothing can hold the edits', async () => {
    set_ui_language('en');
    const m = await mount({ answer: 'ok' });
    m.storage.failures.push(...Array(5).fill('disk I/O error'));
    m.journal.limit = 0;
    act(() => m.result.current.change(addBox('b')));
    m.host.fire('desktop-quit-request');
    await advance();
    expect(m.dialogs).toHaveLength(1);
    expect(m.dialogs[0]?.args).toMatchObject({ title: 'Save failed', kind: 'error' });
    expect(m.dialogs[0]?.args.buttons).toBeUndefined();
    expect(m.host.calls).toEqual([]);
  });

  it('on unmount writes the journal, saves what was waiting and stops answering the host', async () => {
    const m = await mount();
    act(() => m.result.current.change(addBox('b')));
    m.unmount();
    expect(m.journal.writes).toEqual([LOCAL_KEY]);
    await advance();
    expect(m.storage.saved.map(itemIds)).toEqual([['a', 'b']]);
    expect(m.host.close_request()).toBe(false);
  });
});

describe('page life', () => {
  function beforeUnload(): Event {
    const event = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(event);
    return event;
  }

  it.each([
    ['web', true],
    ['desktop', false],
  ] as const)('%s edition: leaving with unsaved work journals, flushes and asks: %s', async (edition, asks) => {
    const m = await mount({ edition });
    expect(beforeUnload().defaultPrevented).toBe(false);
    act(() => m.result.current.change(addBox('b')));
    expect(beforeUnload().defaultPrevented).toBe(asks);
    expect(m.journal.writes).toEqual([LOCAL_KEY]);
    await advance();
    expect(m.storage.saved.map(itemIds)).toEqual([['a', 'b']]);

    m.result.current.canClose.current = () => false;
    expect(beforeUnload().defaultPrevented).toBe(true);
  });

  it('web edition saves when the page is hidden', async () => {
    const m = await mount({ edition: 'web' });
    act(() => m.result.current.change(addBox('b')));
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    document.dispatchEvent(new Event('visibilitychange'));
    visibility.mockRestore();
    await advance();
    expect(m.storage.saved.map(itemIds)).toEqual([['a', 'b']]);
  });

  it('hands a tab take-over its final save, or refuses it while busy', async () => {
    const m = await mount({ edition: 'web' });
    const yieldNow = () => {
      const waits: Promise<unknown>[] = [];
      const detail: WebYieldDetail = { waitUntil: (promise) => void waits.push(promise) };
      window.dispatchEvent(new CustomEvent(WEB_YIELD_EVENT, { detail }));
      return waits;
    };
    act(() => m.result.current.change(addBox('b')));
    const [flushed] = yieldNow();
    await advance();
    await expect(flushed).resolves.toBeUndefined();
    expect(m.storage.saved).toHaveLength(1);

    m.result.current.canClose.current = () => false;
    const [refused] = yieldNow();
    await expect(refused).rejects.toThrow('The workspace is busy.');
  });

  it('journals a content edit at pointer-up at once, a pan not at all', async () => {
    const m = await mount();
    act(() => m.result.current.change(panBy(30)));
    window.dispatchEvent(new Event('pointerup'));
    window.dispatchEvent(new Event('keyup'));
    await advance(300);
    expect(m.journal.writes).toEqual([]);
    act(() => m.result.current.change(addBox('b')));
    // A board that stops the event still ends the gesture for the journal.
    const board = document.body.appendChild(document.createElement('div'));
    board.addEventListener('pointerup', (event) => event.stopPropagation());
    board.dispatchEvent(new Event('pointerup', { bubbles: true }));
    board.remove();
    expect(m.journal.writes).toEqual([LOCAL_KEY]);
  });
});
