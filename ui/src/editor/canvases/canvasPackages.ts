// Canvas packages in and out, through the operation table's exportPackage and importPackage.
// The package to import is chosen before anything else happens, so that it is read only
// once the canvas's workspace is open and its media land where the canvas goes.

import { editorOperations, type EditorOperations } from '../operations';
import type { Project } from '../../model/types';
import { choose_package_path, type PackageSource } from '../../storage/packageTransfer';

export const PACKAGE_ACCEPT = '.pweft,.brolt';
export const EXPORT_BUSY = '正在打包画布…';
export const IMPORT_BUSY = '正在导入画布…';
export const EXPORTED = '画布已导出';
export const IMPORTED = '画布已导入';

type PackageOperations = Pick<EditorOperations, 'exportPackage' | 'importPackage'>;

/** True when written, false when the user cancelled. The desktop saves pending edits first so the package holds them. */
export async function exportCanvasPackage(
  project: Project,
  options: { desktop: boolean; flush(): Promise<void>; operations?: PackageOperations },
): Promise<boolean> {
  if (options.desktop) await options.flush();
  return (options.operations ?? editorOperations).exportPackage(project);
}

/** The canvas read from a chosen package. */
export async function readCanvasPackage(source: PackageSource, operations: PackageOperations = editorOperations): Promise<Project> {
  const project = await operations.importPackage(source);
  if (project === null) throw new Error('the package held no canvas');
  return project;
}

/** The browser's chooser for a package; undefined when the user closed it without a file. */
export function choosePackageFile(documentRef: Document = document): Promise<File | undefined> {
  return new Promise((resolve) => {
    const input = documentRef.createElement('input');
    input.type = 'file';
    input.accept = PACKAGE_ACCEPT;
    input.addEventListener('change', () => resolve(input.files?.[0] ?? undefined), { once: true });
    input.addEventListener('cancel', () => resolve(undefined), { once: true });
    input.click();
  });
}

/** The package the user picks: a file in the browser, a path on the desktop; undefined when cancelled. */
export async function choosePackage(desktop: boolean): Promise<PackageSource | undefined> {
  if (!desktop) return choosePackageFile();
  return (await choose_package_path()) ?? undefined;
}
