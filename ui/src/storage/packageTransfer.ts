// Canvas packages out of and into the workspace. The desktop opens the save and open dialogs
// and leaves the file to the core's export_project and import_project; the web edition
// writes and reads the package itself, with the codec module it loads on first use, and
// keeps the media in its browser store.

import { dialog } from '../host/services';
import { invoke_with_generation } from '../frame/bridge/workspaceBridge';
import { IS_DESKTOP } from '../frame/bridge/transport';
import { translate } from '../frame/i18n/translate';
import { isValidWorkspace } from '../model/document';
import { assetIdsOf } from '../model/mediaItems';
import type { Project } from '../model/types';
import { waitForAssetDownload } from './assetDownloads';
import { addBrowserRecords, readBrowserRecord } from './browserStore';
import { download_blob } from './originalsExport';
import { rememberAssetUrl } from './storageFacade';

// The nine characters no file name may hold on some system.
const UNFIT = /[<>:"/\\|?*]/g;

/** A package to import: a file the browser handed over, or a path the desktop's dialog chose. */
export type PackageSource = File | string;

/** The download and save-dialog name of a canvas's package. */
export function package_file_name(name: string): string {
  return `${name.replace(UNFIT, '_')}.pweft`;
}

function package_filter(extensions: string[]) {
  return [{ name: translate('苇匣画布'), extensions }];
}

const load_codec = () => import('../packages/canvasPackage');

// A package made while media are still arriving would miss them.
function media_downloads(project: Project): Promise<void[]> {
  return Promise.all(assetIdsOf(project).map((assetId) => waitForAssetDownload(assetId)));
}

/** False when the save dialog was cancelled. */
export async function export_package_desktop(project: Project): Promise<boolean> {
  const path = await dialog.save({ defaultPath: package_file_name(project.name), filters: package_filter(['pweft']) });
  if (path === null || path === undefined) return false;
  await media_downloads(project);
  await invoke_with_generation('export_project', { project, path });
  return true;
}

async function stored_media(assetId: string): Promise<Blob | undefined> {
  const stored = await readBrowserRecord('assets', assetId);
  return stored instanceof Blob ? stored : undefined;
}

/** Hands the package to the browser as a download. */
export async function export_package_web(project: Project): Promise<boolean> {
  const { encodeCanvas } = await load_codec();
  await media_downloads(project);
  download_blob(await encodeCanvas(project, stored_media), package_file_name(project.name));
  return true;
}

/** The desktop's open dialog for one package; null when cancelled. */
export async function choose_package_path(): Promise<string | null> {
  const chosen = await dialog.open({ multiple: false, filters: package_filter(['pweft', 'brolt']) });
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  return typeof path === 'string' ? path : null;
}

/** The renewed canvas the core made of the package at this path. */
export async function import_package_path(path: string): Promise<Project> {
  const answer: unknown = await invoke_with_generation('import_project', { path });
  const id = typeof answer === 'object' && answer !== null ? (answer as { id?: unknown }).id : undefined;
  if (!isValidWorkspace({ schemaVersion: 4, activeProjectId: id, projects: [answer] })) {
    throw new Error('import_project answered no canvas');
  }
  return answer as Project;
}

/** The renewed canvas; null when the open dialog was cancelled. */
export async function import_package_desktop(): Promise<Project | null> {
  const path = await choose_package_path();
  return path === null ? null : import_package_path(path);
}

/** The canvas of the package under fresh ids, its media added to the open workspace's browser store. */
export async function import_package_web(file: Blob): Promise<Project> {
  const { decodeCanvas, forkSnapshot } = await load_codec();
  const { project, assets } = forkSnapshot(await decodeCanvas(file));
  await addBrowserRecords('assets', assets);
  for (const [assetId, blob] of assets) rememberAssetUrl(assetId, blob);
  return project;
}

/** True when the package was written or handed to the browser, false when the save dialog was cancelled. */
export function exportCanvasPackage(project: Project): Promise<boolean> {
  return IS_DESKTOP ? export_package_desktop(project) : export_package_web(project);
}

/**
 * The imported canvas; null when there was nothing to import. Without a source the desktop
 * asks through its open dialog; a path is one chosen already.
 */
export async function importCanvasPackage(source?: PackageSource): Promise<Project | null> {
  if (typeof source === 'string') return import_package_path(source);
  if (IS_DESKTOP) return import_package_desktop();
  return source === undefined ? null : import_package_web(source);
}
