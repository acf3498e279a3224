import { afterEach, describe, expect, it, vi } from 'vitest';
import { open_external_url } from './openExternal';

afterEach(() => vi.restoreAllMocks());

describe('open_external_url in the web edition', () => {
  it.each(['https://example.com/a?b=1', 'http://127.0.0.1:8080/'])('opens %s in a new tab without opener and referrer', async (url) => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    await open_external_url(url);
    expect(open).toHaveBeenCalledWith(url, '_blank', 'noopener,noreferrer');
  });

  it.each(['javascript:alert(1)', 'file:///etc/passwd', 'mailto:a@example.com', 'example.com', ''])('refuses %j', async (url) => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    await expect(open_external_url(url)).rejects.toThrow('仅支持 HTTP 和 HTTPS 链接。');
    expect(open).not.toHaveBeenCalled();
  });
});
