import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { set_ui_language } from './i18n/language';
import { translate } from './i18n/translate';
import { parse_preferences, use_preferences } from './preferences';

const KEY = 'brolt-preferences-v1';

describe('parse_preferences', () => {
  it('reads defaults, with the current language, from nothing or from garbage', () => {
    for (const raw of [null, '{oops', '[1,2]', '"text"', 'null']) {
      const { preferences, languageChosen } = parse_preferences(raw, 'zh-TW');
      expect(languageChosen).toBe(false);
      expect(preferences).toEqual({
        floatingCollector: true,
        autoCheckUpdates: true,
        language: 'zh-TW',
        theme: 'light',
        backgroundOpacity: 1,
        sidebarCollapsed: false,
        grid: true,
        snapping: false,
        imageNames: 'hover',
        immersiveShortcut: 'Mod+Shift+KeyF',
        pen: { color: '#526fe8', opacity: 1, width: 3 },
      });
    }
  });

  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ['unknown theme, opacity above range', { theme: 'sepia', backgroundOpacity: 3 }, { theme: 'light', backgroundOpacity: 1 }],
    ['opacity below range', { backgroundOpacity: -2 }, { backgroundOpacity: 0 }],
    ['opacity that is not a finite number', { backgroundOpacity: '0.5' }, { backgroundOpacity: 1 }],
    ['kept values', { theme: 'system', backgroundOpacity: 0.4, imageNames: 'never' }, { theme: 'system', backgroundOpacity: 0.4, imageNames: 'never' }],
    ['booleans that default to true count anything but false', { floatingCollector: 0, grid: null, autoCheckUpdates: false }, { floatingCollector: true, grid: true, autoCheckUpdates: false }],
    ['booleans that default to false count only true', { sidebarCollapsed: 'yes', snapping: true }, { sidebarCollapsed: false, snapping: true }],
    ['a refused shortcut', { immersiveShortcut: 'Mod+KeyS' }, { immersiveShortcut: 'Mod+Shift+KeyF' }],
    ['an accepted shortcut', { immersiveShortcut: 'Mod+Shift+KeyS' }, { immersiveShortcut: 'Mod+Shift+KeyS' }],
    ['a pen with a fractional width', { pen: { color: '#000000', opacity: 1, width: 2.5 } }, { pen: { color: '#526fe8', opacity: 1, width: 3 } }],
    ['a pen with a short colour', { pen: { color: '#000', opacity: 1, width: 2 } }, { pen: { color: '#526fe8', opacity: 1, width: 3 } }],
    ['a valid pen, extra keys dropped', { pen: { color: '#00FF00', opacity: 0.5, width: 2, x: 1 } }, { pen: { color: '#00FF00', opacity: 0.5, width: 2 } }],
    ['an invalid image-name choice', { imageNames: 'sometimes' }, { imageNames: 'hover' }],
  ])('%s', (_, stored, expected) => {
    const { preferences } = parse_preferences(JSON.stringify({ ...stored, language: 'en' }), 'zh-CN');
    expect(preferences).toMatchObject({ ...expected, language: 'en' });
  });
});

function fake_media(initial: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: initial,
    addEventListener: (_: string, fn: () => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
  };
  return {
    install: () => vi.stubGlobal('matchMedia', () => query),
    set(dark: boolean) {
      query.matches = dark;
      for (const fn of [...listeners]) fn();
    },
  };
}

const stored = () => JSON.parse(localStorage.getItem(KEY) ?? 'null') as Record<string, unknown> | null;

describe('use_preferences', () => {
  beforeEach(() => {
    localStorage.clear();
    set_ui_language('zh-CN');
    fake_media(false).install();
  });

  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it('stores the settled language on a first start, omitting it until then', async () => {
    localStorage.setItem(KEY, JSON.stringify({ grid: false, mystery: 1 }));
    const { result } = renderHook(() => use_preferences());
    expect(stored()).toEqual(expect.not.objectContaining({ language: expect.anything() }));
    expect(stored()).not.toHaveProperty('mystery');
    expect(stored()).toMatchObject({ grid: false });
    // jsdom's browser language is English and this profile has no earlier data.
    await vi.waitFor(() => expect(stored()).toMatchObject({ language: 'en' }));
    expect(result.current.preferences.language).toBe('en');
    expect(document.documentElement.lang).toBe('en');
    expect(document.title).toBe('Plumweft · Reference canvas');
  });

  it('applies a language update at once and keeps it over a late settle answer', async () => {
    const { result } = renderHook(() => use_preferences());
    act(() => result.current.updatePreferences({ language: 'zh-TW' }));
    expect(document.title).toBe('苇匣 · 參考畫布');
    expect(document.documentElement.lang).toBe('zh-TW');
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(result.current.preferences.language).toBe('zh-TW');
    expect(stored()).toMatchObject({ language: 'zh-TW' });
  });

  it('renders the component that changes the language again, in the new language', () => {
    localStorage.setItem(KEY, JSON.stringify({ language: 'zh-CN' }));
    const { result } = renderHook(() => ({ ...use_preferences(), label: translate('设置') }));
    expect(result.current.label).toBe('设置');
    act(() => result.current.updatePreferences({ language: 'zh-TW' }));
    expect(result.current.label).toBe('設定');
    act(() => result.current.updatePreferences({ language: 'en' }));
    expect(result.current.label).toBe('Settings');
  });

  it('follows the system theme at once while the choice is "system"', () => {
    const media = fake_media(false);
    media.install();
    localStorage.setItem(KEY, JSON.stringify({ theme: 'system', backgroundOpacity: 0.25, language: 'zh-CN' }));
    const { result } = renderHook(() => use_preferences());
    expect(document.documentElement.dataset.theme).toBe('light');
    expect(document.documentElement.style.getPropertyValue('--background-opacity')).toBe('0.25');
    act(() => media.set(true));
    expect(result.current.dark).toBe(true);
    expect(document.documentElement.dataset.theme).toBe('dark');
    act(() => result.current.updatePreferences({ theme: 'light' }));
    expect(document.documentElement.dataset.theme).toBe('light');
  });

  it('keeps every mounted owner on one record, so a later write of one keeps the change of another', () => {
    localStorage.setItem(KEY, JSON.stringify({ language: 'zh-CN' }));
    const shell = renderHook(() => use_preferences());
    const dialog = renderHook(() => use_preferences());
    act(() => dialog.result.current.updatePreferences({ theme: 'dark', language: 'en' }));
    expect(shell.result.current.dark).toBe(true);
    act(() => shell.result.current.updatePreferences({ snapping: true }));
    expect(stored()).toMatchObject({ theme: 'dark', language: 'en', snapping: true });
    expect(document.documentElement.dataset.theme).toBe('dark');
    dialog.unmount();
    act(() => shell.result.current.updatePreferences({ grid: false }));
    expect(stored()).toMatchObject({ theme: 'dark', snapping: true, grid: false });
  });

  it('keeps working when storage refuses writes', () => {
    localStorage.setItem(KEY, JSON.stringify({ snapping: true, language: 'zh-CN' }));
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    const { result } = renderHook(() => use_preferences());
    act(() => result.current.updatePreferences({ theme: 'dark' }));
    expect(result.current.dark).toBe(true);
    vi.restoreAllMocks();
    expect(stored()).toEqual({ snapping: true, language: 'zh-CN' });
  });
});
