// Copying a canvas selection to the system clipboard. The desktop hands the forms and the
// items to the core, which writes the clipboard and remembers the copy; the browser edition
// writes the browser's clipboard itself and marks its HTML with a token it remembers, so a
// later paste can tell its own copy from anyone else's.

import { invoke_with_generation, on_media_reset } from '../frame/bridge/workspaceBridge.ts';
import { translate } from '../frame/i18n/translate.ts';
import { copyHtml, copyKindOf, copyText } from '../model/richText.ts';
import type { CanvasItem } from '../model/types.ts';
import { bytesOf } from './intakeOperations.ts';

export const COPY_MARK_ATTRIBUTE = 'data-plumweft-copy';
const NOT_DOWNLOADED = '这张图片的原图还没有下载到这台设备，请等同步完成后再试。';
const TOO_LARGE_TO_COPY = '这张图片太大，无法复制到剪贴板。可以右键选择「下载」保存原图。';
const UNREADABLE = '无法读取这张图片。';
const MISSING_FILE = /Media file is missing|No such file|os error 2|cannot find the file/i;
const BASE64_SLICE = 32_768;

export interface WebCopy {
  readonly token: string;
  readonly items: readonly CanvasItem[];
}

let lastCopy: WebCopy | undefined;

/** The browser edition's last successful copy; forgotten with the media caches on a switch. */
export function lastWebCopy(): WebCopy | undefined {
  return lastCopy;
}

on_media_reset(() => {
  lastCopy = undefined;
});

export interface ClipboardCopyHost {
  readonly desktop: boolean;
  readAssetFile(assetId: string): Promise<Blob>;
  renderSelectionPng(items: readonly CanvasItem[], loadAsset: (assetId: string) => Promise<Blob>): Promise<Blob>;
  waitForAssetDownload(assetId: string): Promise<void>;
  /** Browser edition: one clipboard item of these entries. */
  writeClipboard(entries: Readonly<Record<string, Blob>>): Promise<void>;
  randomUUID(): string;
  toPngBlob(data: Blob): Promise<Blob>;
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let at = 0; at < bytes.length; at += BASE64_SLICE) {
    binary += String.fromCharCode(...bytes.subarray(at, at + BASE64_SLICE));
  }
  return btoa(binary);
}

function surfaceOf(width: number, height: number): OffscreenCanvas | HTMLCanvasElement {
  if (typeof OffscreenCanvas === 'function') return new OffscreenCanvas(width, height);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

function encodedPng(surface: OffscreenCanvas | HTMLCanvasElement): Promise<Blob | null> {
  if ('convertToBlob' in surface) return surface.convertToBlob({ type: 'image/png' }).catch(() => null);
  return new Promise((resolve) => surface.toBlob((blob) => resolve(blob), 'image/png'));
}

/** The picture as PNG: PNG data unchanged, anything else decoded and encoded again. */
export async function toPngBlob(data: Blob): Promise<Blob> {
  if (data.type === 'image/png') return data;
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(data);
  } catch {
    throw new Error(translate(UNREADABLE));
  }
  try {
    const surface = surfaceOf(bitmap.width, bitmap.height);
    const context = surface.getContext('2d') as OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D | null;
    if (context === null) throw new Error(translate(TOO_LARGE_TO_COPY));
    context.drawImage(bitmap, 0, 0);
    const png = await encodedPng(surface);
    if (png === null) throw new Error(translate(TOO_LARGE_TO_COPY));
    return png;
  } finally {
    bitmap.close();
  }
}

function extensionOfAsset(assetId: string): string {
  const dot = assetId.lastIndexOf('.');
  return dot < 0 ? '' : assetId.slice(dot + 1).toLowerCase();
}

function singlePicture(items: readonly CanvasItem[]): string | undefined {
  if (items.length !== 1) return undefined;
  const only = items[0]!;
  return only.type === 'image' && typeof only.assetId === 'string' ? only.assetId : undefined;
}

function storedPictureFailure(error: unknown): Error {
  const text = error instanceof Error ? error.message : String(error);
  if (MISSING_FILE.test(text)) return new Error(translate(NOT_DOWNLOADED));
  if (/too large/i.test(text)) return new Error(translate(TOO_LARGE_TO_COPY));
  return error instanceof Error ? error : new Error(text);
}

export function createClipboardCopy(host: ClipboardCopyHost): (items: readonly CanvasItem[]) => Promise<void> {
  return async (items) => {
    if (items.length === 0) return;
    const kind = copyKindOf(items);
    const text = copyText(items);
    const html = copyHtml(items);
    const single = singlePicture(items);
    const forms = { kind, items, text, html };

    if (host.desktop && single !== undefined && extensionOfAsset(single) !== 'avif') {
      await host.waitForAssetDownload(single);
      try {
        await invoke_with_generation('copy_selection', { ...forms, png: '', asset: single });
      } catch (error) {
        throw storedPictureFailure(error);
      }
      return;
    }

    let picture: Blob | undefined;
    if (single !== undefined) picture = await host.toPngBlob(await host.readAssetFile(single));
    else if (kind === 'image') picture = await host.renderSelectionPng(items, (id) => host.readAssetFile(id));

    if (host.desktop) {
      const png = picture === undefined ? '' : bytesToBase64(await bytesOf(picture));
      await invoke_with_generation('copy_selection', { ...forms, png });
      return;
    }

    const token = host.randomUUID();
    const marked = document.createElement('div');
    marked.setAttribute(COPY_MARK_ATTRIBUTE, token);
    marked.innerHTML = html;
    const entries: Record<string, Blob> = {
      'text/plain': new Blob([text], { type: 'text/plain' }),
      'text/html': new Blob([marked.outerHTML], { type: 'text/html' }),
    };
    if (picture !== undefined) entries['image/png'] = picture;
    await host.writeClipboard(entries);
    lastCopy = { token, items: structuredClone(items) as CanvasItem[] };
  };
}
