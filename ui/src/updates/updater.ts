// The update flow's calls into the desktop host: the update service's check (with the
// website as the fallback), the download with its progress events, and the install with the
// reopen marker around the restart.

import { host_transport, IS_DESKTOP } from '../frame/bridge/transport';
import type { NotesByLanguage } from '../frame/i18n/releases';
import { readReleasePage, WEBSITE, type ReleasePage, type WebsiteSettings } from './releasePage';
import { APP_VERSION, readNotesByLanguage } from './versions';

export interface Release {
  readonly version: string;
  /** Only a release from the update service. */
  readonly installable?: boolean;
  readonly notes?: string;
  readonly notesByLanguage?: NotesByLanguage;
  /** Read from the website because the update service could not be reached. */
  readonly updateServiceUnavailable?: boolean;
}

export interface DownloadProgress {
  readonly downloaded: number;
  readonly total?: number;
}

// The handle of the last check and whether its download verified.
let checked = false;
let verified = false;

/** Forgets the handle (tests, and a page that starts again). */
export function resetUpdateHandle(): void {
  checked = false;
  verified = false;
}

function invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return host_transport().invoke(command, args);
}

function is_record(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export async function checkUpdateService(): Promise<Release | null> {
  checked = false;
  verified = false;
  const answer = await invoke('updater.check');
  if (answer === null) return null;
  if (!is_record(answer) || typeof answer.version !== 'string') throw new Error('Invalid update answer');
  checked = true;
  const notesByLanguage = readNotesByLanguage(answer.manifest);
  return {
    version: answer.version,
    installable: true,
    notes: typeof answer.notes === 'string' ? answer.notes : '',
    ...(notesByLanguage ? { notesByLanguage } : {}),
  };
}

function is_release_page(value: unknown): value is ReleasePage {
  return is_record(value) && typeof value.html === 'string' && typeof value.url === 'string' && typeof value.platform === 'string';
}

export async function checkForUpdate(website: WebsiteSettings = WEBSITE, desktop: boolean = IS_DESKTOP): Promise<Release | null> {
  if (!desktop) throw new Error('Desktop update checks only');
  try {
    return (await checkUpdateService()) ?? { version: APP_VERSION };
  } catch {
    const page = await invoke('fetch_update_page');
    if (!is_release_page(page)) throw new Error('Invalid release source');
    const found = readReleasePage(page, website);
    return found ? { version: found.version, updateServiceUnavailable: true } : null;
  }
}

export async function downloadUpdate(onProgress: (progress: DownloadProgress) => void): Promise<void> {
  if (!checked) throw new Error('No checked update');
  verified = false;
  let progress: DownloadProgress = { downloaded: 0 };
  const unlisten = host_transport().listen('updater-progress', (payload) => {
    if (!is_record(payload) || !is_record(payload.data)) return;
    if (payload.event === 'Started') {
      const length = payload.data.contentLength;
      progress = typeof length === 'number' ? { downloaded: 0, total: length } : { downloaded: 0 };
    } else if (payload.event === 'Progress' && typeof payload.data.chunkLength === 'number') {
      progress = { ...progress, downloaded: progress.downloaded + payload.data.chunkLength };
    } else {
      return;
    }
    onProgress(progress);
  });
  try {
    await invoke('updater.download');
  } finally {
    unlisten();
  }
  verified = true;
}

async function reopen_after_update(pending: boolean): Promise<void> {
  try {
    await invoke('desktop_reopen_after_update', { pending });
  } catch {
    // The marker only makes the restarted window show; the install goes on without it.
  }
}

export async function installUpdate(): Promise<void> {
  if (!checked || !verified) throw new Error('No verified update');
  await reopen_after_update(true);
  try {
    await invoke('updater.install');
    checked = false;
    verified = false;
    await invoke('process.restart');
  } catch (error) {
    await reopen_after_update(false);
    throw error;
  }
}

/** The website page of a language. */
export { website_address as websitePage } from '../frame/i18n/releases';
