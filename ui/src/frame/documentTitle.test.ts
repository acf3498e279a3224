import { afterEach, describe, expect, it, vi } from 'vitest';
import { follow_language_in_titles } from './documentTitle';
import { set_ui_language } from './i18n/language';

afterEach(() => set_ui_language('zh-CN'));

describe('the page and window titles', () => {
  it('follow every language change from the start, until unsubscribed', () => {
    set_ui_language('en');
    const setWindowTitle = vi.fn(async () => undefined);
    const stop = follow_language_in_titles(setWindowTitle);
    expect([document.title, setWindowTitle.mock.calls.at(-1)]).toEqual(['Plumweft · Reference canvas', ['Plumweft']]);
    set_ui_language('zh-TW');
    expect([document.title, setWindowTitle.mock.calls.at(-1)]).toEqual(['苇匣 · 參考畫布', ['苇匣']]);
    set_ui_language('zh-CN');
    expect([document.title, setWindowTitle.mock.calls.at(-1)]).toEqual(['苇匣 · 参考画布', ['苇匣']]);
    stop();
    set_ui_language('en');
    expect(document.title).toBe('苇匣 · 参考画布');
  });

  it('a refused window title leaves the page title shown', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    set_ui_language('en');
    const stop = follow_language_in_titles(() => Promise.reject(new Error('no window')));
    expect(document.title).toBe('Plumweft · Reference canvas');
    await vi.waitFor(() => expect(error).toHaveBeenCalled());
    stop();
    error.mockRestore();
  });
});
