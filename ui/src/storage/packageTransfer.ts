// Canvas packages on the desktop: the save and open dialogs, and the core's
// export_project and import_project, which read and write the package files
// themselves. The browser's package codec is a separate module.

import { dialog } from '../host/services';
import { invoke_with_generation } from '../frame/bridge/workspaceBridge';
import { translate } from '../frame/i18n/translate';
import { isValidWorkspace } from '../model/document';
import type { Project } from '../model/types';

// The nine characters no file name may hold on some system.
const UNFIT = /[<>:"/\\|?*]/g;

/** The download and save-dialog name of a canvas's package. */
export function package_file_name(name: string): string {
  return `${name.replace(UNFIT, '_')}.pweft`;
}

function package_filter(extensions: string[]) {
  return [{ name: translate('苇匣画布'), extensions }];
}

/** False when the save dialog was cancelled. */
export async function export_package_desktop(project: Project): Promise<boolean> {
  const path = await dialog.save({ defaultPath: package_file_name(project.name), filters: package_filter(['pweft']) });
  if (path === null || path === undefined) return false;
  await invoke_with_generation('export_project', { project, path });
  return true;
}

/** The renewed canvas; undefined when the open dialog was cancelled. */
export async function import_package_desktop(): Promise<Project | undefined> {
  const chosen = await dialog.open({ multiple: false, filters: package_filter(['pweft', 'brolt']) });
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  if (typeof path !== 'string') return undefined;
  const answer: unknown = await invoke_with_generation('import_project', { path });
  const id = typeof answer === 'object' && answer !== null ? (answer as { id?: unknown }).id : undefined;
  if (!isValidWorkspace({ schemaVersion: 4, activeProjectId: id, projects: [answer] })) {
    throw new Error('import_project answered no canvas');
  }
  return answer as Project;
}
