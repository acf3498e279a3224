// Opening a link item's address. A shared or live canvas can carry any text as
// an address, and the browser edition would run a "javascript:" one in the
// app's own origin, so only an address the link rule accepts is opened: in the
// system browser on the desktop, in a new browsing context without an opener
// in the browser.

import { open_external_url } from '../frame/openExternal.ts';
import { translate } from '../frame/i18n/translate.ts';
import { normalizeUrl } from '../model/links.ts';
import type { CanvasItem } from '../model/types.ts';
import type { ShellMessage } from './commandContext.ts';

export type ExternalOpener = (url: string) => Promise<void>;

/** Answers whether the address was handed to the opener. */
export async function openLinkAddress(
  address: unknown,
  showMessage: (message: ShellMessage) => void,
  open: ExternalOpener = open_external_url,
): Promise<boolean> {
  const url = typeof address === 'string' ? normalizeUrl(address) : undefined;
  if (url === undefined) {
    showMessage({ message: translate('无法打开链接'), error: true });
    return false;
  }
  try {
    await open(url);
    return true;
  } catch {
    showMessage({ message: translate('无法打开链接'), error: true });
    return false;
  }
}

/** The board's `onOpenLink` and the item menu's entry. */
export function openLinkItem(item: CanvasItem, showMessage: (message: ShellMessage) => void, open?: ExternalOpener): Promise<boolean> {
  return openLinkAddress(item.url, showMessage, open);
}
