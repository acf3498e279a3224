// Where the web UI loads, saves and restores its workspace and finds its media, without
// knowing where they live: the core's commands on the desktop, IndexedDB in the browser.
// Every operation but the address lookup waits its turn behind a workspace switch.

import {
  adopted_generation,
  invoke_with_generation,
  media_epoch,
  media_folder,
  on_media_reset,
  run_guarded,
  set_media_folder,
  set_web_scope_services,
  workspace_mode,
} from '../frame/bridge/workspaceBridge';
import { IS_DESKTOP } from '../frame/bridge/transport';
import { assetUrl as hostAssetUrl, cloudAssetUrl, type AssetPurpose } from '../host/assetUrl';
import { isValidWorkspace, normalizeForSave, parseWorkspace } from '../model/document';
import { assetIdsOf, mimeOf } from '../model/mediaItems';
import { objectAddressFor, revokeObjectAddress } from './objectAddresses';
import type { Workspace } from '../model/types';
import { announceAssetArrival, pendingAssetDownload, waitForAssetDownload } from './assetDownloads';
import { WebOutbox } from '../cloud/webOutbox';
import {
  dispatchWorkspaceSaved,
  openPreviewDatabase,
  readBrowserRecord,
  readBrowserRecords,
  storedBackups,
  writeBrowserWorkspace,
} from './browserStore';
import { as_record } from '../model/record';

export interface WorkspaceLoad {
  workspace: Workspace | null;
  assetsDir: string;
  recovered: boolean;
  backupAvailable: boolean;
  // The loader changed the stored document on its way in: it is saved at once, or the store
  // would bring the old one back on the next load.
  changed?: boolean;
}

export interface BackupEntry {
  id: number | string;
  createdAt: string;
  projectCount: number;
}

export const DESKTOP_FORMAT_FAILURE = '画布数据格式不正确，已停止加载以保护原始数据。';
export const BROWSER_DOCUMENT_UNREADABLE = '浏览器中的画布数据已损坏或版本不受支持，原数据已保留。';
export const SAVE_CHECK_FAILURE = '无法保存：画布数据未通过校验。';
export const BACKUP_UNAVAILABLE = '备份不可用。';
export const MEDIA_NOT_DOWNLOADED = '这张图片的原图还没有下载到这台设备，请等同步完成后再试。';

const MISSING_FILE = /media file is missing|no such file|os error 2|cannot find the file/i;

/** Whether a core failure says the media file is not on this device (yet). */
export function isMissingFileError(error: unknown): boolean {
  return error instanceof Error && MISSING_FILE.test(error.message);
}

// Asset id → object address of its stored binary object (web edition).
const objectAddresses = new Map<string, string>();

on_media_reset(() => {
  for (const address of objectAddresses.values()) revokeObjectAddress(address);
  objectAddresses.clear();
});


// ---- load ----

async function load_desktop(): Promise<WorkspaceLoad> {
  return desktopWorkspaceLoad(await invoke_with_generation('load_workspace'));
}

/** The core's answer of a workspace load (also what adopting a cloud canvas answers), checked. */
export function desktopWorkspaceLoad(loaded: unknown): WorkspaceLoad {
  const answer = as_record(loaded);
  const assetsDir = typeof answer.assetsDir === 'string' ? answer.assetsDir : '';
  set_media_folder(assetsDir);
  // Only an explicit null means "nothing stored yet"; anything else the page cannot read
  // stops the load, so that no new document is ever saved over it.
  const workspace = answer.workspace;
  if (workspace !== null && !isValidWorkspace(workspace)) throw new Error(DESKTOP_FORMAT_FAILURE);
  return { workspace, assetsDir, recovered: answer.recovered === true, backupAvailable: answer.backupAvailable === true };
}

async function load_browser(): Promise<WorkspaceLoad> {
  const [stored, entries] = await Promise.all([readBrowserRecord('state', 'workspace'), readBrowserRecord('backups', 'entries')]);
  let workspace: Workspace | null = null;
  if (stored !== undefined && stored !== null) {
    workspace = parseWorkspace(stored);
    if (!workspace) throw new Error(BROWSER_DOCUMENT_UNREADABLE);
    await preload_browser(workspace_asset_ids(workspace));
  }
  return { workspace, assetsDir: '', recovered: false, backupAvailable: storedBackups(entries).length > 0 };
}

export function loadWorkspaceData(): Promise<WorkspaceLoad> {
  return run_guarded(() => (IS_DESKTOP ? load_desktop() : load_browser()));
}

// ---- save, checkpoint ----

function checked_for_save(document: Workspace): Workspace {
  const n = normalizeForSave(document);
  if (!isValidWorkspace(n)) throw new Error(SAVE_CHECK_FAILURE);
  return n;
}

export function saveWorkspaceData(document: Workspace): Promise<void> {
  return run_guarded(async () => {
    const n = checked_for_save(document);
    if (!IS_DESKTOP) return writeBrowserWorkspace(n, 'autosave');
    const cloud = workspace_mode() === 'cloud';
    await invoke_with_generation('save_workspace', { workspace: n });
    if (cloud) dispatchWorkspaceSaved();
  });
}

