// Fills the editor's operation table with the intake operations, guarded against
// workspace switches.

import { provideOperation } from '../editor/operations.ts';
import { createIntakeOperations, guardedIntakeOperations, type IntakeHost } from './intakeOperations.ts';

/** Answers a function that empties the entries again. */
export function installIntakeOperations(host?: IntakeHost): () => void {
  const operations = guardedIntakeOperations(createIntakeOperations(host));
  const restores = [
    provideOperation('importFile', operations.importFile),
    provideOperation('importPaths', operations.importPaths),
    provideOperation('pickMediaFiles', operations.pickMediaFiles),
    provideOperation('importRemoteImage', operations.importRemoteImage),
    provideOperation('readClipboardPaste', operations.readClipboardPaste),
    provideOperation('fetchLinkPreview', operations.fetchLinkPreview),
    // The read of the program's own clipboard copy is built later; until then it finds
    // nothing usable, so a paste goes on to the clipboard's picture or text.
    provideOperation('readClipboardSelection', async () => null),
  ];
  return () => restores.reverse().forEach((restore) => restore());
}
