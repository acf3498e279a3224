// Reading the clipboard for a paste: the program's own last copy as its items, or copied
// files and pictures as imported media, or nothing usable (null), in which case the editor
// falls back to the clipboard's plain text or picture.

import { invoke_with_generation } from '../frame/bridge/workspaceBridge.ts';
import { translate } from '../frame/i18n/translate.ts';
import type { ClipboardReadResult } from '../editor/operations.ts';
import type { ImportedAsset } from '../model/mediaItems.ts';
import type { CanvasItem } from '../model/types.ts';
import { COPY_MARK_ATTRIBUTE, lastWebCopy } from './clipboardCopy.ts';
import { bytesOf } from './intakeOperations.ts';

const PICTURE_TYPES: readonly (readonly [string, string])[] = [
  ['image/png', 'png'],
  ['image/jpeg', 'jpg'],
  ['image/webp', 'webp'],
  ['image/gif', 'gif'],
  ['image/bmp', 'bmp'],
  ['image/avif', 'avif'],
];

/** What the browser's clipboard read offers of one item. */
export interface BrowserClipboardItem {
  readonly types: readonly string[];
  getType(type: string): Promise<Blob>;
}

export interface ClipboardReadHost {
  readonly desktop: boolean;
  /** Browser edition: the clipboard's items, or none when reading fails or is not offered. */
  readBrowserClipboard(): Promise<readonly BrowserClipboardItem[]>;
  importFile(file: File): Promise<ImportedAsset>;
}

/** The items behind the copy marker when it carries the token of the last browser copy. */
export function itemsFromOwnHtml(html: string): CanvasItem[] | undefined {
  const copy = lastWebCopy();
  if (copy === undefined) return undefined;
  const document = new DOMParser().parseFromString(html, 'text/html');
  const marked = document.querySelector(`[${COPY_MARK_ATTRIBUTE}]`);
  if (marked?.getAttribute(COPY_MARK_ATTRIBUTE) !== copy.token) return undefined;
  return structuredClone(copy.items) as CanvasItem[];
}

async function browserClipboardSelection(host: ClipboardReadHost): Promise<ClipboardReadResult> {
  for (const item of await host.readBrowserClipboard()) {
    if (item.types.includes('text/html')) {
      const html = new TextDecoder().decode(await bytesOf(await item.getType('text/html')));
      const items = itemsFromOwnHtml(html);
      if (items !== undefined) return { kind: 'items', items };
    }
    const picture = PICTURE_TYPES.find(([type]) => item.types.includes(type));
    if (picture === undefined) continue;
    const [type, extension] = picture;
    const data = await item.getType(type);
    const file = new File([data], translate('网页图片.{v0}', { v0: extension }), { type });
    return { kind: 'files', assets: [await host.importFile(file)], skipped: 0 };
  }
  return null;
}

export function createClipboardRead(host: ClipboardReadHost): () => Promise<ClipboardReadResult> {
  return async () => {
    if (host.desktop) return invoke_with_generation<ClipboardReadResult>('read_clipboard_selection');
    return browserClipboardSelection(host);
  };
}

/** The browser's asynchronous clipboard, read once; failures and a missing API give no items. */
export async function readNavigatorClipboard(): Promise<readonly BrowserClipboardItem[]> {
  try {
    if (typeof navigator.clipboard?.read !== 'function') return [];
    return await navigator.clipboard.read();
  } catch {
    return [];
  }
}
