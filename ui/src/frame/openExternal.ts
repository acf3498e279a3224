// Opens a web address outside the app: the system browser on the desktop, a new tab that
// learns nothing of this page in the web edition.

import { IS_DESKTOP, host_transport } from './bridge/transport';

function is_web_address(url: string): boolean {
  try {
    const { protocol } = new URL(url);
    return protocol === 'http:' || protocol === 'https:';
  } catch {
    return false;
  }
}

export async function open_external_url(url: string): Promise<void> {
  if (!is_web_address(url)) throw new Error('仅支持 HTTP 和 HTTPS 链接。');
  if (IS_DESKTOP) {
    await host_transport().invoke('opener.open_url', { url });
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}
