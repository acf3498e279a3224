// Fills the editor's operation table with the intake operations, guarded against
// workspace switches.

import { provideOperation } from '../editor/operations.ts';
import { renderSelectionPng } from '../editor/selectionSnapshot.ts';
import { IS_DESKTOP } from '../frame/bridge/transport.ts';
import { run_guarded } from '../frame/bridge/workspaceBridge.ts';
import { waitForAssetDownload } from '../storage/assetDownloads.ts';
import { readAssetFile } from '../storage/storageFacade.ts';
import { createClipboardCopy, toPngBlob, type ClipboardCopyHost } from './clipboardCopy.ts';
import { createClipboardRead, itemsFromOwnHtml, readNavigatorClipboard, type ClipboardReadHost } from './clipboardRead.ts';
import { createIntakeOperations, guardedIntakeOperations, type IntakeHost } from './intakeOperations.ts';

export interface ClipboardHosts {
  readonly copy: ClipboardCopyHost;
  readonly read: Omit<ClipboardReadHost, 'importFile'>;
}

export function defaultClipboardHosts(desktop: boolean = IS_DESKTOP): ClipboardHosts {
  return {
    copy: {
      desktop,
      readAssetFile,
      renderSelectionPng,
      waitForAssetDownload,
      writeClipboard: (entries) => navigator.clipboard.write([new ClipboardItem(entries)]),
      randomUUID: () => crypto.randomUUID(),
      toPngBlob,
    },
    read: { desktop, readBrowserClipboard: readNavigatorClipboard },
  };
}

/** Answers a function that empties the entries again. */
export function installIntakeOperations(host?: IntakeHost, clipboard?: ClipboardHosts): () => void {
  const intake = createIntakeOperations(host);
  const operations = guardedIntakeOperations(intake);
  const hosts = clipboard ?? defaultClipboardHosts(host?.desktop ?? IS_DESKTOP);
  const copy = createClipboardCopy(hosts.copy);
  // Imports inside the read already run under its guard.
  const read = createClipboardRead({ ...hosts.read, importFile: intake.importFile });
  const restores = [
    provideOperation('importFile', operations.importFile),
    provideOperation('importPaths', operations.importPaths),
    provideOperation('pickMediaFiles', operations.pickMediaFiles),
    provideOperation('importRemoteImage', operations.importRemoteImage),
    provideOperation('readClipboardPaste', operations.readClipboardPaste),
    provideOperation('fetchLinkPreview', operations.fetchLinkPreview),
    provideOperation('copySelection', (items) => run_guarded(() => copy(items))),
    provideOperation('readClipboardSelection', () => run_guarded(read)),
    provideOperation('itemsFromOwnHtml', (html) => run_guarded(async () => itemsFromOwnHtml(html))),
  ];
  return () => restores.reverse().forEach((restore) => restore());
}
