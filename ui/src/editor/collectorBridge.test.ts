import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { set_host_transport } from '../frame/bridge/transport.ts';
import { set_ui_language } from '../frame/i18n/language.ts';
import { fake_host, type FakeHost } from '../frame/testing/fakeHost.ts';
import { useCollectorBridge, type CollectorDropRecordIn } from './collectorBridge.ts';

let host: FakeHost;
let statuses: unknown[];

beforeEach(() => {
  set_ui_language('zh-CN');
  host = fake_host();
  statuses = [];
  host.answers.set('desktop_collector', () => null);
  host.answers.set('event.emit_to', (args) => {
    const { target, event, payload } = args as { target: string; event: string; payload: unknown };
    if (target === 'collector' && event === 'collector-status') statuses.push(payload);
    return null;
  });
  set_host_transport(host);
});

afterEach(() => set_host_transport(null));

function deferred() {
  let resolve!: () => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<void>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

describe('useCollectorBridge', () => {
  it('switches the collector with the preference and the canvas name', async () => {
    const calls: unknown[] = [];
    host.answers.set('desktop_collector', (args) => void calls.push(args));
    const { rerender } = renderHook(({ wanted, name }) => useCollectorBridge(wanted, async () => undefined, () => undefined, name, () => undefined), {
      initialProps: { wanted: true, name: '画布一' },
    });
    rerender({ wanted: true, name: '画布二' });
    rerender({ wanted: false, name: '画布二' });
    expect(calls).toEqual([
      { enabled: true, canvasName: '画布一' },
      { enabled: true, canvasName: '画布二' },
      { enabled: false, canvasName: '画布二' },
    ]);
  });

  it('answers a drop with busy then done, ignores a drop during it, and takes the next one after', async () => {
    const drops: CollectorDropRecordIn[] = [];
    const first = deferred();
    const onDrop = vi.fn(async (record: CollectorDropRecordIn) => {
      drops.push(record);
      if (drops.length === 1) await first.promise;
    });
    renderHook(() => useCollectorBridge(true, onDrop, () => undefined, '', () => undefined));
    act(() => host.fire('collector-drop', { content: [{ kind: 'text', text: 'a' }] }));
    act(() => host.fire('collector-drop', { content: [{ kind: 'text', text: 'ignored' }] }));
    expect(statuses).toEqual([{ phase: 'busy', message: '正在添加…' }]);
    await act(async () => first.resolve());
    expect(statuses.at(-1)).toEqual({ phase: 'done', message: '已加入画布' });
    act(() => host.fire('collector-drop', { content: [{ kind: 'text', text: 'b' }] }));
    await act(async () => undefined);
    expect(drops.map((d) => d.content)).toEqual([[{ kind: 'text', text: 'a' }], [{ kind: 'text', text: 'b' }]]);
  });

  it('reports a failure as its text form and sends it back as the error status', async () => {
    const errors: string[] = [];
    renderHook(() =>
      useCollectorBridge(true, async () => Promise.reject(new Error('请等待画布准备就绪后再拖入素材。')), (text) => errors.push(text), '', () => undefined),
    );
    await act(async () => host.fire('collector-drop', { content: [] }));
    expect(errors).toEqual(['Error: 请等待画布准备就绪后再拖入素材。']);
    expect(statuses.at(-1)).toEqual({ phase: 'error', message: 'Error: 请等待画布准备就绪后再拖入素材。' });
  });

  it('passes the menu actions on', () => {
    const actions: string[] = [];
    renderHook(() => useCollectorBridge(true, async () => undefined, () => undefined, '', (action) => actions.push(action)));
    act(() => {
      host.fire('collector-action', 'hide');
      host.fire('collector-action', 'settings');
      host.fire('collector-action', 'other');
    });
    expect(actions).toEqual(['hide', 'settings']);
  });
});
