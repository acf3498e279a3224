import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { set_host_transport } from '../frame/bridge/transport.ts';
import { set_ui_language } from '../frame/i18n/language.ts';
import { fake_host, type FakeHost } from '../frame/testing/fakeHost.ts';
import Collector, { setLabelMeasurer } from './Collector.tsx';

let host: FakeHost;
let invoked: { command: string; args: unknown }[];
let emitted: unknown[];

beforeEach(() => {
  vi.useFakeTimers();
  set_ui_language('zh-CN');
  setLabelMeasurer(() => 30);
  host = fake_host();
  invoked = [];
  emitted = [];
  for (const command of ['desktop_collector_expand', 'desktop_collector_settled', 'desktop_collector_refresh', 'desktop_show', 'desktop_collector_canvas', 'desktop_collector_drag']) {
    host.answers.set(command, (args) => {
      invoked.push({ command, args });
      return command === 'desktop_collector_expand' || command === 'desktop_collector_drag' ? true : command === 'desktop_collector_canvas' ? '画布' : null;
    });
  }
  host.answers.set('event.emit_to', (args) => void emitted.push(args));
  set_host_transport(host);
});

afterEach(() => {
  cleanup();
  set_host_transport(null);
  vi.useRealTimers();
});

const count = (command: string) => invoked.filter((call) => call.command === command).length;

function bubble() {
  render(<Collector />);
  return screen.getByTestId('collector');
}

function press(element: HTMLElement, x: number, y: number) {
  fireEvent.pointerDown(element, { button: 0, buttons: 1, screenX: x, screenY: y, pointerId: 1 });
}
function move(element: HTMLElement, x: number, y: number) {
  fireEvent.pointerMove(element, { buttons: 1, screenX: x, screenY: y, pointerId: 1 });
}
function release(element: HTMLElement, x: number, y: number) {
  fireEvent.pointerUp(element, { button: 0, screenX: x, screenY: y, pointerId: 1 });
}

describe('the collector view', () => {
  it('counts a 4-pixel move as a click and a 6-pixel one as a native drag', async () => {
    const b = bubble();
    press(b, 100, 100);
    move(b, 104, 100);
    release(b, 104, 100);
    press(b, 104, 100);
    release(b, 104, 100);
    fireEvent.doubleClick(b);
    expect(count('desktop_show')).toBe(1);

    press(b, 100, 100);
    move(b, 106, 100);
    release(b, 106, 100);
    fireEvent.doubleClick(b);
    expect(count('desktop_collector_drag')).toBe(1);
    expect(count('desktop_show')).toBe(1);
    await act(async () => undefined);
  });

  it('takes two clicks 1.2 s apart for no double click', () => {
    const b = bubble();
    press(b, 50, 50);
    release(b, 50, 50);
    vi.advanceTimersByTime(1200);
    press(b, 50, 50);
    release(b, 50, 50);
    fireEvent.doubleClick(b);
    expect(count('desktop_show')).toBe(0);
  });

  it('sizes the native window from the label: 30 px opens it to 105', async () => {
    const b = bubble();
    await act(async () => undefined);
    fireEvent.mouseEnter(b);
    await act(async () => undefined);
    expect(invoked.filter((c) => c.command === 'desktop_collector_expand').at(-1)!.args).toEqual({ expanded: true, width: 105 });
    expect(b.className).toContain('expanded');
    expect(b.style.width).toBe('89px');
  });

  it('ends its own busy state with the not-ready error when the main window never answers', async () => {
    const b = bubble();
    await act(async () => undefined);
    act(() => host.fire('collector-file-drag', { phase: 'drop', files: [{ name: 'a.png', size: 3, path: '/tmp/a.png' }] }));
    await act(async () => undefined);
    expect(emitted).toEqual([{ target: 'main', event: 'collector-drop', payload: { content: [{ kind: 'file', path: '/tmp/a.png', name: 'a.png' }] } }]);
    expect(b.className).toContain('busy');

    // A drop while busy is ignored, without a status change.
    act(() => host.fire('collector-file-drag', { phase: 'drop', files: [{ name: 'b.png', size: 3, path: '/tmp/b.png' }] }));
    await act(async () => undefined);
    expect(emitted).toHaveLength(1);

    await act(async () => vi.advanceTimersByTime(5000));
    expect(b.className).toContain('error');
    expect(b.title).toBe('请等待画布准备就绪后再拖入素材。');
  });

  it('keeps the busy state the main window confirmed, and clears a finished status after 4 s', async () => {
    const b = bubble();
    await act(async () => undefined);
    act(() => host.fire('collector-file-drag', { phase: 'drop', files: [{ name: 'a.png', size: 3, path: '/tmp/a.png' }] }));
    await act(async () => undefined);
    act(() => host.fire('collector-status', { phase: 'busy', message: '正在添加…' }));
    await act(async () => vi.advanceTimersByTime(6000));
    expect(b.className).toContain('busy');
    act(() => host.fire('collector-status', { phase: 'done', message: '已加入画布' }));
    expect(b.className).toContain('done');
    await act(async () => vi.advanceTimersByTime(4000));
    expect(b.className).not.toContain('done');
  });
});