export function checkpointWorkspaceData(document: Workspace): Promise<void> {
  return run_guarded(async () => {
    // The core checks the document itself; the browser has no one else to.
    if (IS_DESKTOP) {
      await invoke_with_generation('checkpoint_workspace', { workspace: normalizeForSave(document) });
      return;
    }
    await writeBrowserWorkspace(checked_for_save(document), 'checkpoint');
  });
}

// ---- backups ----

function project_count(document: unknown): number {
  const projects = as_record(document).projects;
  return Array.isArray(projects) ? projects.length : 0;
}

async function browser_backups(): Promise<unknown[]> {
  return storedBackups(await readBrowserRecord('backups', 'entries'));
}

export function listWorkspaceBackups(): Promise<BackupEntry[]> {
  return run_guarded(async () => {
    if (IS_DESKTOP) return invoke_with_generation<BackupEntry[]>('list_backups');
    return (await browser_backups()).map((stored) => {
      const entry = as_record(stored);
      return { id: entry.id as number, createdAt: entry.createdAt as string, projectCount: project_count(entry.workspace) };
    });
  });
}

async function restore_browser(id: number | string): Promise<Workspace> {
  const found = (await browser_backups()).find((stored) => as_record(stored).id === id);
  const document = found === undefined ? null : parseWorkspace(as_record(found).workspace);
  if (!document) throw new Error(BACKUP_UNAVAILABLE);
  await preload_browser(workspace_asset_ids(document));
  await writeBrowserWorkspace(normalizeForSave(document), 'restore');
  return document;
}

export function restoreWorkspaceBackup(id: number | string): Promise<Workspace> {
  return run_guarded(async () => {
    if (IS_DESKTOP) return invoke_with_generation<Workspace>('restore_backup', { id });
    return restore_browser(id);
  });
}

// ---- media ----

function workspace_asset_ids(document: Workspace): string[] {
  return document.projects.flatMap((project) => assetIdsOf(project));
}

async function preload_browser(ids: Iterable<string>): Promise<void> {
  const wanted = [...new Set(ids)].filter((id) => !objectAddresses.has(id));
  if (wanted.length === 0) return;
  const epoch = media_epoch();
  const blobs = await readBrowserRecords('assets', wanted);
  // Read for a workspace that is no longer open: its objects are not this one's.
  if (media_epoch() !== epoch) return;
  wanted.forEach((id, index) => {
    const blob = blobs[index];
    if (blob instanceof Blob && !objectAddresses.has(id)) remember_address(id, blob);
  });
}

export function preloadAssetUrls(document: Workspace): Promise<void> {
  return run_guarded(async () => {
    if (!IS_DESKTOP) await preload_browser(workspace_asset_ids(document));
  });
}

// One stored file's page address, as a loaded workspace's media get theirs (a downloaded asset).
export function preloadAssetUrl(assetId: string): Promise<void> {
  return run_guarded(async () => {
    if (!IS_DESKTOP) await preload_browser([assetId]);
  });
}

// A view may already show the asset as missing: it is told that the address now exists.
function remember_address(assetId: string, blob: Blob): void {
  objectAddresses.set(assetId, objectAddressFor(blob));
  announceAssetArrival(assetId);
}

// A file just written to the browser store gets its page address at once (web edition).
export function rememberAssetUrl(assetId: string, blob: Blob): void {
  if (!objectAddresses.has(assetId)) remember_address(assetId, blob);
}

export function assetUrl(assetId: string, purpose: AssetPurpose = 'image'): string {
  if (!IS_DESKTOP) return objectAddresses.get(assetId) ?? '';
  if (workspace_mode() === 'local') return hostAssetUrl(`${media_folder()}/${assetId}`, purpose);
  if (pendingAssetDownload(assetId)) return '';
  return cloudAssetUrl(adopted_generation(), assetId, purpose);
}

function bytes_of(answer: unknown): BlobPart {
  if (answer instanceof ArrayBuffer || ArrayBuffer.isView(answer)) return answer as BlobPart;
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  throw new Error('read_asset_bytes answered no bytes');
}

async function read_desktop_file(assetId: string): Promise<Blob> {
  let answer: unknown;
  try {
    answer = await invoke_with_generation('read_asset_bytes', { id: assetId });
  } catch (error) {
    if (isMissingFileError(error)) throw new Error(MEDIA_NOT_DOWNLOADED);
    throw error;
  }
  return new Blob([bytes_of(answer)], { type: mimeOf(assetId) ?? '' });
}

async function read_browser_file(assetId: string): Promise<Blob> {
  const stored = await readBrowserRecord('assets', assetId);
  if (!(stored instanceof Blob)) throw new Error(MEDIA_NOT_DOWNLOADED);
  return stored;
}

export function readAssetFile(assetId: string): Promise<Blob> {
  return run_guarded(async () => {
    await waitForAssetDownload(assetId);
    return IS_DESKTOP ? read_desktop_file(assetId) : read_browser_file(assetId);
  });
}

// ---- web edition set-up ----

// The bridge loads the new scope's workspace from inside its switch, where the guarded load
// would be refused: it gets the unguarded one.
export function install_web_storage(): void {
  set_web_scope_services({
    open_outbox: (accountId) => WebOutbox.open(accountId),
    load_workspace: load_browser,
    open_local_database: openPreviewDatabase,
  });
}
