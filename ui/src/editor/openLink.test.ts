import { beforeEach, describe, expect, it, vi } from 'vitest';
import { set_ui_language } from '../frame/i18n/language.ts';
import type { ShellMessage } from './commandContext.ts';
import { openLinkAddress } from './openLink.ts';

beforeEach(() => set_ui_language('zh-CN'));

async function attempt(address: unknown, open = vi.fn(() => Promise.resolve())) {
  const messages: ShellMessage[] = [];
  const opened = await openLinkAddress(address, (message) => messages.push(message), open);
  return { opened, open, messages };
}

describe('opening a link address', () => {
  it.each([
    ['javascript:alert(1)'],
    ['JavaScript:alert(document.domain)'],
    ['javascript://example.com/%0Aalert(1)'],
    [' java\tscript:alert(1)'],
    ['java\u0000script:alert(1)'],
    ['\u0001javascript:alert(1)'],
    ['data:text/html,<script>alert(1)</script>'],
    ['vbscript:msgbox(1)'],
    ['file:///etc/passwd'],
    ['blob:https://example.com/uuid'],
    ['mailto:someone@example.com'],
    ['https://exa\u0000mple.com/'],
    ['https://user:secret@example.com/'],
    ['https://localhost/'],
    ['/relative/path'],
    ['docs/guide'],
    ['?q=1'],
    ['#top'],
    ['//evil'],
    ['just words'],
    [''],
    [undefined],
    [42],
  ])('refuses %j and opens nothing', async (address) => {
    const { opened, open, messages } = await attempt(address);
    expect(opened).toBe(false);
    expect(open).not.toHaveBeenCalled();
    expect(messages).toEqual([{ message: '无法打开链接', error: true }]);
  });

  it.each([
    ['https://example.com/a?b=1', 'https://example.com/a?b=1'],
    ['HTTP://Example.COM', 'http://example.com/'],
    ['example.org/page', 'https://example.org/page'],
    ['  https://example.com/x  ', 'https://example.com/x'],
  ])('opens %j as %s', async (address, url) => {
    const { opened, open, messages } = await attempt(address);
    expect(opened).toBe(true);
    expect(open).toHaveBeenCalledWith(url);
    expect(messages).toEqual([]);
  });

  it('a failing opener shows the same message', async () => {
    const { opened, messages } = await attempt('https://example.com/', vi.fn(() => Promise.reject(new Error('no browser'))));
    expect(opened).toBe(false);
    expect(messages).toEqual([{ message: '无法打开链接', error: true }]);
  });

  it('in the web edition the real opener uses a new browsing context without an opener', async () => {
    const windowOpen = vi.spyOn(window, 'open').mockReturnValue(null);
    const messages: ShellMessage[] = [];
    await openLinkAddress('https://example.com/', (message) => messages.push(message));
    await openLinkAddress('javascript:alert(1)', (message) => messages.push(message));
    expect(windowOpen).toHaveBeenCalledOnce();
    expect(windowOpen).toHaveBeenCalledWith('https://example.com/', '_blank', 'noopener,noreferrer');
    windowOpen.mockRestore();
  });
});
