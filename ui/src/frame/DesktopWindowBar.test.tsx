import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fake_host, type FakeHost } from './testing/fakeHost';
import { set_host_transport } from './bridge/transport';
import { DesktopWindowBar, WindowControls } from './DesktopWindowBar';
import { set_ui_language } from './i18n/language';
import { install_quit_fallback, use_main_view_presence } from './mainViewPresence';

vi.hoisted(() => {
  globalThis.__PLUMWEFT_DESKTOP__ = true;
});

let host: FakeHost;

beforeEach(() => {
  host = fake_host();
  set_host_transport(host);
  set_ui_language('zh-CN');
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('window bar presses', () => {
  function Bar() {
    return (
      <>
        <DesktopWindowBar />
        <div className="desktop-window-bar-content" />
      </>
    );
  }

  const inside: Array<[string, string]> = [
    ['a button', '<button type="button"><span data-hit></span></button>'],
    ['an input', '<input data-hit />'],
    ['a link', '<a href="#"><b data-hit>x</b></a>'],
    ['a menu', '<div role="menu"><span data-hit></span></div>'],
    ['a dropdown menu', '<div class="dropdown-menu"><span data-hit></span></div>'],
    ['an alignment popover', '<div class="alignment-popover"><span data-hit></span></div>'],
  ];

  it.each(inside)('ignores a press inside %s', (_, html) => {
    const { container } = render(<Bar />);
    const bar = container.querySelector('.desktop-window-bar') as HTMLElement;
    bar.insertAdjacentHTML('afterbegin', html);
    fireEvent.mouseDown(bar.querySelector('[data-hit]') as Element, { button: 0, detail: 1 });
    expect(host.window_calls).toEqual(['is_maximized']);
  });

  it.each<[string, MouseEventInit, string[]]>([
    ['a primary press drags', { button: 0, detail: 1 }, ['start_dragging']],
    ['a double click toggles maximise', { button: 0, detail: 2 }, ['toggle_maximize']],
    ['a secondary press does nothing', { button: 2, detail: 1 }, []],
  ])('%s', (_, init, expected) => {
    const { container } = render(<Bar />);
    fireEvent.mouseDown(container.querySelector('.desktop-window-bar') as Element, init);
    expect(host.window_calls.filter((c) => c !== 'is_maximized')).toEqual(expected);
  });
});

describe('WindowControls', () => {
  it('offers minimise, maximise or restore by state, and close, in that order', async () => {
    let maximized = false;
    host.window.is_maximized = async () => maximized;
    render(<WindowControls />);
    const names = () => screen.getAllByRole('button').map((b) => b.getAttribute('aria-label'));
    await act(async () => undefined);
    expect(names()).toEqual(['最小化窗口', '最大化窗口', '关闭窗口']);
    maximized = true;
    await act(async () => host.fire('window-resized', { width: 10, height: 10 }));
    expect(names()).toEqual(['最小化窗口', '还原窗口', '关闭窗口']);
    expect(screen.getByRole('button', { name: '还原窗口' }).title).toBe('还原');
    fireEvent.click(screen.getByRole('button', { name: '关闭窗口' }));
    fireEvent.click(screen.getByRole('button', { name: '最小化窗口' }));
    expect(host.window_calls.filter((c) => c !== 'is_maximized')).toEqual(['close', 'minimize']);
  });

  it('reports a failing window call with its text and stops listening when removed', async () => {
    const onError = vi.fn();
    host.window.minimize = () => Promise.reject('Command window.minimize not allowed by ACL');
    const { unmount } = render(<WindowControls onError={onError} />);
    fireEvent.click(screen.getByRole('button', { name: '最小化窗口' }));
    await vi.waitFor(() => expect(onError).toHaveBeenCalledWith('Command window.minimize not allowed by ACL'));
    unmount();
    expect(host.listeners.get('window-resized')?.size ?? 0).toBe(0);
  });
});

describe('quit and close fall-back', () => {
  function MainView() {
    use_main_view_presence();
    return null;
  }

  it('exits and hides while no main view is mounted, and leaves both to a mounted one', async () => {
    const exits = vi.fn(() => null);
    host.answers.set('desktop_exit', exits);
    const stop = install_quit_fallback(host);
    host.fire('desktop-quit-request');
    expect(exits).toHaveBeenCalledTimes(1);
    expect(host.close_request()).toBe(true);
    await act(async () => undefined);
    expect(host.window_calls).toEqual(['hide']);

    const view = render(<MainView />);
    host.fire('desktop-quit-request');
    expect(host.close_request()).toBe(false);
    expect(exits).toHaveBeenCalledTimes(1);
    view.unmount();
    host.fire('desktop-quit-request');
    expect(exits).toHaveBeenCalledTimes(2);
    stop();
    host.fire('desktop-quit-request');
    expect(exits).toHaveBeenCalledTimes(2);
  });
});
