// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { set_ui_language } from '../frame/i18n/language';
import { DEFAULT_IMMERSIVE_SHORTCUT } from '../model/shortcuts';
import { TopBarTools, desktopOpenUrl, type TopBarToolsProps } from './TopBarTools';

beforeEach(() => {
  set_ui_language('zh-CN');
  Object.defineProperty(navigator, 'platform', { value: 'Linux x86_64', configurable: true });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function props(changes: Partial<TopBarToolsProps> = {}): TopBarToolsProps {
  return {
    saveStatus: 'saved',
    onSaveNow: vi.fn(),
    busy: false,
    onAddMedia: vi.fn(),
    shownTheme: 'light',
    onThemeChange: vi.fn(),
    onSettings: vi.fn(),
    immersive: false,
    immersiveShortcut: DEFAULT_IMMERSIVE_SHORTCUT,
    onToggleImmersive: vi.fn(),
    pinned: false,
    onTogglePin: vi.fn(),
    desktop: true,
    floatingCollector: true,
    onFloatingCollectorChange: vi.fn(),
    showMessage: vi.fn(),
    navigate: vi.fn(),
    ...changes,
  };
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

describe('the save state button', () => {
  it.each([
    ['saving', {}, '正在保存', '正在保存'],
    ['error', { saveError: 'disk full' }, '保存失败，重试', '保存失败 · 重试'],
    ['saved', {}, '已自动保存', '已自动保存'],
  ] as const)('%s', (status, extra, name, text) => {
    const onSaveNow = vi.fn();
    render(<TopBarTools {...props({ saveStatus: status, onSaveNow, ...extra })} />);
    expect(button(name).textContent).toBe(text);
    fireEvent.click(button(name));
    expect(onSaveNow).toHaveBeenCalledTimes(1);
  });

  it('is titled with the shortcut, or with the save error when there is one', () => {
    const view = render(<TopBarTools {...props()} />);
    expect(button('已自动保存').title).toBe('已自动保存 · Ctrl + S');
    view.rerender(<TopBarTools {...props({ saveError: 'disk full' })} />);
    expect(button('已自动保存').title).toBe('disk full');
  });
});

describe('TopBarTools', () => {
  it.each([
    ['light', '切换黑暗模式', 'dark'],
    ['dark', '切换白天模式', 'light'],
  ] as const)('the theme switch on a %s page sets the opposite', (shown, name, chosen) => {
    const onThemeChange = vi.fn();
    render(<TopBarTools {...props({ shownTheme: shown, onThemeChange })} />);
    fireEvent.click(button(name));
    expect(onThemeChange).toHaveBeenCalledWith(chosen);
  });

  it('add media is disabled while busy', () => {
    render(<TopBarTools {...props({ busy: true })} />);
    expect(button('添加素材').disabled).toBe(true);
  });

  it('names the window-mode buttons by state, the immersive one titled with its shortcut', () => {
    const view = render(<TopBarTools {...props()} />);
    expect(button('沉浸模式').title).toBe('沉浸模式 · Ctrl + Shift + F');
    expect(button('置顶窗口')).toBeTruthy();
    view.rerender(<TopBarTools {...props({ immersive: true, pinned: true, immersiveShortcut: 'Alt+KeyK' })} />);
    expect(button('退出沉浸模式').title).toBe('退出沉浸模式 · Alt + K');
    expect(button('取消置顶')).toBeTruthy();
  });

  it('the desktop shows the collector switch and flips the preference; the browser does not', () => {
    const onFloatingCollectorChange = vi.fn();
    const view = render(<TopBarTools {...props({ onFloatingCollectorChange })} />);
    const toggle = screen.getByRole('switch', { name: '悬浮窗' });
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    fireEvent.click(toggle);
    expect(onFloatingCollectorChange).toHaveBeenCalledWith(false);
    view.rerender(<TopBarTools {...props({ desktop: false })} />);
    expect(screen.queryByRole('switch')).toBeNull();
  });

  it('"在桌面版打开" is offered in the browser only while a cloud canvas is open', () => {
    const view = render(<TopBarTools {...props({ cloudCanvasId: 'canvas_1' })} />);
    expect(screen.queryByText('在桌面版打开')).toBeNull();
    view.rerender(<TopBarTools {...props({ desktop: false })} />);
    expect(screen.queryByText('在桌面版打开')).toBeNull();
    view.rerender(<TopBarTools {...props({ desktop: false, cloudCanvasId: 'canvas_1' })} />);
    expect(screen.getByText('在桌面版打开')).toBeTruthy();
  });
});

describe('opening in the desktop app', () => {
  it.each([
    ['canvas_1-a', 'plumweft://open?canvas=canvas_1-a'],
    ['-leading', undefined],
    ['a/../b', undefined],
    ['x&y=1', undefined],
    ['a'.repeat(129), undefined],
  ])('deep link for %s', (id, link) => {
    if (link === undefined) expect(() => desktopOpenUrl(id)).toThrow('Invalid cloud canvas');
    else expect(desktopOpenUrl(id)).toBe(link);
  });

  it.each([
    ['the page still visible and focused', true, '没有反应？请安装最新的苇匣桌面版，并用同一账号登录。'],
    ['the desktop app took the focus', false, undefined],
  ])('after 2.5 s with %s', (_name, focused, hint) => {
    vi.useFakeTimers();
    vi.spyOn(document, 'hasFocus').mockReturnValue(focused);
    const p = props({ desktop: false, cloudCanvasId: 'c1' });
    render(<TopBarTools {...p} />);
    fireEvent.click(screen.getByText('在桌面版打开'));
    expect(p.navigate).toHaveBeenCalledWith('plumweft://open?canvas=c1');
    act(() => vi.advanceTimersByTime(2499));
    expect(p.showMessage).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(vi.mocked(p.showMessage).mock.calls).toEqual(hint === undefined ? [] : [[hint]]);
  });

  it('navigates nowhere for a canvas id that is no identifier', () => {
    const p = props({ desktop: false, cloudCanvasId: 'javascript:alert(1)' });
    render(<TopBarTools {...p} />);
    fireEvent.click(screen.getByText('在桌面版打开'));
    expect(p.navigate).not.toHaveBeenCalled();
    expect(vi.mocked(p.showMessage).mock.calls).toEqual([['Invalid cloud canvas']]);
  });

  it('a second press starts the wait again: one hint, 2.5 s after the last press', () => {
    vi.useFakeTimers();
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    const p = props({ desktop: false, cloudCanvasId: 'c1' });
    render(<TopBarTools {...p} />);
    const button = screen.getByRole('button', { name: '在桌面版打开' });
    expect(button.title).toBe('在苇匣桌面版中打开这张画布');
    fireEvent.click(button);
    act(() => vi.advanceTimersByTime(2000));
    fireEvent.click(button);
    act(() => vi.advanceTimersByTime(2499));
    expect(p.showMessage).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(p.showMessage).toHaveBeenCalledTimes(1);
  });
});
