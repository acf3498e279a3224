// The shell tests' common ground: a stored Chinese language, so no settled language replaces
// it, and fake timers that `settle` advances inside React's act.

import { act, cleanup } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import { PREFERENCES_KEY, set_ui_language } from '../frame/i18n/language';

export function use_shell_test_page(): void {
  beforeEach(() => {
    localStorage.setItem(PREFERENCES_KEY, JSON.stringify({ language: 'zh-CN' }));
    set_ui_language('zh-CN');
    vi.useFakeTimers();
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });
}

export async function settle(ms = 0): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}
