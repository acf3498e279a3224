// Stored media handed back to the user as files: on the desktop through the save and folder
// dialogs and the core's copy, in the browser as downloads of the stored blobs. Both wait
// for a running download of an asset first, so that a picture still arriving is not
// reported as missing.

import { dialog } from '../host/services';
import { invoke_with_generation } from '../frame/bridge/workspaceBridge';
import { IS_DESKTOP } from '../frame/bridge/transport';
import { translate } from '../frame/i18n/translate';
import { truncateToUnits } from '../model/textLimits';
import type { CanvasItem } from '../model/types';
import { waitForAssetDownload } from './assetDownloads';
import { isMissingFileError, MEDIA_NOT_DOWNLOADED, readAssetFile } from './storageFacade';

export interface OriginalsExportCounts {
  readonly saved: number;
  readonly missing: readonly string[];
  readonly failed: readonly string[];
}

export const FILE_NOT_DOWNLOADED = '这个文件还没有下载到这台设备，请等同步完成后再试。';

const NAME_UNITS = 120;
const OBJECT_ADDRESS_LIFETIME_MS = 60_000;
const DOWNLOAD_PAUSE_MS = 400;
// The nine characters no file name may hold on some system, and the C0 controls.
const UNFIT = /[<>:"/\\|?*\u0000-\u001f]/g;
const EDGES = /^[\s.]+|[\s.]+$/g;
const OWN_EXTENSION = /\.[A-Za-z0-9]{1,5}$/;

function fallback_word(item: CanvasItem): string {
  switch (item.type) {
    case 'image':
      return translate('图片');
    case 'video':
      return translate('视频');
    case 'audio':
      return translate('音频');
    default:
      return 'Plumweft';
  }
}

function asset_extension(assetId: string | undefined): string {
  const match = /\.([A-Za-z0-9]+)$/.exec(assetId ?? '');
  return match ? (match[1] as string).toLowerCase() : '';
}

/** The readable file name an original is saved under, with the stored file's extension. */
export function export_file_name(item: CanvasItem): string {
  const source = item.assetName || item.title || '';
  const cleaned = truncateToUnits(source.replace(UNFIT, '_').replace(EDGES, ''), NAME_UNITS).replace(OWN_EXTENSION, '');
  const base = cleaned || fallback_word(item);
  const extension = asset_extension(item.assetId);
  return extension ? `${base}.${extension}` : base;
}

function not_downloaded_text(item: CanvasItem): string {
  return item.type === 'image' ? MEDIA_NOT_DOWNLOADED : FILE_NOT_DOWNLOADED;
}

// A link that downloads the blob; its object address outlives the click so the browser can
// still read it.
export function download_blob(blob: Blob, name: string): void {
  const address = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = address;
  link.download = name;
  link.rel = 'noopener';
  link.style.display = 'none';
  document.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
    setTimeout(() => URL.revokeObjectURL(address), OBJECT_ADDRESS_LIFETIME_MS);
  }
}

function pause(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function export_one_desktop(item: CanvasItem, assetId: string): Promise<boolean> {
  await waitForAssetDownload(assetId);
  const extension = asset_extension(assetId);
  const path = await dialog.save({
    defaultPath: export_file_name(item),
    ...(extension ? { filters: [{ name: extension.toUpperCase(), extensions: [extension] }] } : {}),
  });
  if (path === null || path === undefined) return false;
  try {
    await invoke_with_generation('export_asset', { id: assetId, path });
  } catch (error) {
    if (isMissingFileError(error)) throw new Error(not_downloaded_text(item));
    throw error;
  }
  return true;
}

async function export_one_browser(item: CanvasItem, assetId: string): Promise<boolean> {
  let blob: Blob;
  try {
    blob = await readAssetFile(assetId);
  } catch {
    throw new Error(not_downloaded_text(item));
  }
  download_blob(blob, export_file_name(item));
  return true;
}

/** False when there is nothing to save or the save dialog was cancelled. */
export function export_one_original(item: CanvasItem): Promise<boolean> {
  const assetId = item.assetId;
  if (!assetId) return Promise.resolve(false);
  return IS_DESKTOP ? export_one_desktop(item, assetId) : export_one_browser(item, assetId);
}

interface OriginalExportAnswer {
  name?: unknown;
  saved?: unknown;
  error?: unknown;
}

/** Saved entries counted; "missing" names listed apart from every other failure. */
export function count_original_exports(answers: readonly OriginalExportAnswer[]): OriginalsExportCounts {
  let saved = 0;
  const missing: string[] = [];
  const failed: string[] = [];
  for (const answer of answers) {
    const name = typeof answer.name === 'string' ? answer.name : '';
    if (typeof answer.saved === 'string') saved += 1;
    else if (answer.error === 'missing') missing.push(name);
    else failed.push(name);
  }
  return { saved, missing, failed };
}

async function export_to_folder_desktop(items: readonly CanvasItem[]): Promise<OriginalsExportCounts | undefined> {
  const chosen = await dialog.open({ directory: true, multiple: false });
  const folder = Array.isArray(chosen) ? chosen[0] : chosen;
  if (folder === null || folder === undefined) return undefined;
  const assetIds = items.map((item) => item.assetId as string);
  await Promise.all(assetIds.map((assetId) => waitForAssetDownload(assetId)));
  const entries = items.map((item, i) => [assetIds[i] as string, export_file_name(item)] as const);
  const answer = await invoke_with_generation<unknown>('export_originals', { entries, folder });
  if (!Array.isArray(answer)) throw new Error('export_originals answered no list');
  return count_original_exports(answer as OriginalExportAnswer[]);
}

async function export_to_folder_browser(items: readonly CanvasItem[]): Promise<OriginalsExportCounts> {
  let saved = 0;
  const missing: string[] = [];
  for (const [i, item] of items.entries()) {
    if (i > 0) await pause(DOWNLOAD_PAUSE_MS);
    const name = export_file_name(item);
    try {
      download_blob(await readAssetFile(item.assetId as string), name);
      saved += 1;
    } catch {
      missing.push(name);
    }
  }
  return { saved, missing, failed: [] };
}

/** Undefined when the folder dialog was cancelled. */
export async function export_originals_to_folder(items: readonly CanvasItem[]): Promise<OriginalsExportCounts | undefined> {
  const withAssets = items.filter((item) => Boolean(item.assetId));
  if (withAssets.length === 0) return { saved: 0, missing: [], failed: [] };
  return IS_DESKTOP ? export_to_folder_desktop(withAssets) : export_to_folder_browser(withAssets);
}
