import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppErrorBoundary } from './AppErrorBoundary';
import { set_ui_language } from './i18n/language';
import { ODD_THROWN_VALUES } from './testing/oddThrownValues';

function Thrower({ value }: { value: unknown }): never {
  throw value;
}

beforeEach(() => {
  set_ui_language('zh-CN');
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('AppErrorBoundary', () => {
  it('shows the fatal screen with the message and logs the component stack', () => {
    const reload = vi.fn();
    render(
      <AppErrorBoundary reload={reload}>
        <Thrower value={new Error('x'.repeat(3500))} />
      </AppErrorBoundary>,
    );
    const alert = screen.getByRole('alert');
    expect(alert.className).toBe('fatal-state');
    expect(screen.getByRole('heading').textContent).toBe('界面遇到了一个问题');
    expect(alert.querySelector('.technical-detail code')?.textContent).toBe('x'.repeat(3000));
    fireEvent.click(screen.getByRole('button', { name: '重新载入' }));
    expect(reload).toHaveBeenCalledTimes(1);
    const logged = vi.mocked(console.error).mock.calls.find((call) => call[0] === 'Plumweft render error:');
    expect(logged?.[2]).toContain('Thrower');
  });

  it.each<[string, unknown, string, string]>([
    ['an empty message becomes the unknown-error text', new Error(''), 'zh-CN', '未知界面错误'],
    ['a thrown string is kept as it is', 'broken', 'zh-CN', 'broken'],
    ['texts follow the language', new Error(''), 'en', 'Something went wrong'],
  ])('%s', (_, value, language, expected) => {
    set_ui_language(language as 'zh-CN' | 'en');
    render(
      <AppErrorBoundary>
        <Thrower value={value} />
      </AppErrorBoundary>,
    );
    expect(screen.getByRole('alert').textContent).toContain(expected);
  });

  // React reads `then` of whatever a render throws (a suspending promise); a value whose
  // property reads throw breaks React itself before any boundary sees it.
  const react_carries = (value: unknown) => {
    try {
      void (value as { then?: unknown } | null)?.then;
      return true;
    } catch {
      return false;
    }
  };
  const carried = ODD_THROWN_VALUES.filter(([, value]) => react_carries(value));
  const uncarried = ODD_THROWN_VALUES.filter(([, value]) => !react_carries(value));

  it.each(carried)('shows the fatal screen for %s', (_, value, text) => {
    render(
      <AppErrorBoundary>
        <Thrower value={value} />
      </AppErrorBoundary>,
    );
    const alert = screen.getByRole('alert');
    expect(screen.getByRole('heading').textContent).toBe('界面遇到了一个问题');
    expect(alert.querySelector('.technical-detail')?.textContent).toContain(text === '' ? '未知界面错误' : text);
    expect(screen.getByRole('button', { name: '重新载入' })).toBeTruthy();
  });

  it.each(uncarried)('keeps a text for %s', (_, value, text) => {
    expect(AppErrorBoundary.getDerivedStateFromError(value)).toEqual({ failed: true, message: text });
  });

  it('follows a language switch while it is shown', () => {
    render(
      <AppErrorBoundary>
        <Thrower value={new Error('')} />
      </AppErrorBoundary>,
    );
    act(() => set_ui_language('zh-TW'));
    expect(screen.getByRole('heading').textContent).toBe('介面遇到了一個問題');
    expect(screen.getByText('技術細節')).toBeTruthy();
    expect(screen.getByText('未知的介面錯誤')).toBeTruthy();
    expect(screen.getByRole('button', { name: '重新載入' })).toBeTruthy();
  });

  it('renders its children while nothing fails', () => {
    render(
      <AppErrorBoundary>
        <p>fine</p>
      </AppErrorBoundary>,
    );
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('fine')).toBeTruthy();
  });
});
