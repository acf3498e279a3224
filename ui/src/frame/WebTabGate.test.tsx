import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import 'fake-indexeddb/auto';
import { set_ui_language } from './i18n/language';
import { WEB_YIELD_EVENT, WebTabGate, type WebYieldDetail } from './WebTabGate';

// One exclusive lock name at a time, granted in request order, with abort support: enough
// of the Web Locks API to run two gates side by side in one document.
function fake_locks() {
  type Waiter = { callback: () => Promise<unknown>; resolve(v: unknown): void; reject(e: unknown): void; signal?: AbortSignal };
  const queue: Waiter[] = [];
  let holder: Waiter | null = null;
  const grant = () => {
    if (holder || queue.length === 0) return;
    const next = queue.shift() as Waiter;
    holder = next;
    void Promise.resolve()
      .then(() => next.callback())
      .then(next.resolve, next.reject)
      .finally(() => {
        holder = null;
        grant();
      });
  };
  return {
    get queued() {
      return queue.length;
    },
    get held() {
      return holder !== null;
    },
    request(_name: string, options: { signal?: AbortSignal }, callback: () => Promise<unknown>) {
      return new Promise((resolve, reject) => {
        const waiter: Waiter = { callback, resolve, reject, signal: options.signal };
        options.signal?.addEventListener('abort', () => {
          const at = queue.indexOf(waiter);
          if (at >= 0) {
            queue.splice(at, 1);
            reject(new DOMException('aborted', 'AbortError'));
          }
        });
        queue.push(waiter);
        setTimeout(grant, 0);
      });
    },
  };
}

let locks: ReturnType<typeof fake_locks>;

beforeEach(() => {
  set_ui_language('zh-CN');
  locks = fake_locks();
  vi.stubGlobal('navigator', { ...navigator, locks });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function tab(reload = vi.fn()) {
  const view = render(
    <StrictMode>
      <WebTabGate reload={reload}>
        <p>editor</p>
      </WebTabGate>
    </StrictMode>,
  );
  return { reload, view, screen: within(view.container) };
}

describe('WebTabGate', () => {
  it('shows only the unsupported text without Web Locks', async () => {
    vi.stubGlobal('navigator', { ...navigator, locks: undefined });
    const { screen: s } = tab();
    await vi.waitFor(() => expect(s.getByText('请使用新版浏览器，通过 HTTPS 或本机启动地址打开苇匣。')).toBeTruthy());
    expect(s.queryByText('editor')).toBeNull();
  });

  it('under strict mode leaves exactly one request, which becomes the editor', async () => {
    const { screen: s } = tab();
    expect(s.queryByText('editor')).toBeNull();
    await vi.waitFor(() => expect(s.getByText('editor')).toBeTruthy());
    expect(locks.held).toBe(true);
    expect(locks.queued).toBe(0);
  });

  it('hands over to a second tab when every yield promise fulfils', async () => {
    const first = tab();
    await vi.waitFor(() => expect(first.screen.getByText('editor')).toBeTruthy());
    let finishSave!: () => void;
    const onYield = (event: Event) => {
      (event as CustomEvent<WebYieldDetail>).detail.waitUntil(new Promise<void>((resolve) => (finishSave = resolve)));
    };
    window.addEventListener(WEB_YIELD_EVENT, onYield);
    const second = tab();
    await vi.waitFor(() =>
      expect(second.screen.getByText('苇匣已在另一个标签页打开。在此继续后，另一个标签页会先保存，然后停止编辑。')).toBeTruthy(),
    );
    fireEvent.click(second.screen.getByRole('button', { name: '在此标签页继续' }));
    expect((second.screen.getByRole('button', { name: '在此标签页继续' }) as HTMLButtonElement).disabled).toBe(true);
    await vi.waitFor(() => expect(finishSave).toBeTypeOf('function'));
    // Still editing until the save has finished.
    expect(first.screen.getByText('editor')).toBeTruthy();
    await act(async () => finishSave());
    await vi.waitFor(() => expect(first.screen.getByText('正在移交到另一个标签页…')).toBeTruthy());
    expect(first.reload).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(second.screen.getByText('editor')).toBeTruthy());
    window.removeEventListener(WEB_YIELD_EVENT, onYield);
  });

  it('keeps the first tab editing and shows the busy text when a yield promise rejects', async () => {
    const first = tab();
    await vi.waitFor(() => expect(first.screen.getByText('editor')).toBeTruthy());
    const onYield = (event: Event) => {
      (event as CustomEvent<WebYieldDetail>).detail.waitUntil(Promise.resolve());
      (event as CustomEvent<WebYieldDetail>).detail.waitUntil(Promise.reject(new Error('save failed')));
    };
    window.addEventListener(WEB_YIELD_EVENT, onYield);
    const second = tab();
    await vi.waitFor(() => expect(second.screen.getByRole('button', { name: '在此标签页继续' })).toBeTruthy());
    fireEvent.click(second.screen.getByRole('button', { name: '在此标签页继续' }));
    await vi.waitFor(() =>
      expect(second.screen.getByText('另一个标签页还有未保存的更改或正在处理的文件。请到那个标签页完成后再试。')).toBeTruthy(),
    );
    expect(first.screen.getByText('editor')).toBeTruthy();
    expect(first.reload).not.toHaveBeenCalled();
    window.removeEventListener(WEB_YIELD_EVENT, onYield);
    // Asking again works once the first tab can save.
    fireEvent.click(second.screen.getByRole('button', { name: '在此标签页继续' }));
    await vi.waitFor(() => expect(second.screen.getByText('editor')).toBeTruthy());
  });

  it('starts editing when the holder goes away', async () => {
    const first = tab();
    await vi.waitFor(() => expect(first.screen.getByText('editor')).toBeTruthy());
    const second = tab();
    await vi.waitFor(() => expect(second.screen.getByRole('status')).toBeTruthy());
    first.view.unmount();
    await vi.waitFor(() => expect(second.screen.getByText('editor')).toBeTruthy());
    expect(screen.getAllByText('editor')).toHaveLength(1);
  });
});
