// The operations of later steps that the editor's commands call: one table,
// each entry filled by the step that builds it. Until then an entry fails the
// way the core answers a command it does not know, naming that command, so a
// caller treats it as any other failure of the operation.

import type { LinkPreview } from '../intake/linkPreview.ts';
import type { ImportedAsset } from '../model/mediaItems.ts';
import type { CanvasItem, Project } from '../model/types.ts';
import { export_one_original, export_originals_to_folder } from '../storage/originalsExport.ts';
import { run_guarded } from '../frame/bridge/workspaceBridge.ts';
import { exportCanvasPackage, importCanvasPackage, type PackageSource } from '../storage/packageTransfer.ts';

export type ClipboardReadResult =
  | { readonly kind: 'items'; readonly items: readonly CanvasItem[] }
  | { readonly kind: 'files'; readonly assets: readonly ImportedAsset[]; readonly skipped: number }
  | null;

export interface OriginalsExport {
  readonly saved: number;
  readonly missing: readonly string[];
  readonly failed: readonly string[];
}

export interface EditorOperations {
  /** Stores one file as media. */
  importFile(file: File): Promise<ImportedAsset>;
  /** Desktop: the native chooser for media files; null when cancelled. */
  pickMediaFiles(): Promise<string[] | null>;
  /** Desktop: stores the files at these paths as media. */
  importPaths(paths: readonly string[]): Promise<ImportedAsset[]>;
  /** Stores a picture from a web or data: address. */
  importRemoteImage(url: string): Promise<ImportedAsset>;
  /** The clipboard's picture stored as media, or else its text. */
  readClipboardPaste(): Promise<ImportedAsset | string>;
  /** The program's own copied items, or copied files imported as media. */
  readClipboardSelection(): Promise<ClipboardReadResult>;
  /** Items remembered behind the program's copy marker in pasted HTML. */
  itemsFromOwnHtml(html: string): Promise<CanvasItem[] | undefined>;
  copySelection(items: readonly CanvasItem[], project: Project): Promise<void>;
  /** False when the user cancelled the save dialog. */
  exportOneOriginal(item: CanvasItem): Promise<boolean>;
  /** Undefined when the user cancelled the folder dialog. */
  exportOriginalsToFolder(items: readonly CanvasItem[]): Promise<OriginalsExport | undefined>;
  fetchLinkPreview(url: string): Promise<LinkPreview>;
  /** False when the user cancelled the save dialog. */
  exportPackage(project: Project): Promise<boolean>;
  /** The browser's file or the desktop's chosen path; without one the desktop asks. Null when nothing came. */
  importPackage(source?: PackageSource): Promise<Project | null>;
}

export type OperationName = keyof EditorOperations;

/** The core command each operation's step will call; it names an empty entry's failure. */
export const OPERATION_COMMANDS: Readonly<Record<OperationName, string>> = Object.freeze({
  importFile: 'import_bytes',
  pickMediaFiles: 'import_files',
  importPaths: 'import_files',
  importRemoteImage: 'import_remote_image',
  readClipboardPaste: 'import_rgba',
  readClipboardSelection: 'read_clipboard_selection',
  itemsFromOwnHtml: 'read_clipboard_selection',
  copySelection: 'copy_selection',
  exportOneOriginal: 'export_asset',
  exportOriginalsToFolder: 'export_originals',
  fetchLinkPreview: 'fetch_web_page',
  exportPackage: 'export_project',
  importPackage: 'import_project',
});

const filled: Partial<EditorOperations> = {
  exportOneOriginal: export_one_original,
  exportOriginalsToFolder: export_originals_to_folder,
  // Kept out of a workspace switch, which waits for them in turn.
  exportPackage: (project) => run_guarded(() => exportCanvasPackage(project)),
  importPackage: (source) => run_guarded(() => importCanvasPackage(source)),
};

/** Fills (or, with null, empties) one entry; answers a function that puts back what was there. */
export function provideOperation<K extends OperationName>(name: K, implementation: EditorOperations[K] | null): () => void {
  const previous = filled[name];
  if (implementation === null) delete filled[name];
  else filled[name] = implementation;
  return () => {
    if (previous === undefined) delete filled[name];
    else filled[name] = previous;
  };
}

export function missingOperationError(name: OperationName): Error {
  return new Error(`Command ${OPERATION_COMMANDS[name]} not found`);
}

function entry<K extends OperationName>(name: K): EditorOperations[K] {
  const forward = (...args: unknown[]): Promise<unknown> => {
    const implementation = filled[name] as ((...a: unknown[]) => Promise<unknown>) | undefined;
    if (implementation === undefined) return Promise.reject(missingOperationError(name));
    try {
      return Promise.resolve(implementation(...args));
    } catch (error) {
      return Promise.reject(error);
    }
  };
  return forward as unknown as EditorOperations[K];
}

/** The table as the commands see it: every entry callable, an empty one rejecting. */
export const editorOperations: EditorOperations = Object.freeze(
  Object.fromEntries((Object.keys(OPERATION_COMMANDS) as OperationName[]).map((name) => [name, entry(name)])) as unknown as EditorOperations,
);
