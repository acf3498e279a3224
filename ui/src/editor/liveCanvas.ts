// What the editor asks of live editing. The live step supplies the real one;
// until then no canvas is live and the ordinary paths run.

import type { CanvasItem, Project } from '../model/types.ts';

export interface ItemMerge {
  readonly item: CanvasItem;
  readonly conflict: boolean;
}

export interface LiveCanvasSupport {
  isLive(projectId: string): boolean;
  /** Re-applies an undo or redo step on top of what others changed since. */
  mergeUndoStep(current: Project, expected: Project, desired: Project, newId: () => string): Project;
  /** Field-level merge of an edit against the item's latest version. */
  mergeItemFields(before: CanvasItem, edited: CanvasItem, latest: CanvasItem): ItemMerge;
  /** A text written on the board of a live canvas, committed once. */
  commitText(projectId: string, oldItem: CanvasItem, newItem: CanvasItem): void;
}

export const NO_LIVE_CANVAS: LiveCanvasSupport = Object.freeze({
  isLive: () => false,
  mergeUndoStep: (_current: Project, _expected: Project, desired: Project) => desired,
  mergeItemFields: (_before: CanvasItem, edited: CanvasItem) => ({ item: edited, conflict: false }),
  commitText: () => undefined,
});
