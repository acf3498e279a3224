// What the editor asks of live editing: which canvases are live and how an edit meets what
// others changed meanwhile. Without live editing no canvas is live and the ordinary paths run.

import { merge_item_fields, merge_undo_step } from '../live/ops.ts';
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
}

export const NO_LIVE_CANVAS: LiveCanvasSupport = Object.freeze({
  isLive: () => false,
  mergeUndoStep: (_current: Project, _expected: Project, desired: Project) => desired,
  mergeItemFields: (_before: CanvasItem, edited: CanvasItem) => ({ item: edited, conflict: false }),
});

// Live editing of the canvases the live sessions hold bound.
export function live_canvas_support(isBound: (projectId: string) => boolean): LiveCanvasSupport {
  return {
    isLive: isBound,
    mergeUndoStep: (current, expected, desired, newId) => merge_undo_step(current, expected, desired, newId),
    mergeItemFields: (before, edited, latest) => merge_item_fields(before, edited, latest),
  };
}
