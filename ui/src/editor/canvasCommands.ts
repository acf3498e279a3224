// The commands that change the open canvas: history, adding and editing
// items, and the commands on the selection. Each finished change is one
// history step; the media commands build on `addItems`.

import { translate } from '../frame/i18n/translate.ts';
import { carryLinkPreview } from '../intake/linkPreview.ts';
import { alignItems, type AlignMode } from '../model/align.ts';
import { createTextNote } from '../model/canvasFactory.ts';
import { duplicateItems } from '../model/duplicate.ts';
import type { Point } from '../model/geometry.ts';
import { groupItems } from '../model/groups.ts';
import { placeClear } from '../model/placement.ts';
import { reorderItems, type ReorderMode } from '../model/reorder.ts';
import type { CanvasItem, Project, Viewport } from '../model/types.ts';
import { errorMessage, findCanvas, updateCanvas, type CommandContext } from './commandContext.ts';
import type { ItemList } from './editorHistory.ts';
import { openLinkItem } from './openLink.ts';

const LINK_DRAFT_SIZE = { width: 320, height: 300 } as const;

type ConflictKind = 'changed' | 'deleted';

interface RememberedConflict {
  readonly projectId: string;
  readonly itemId: string;
  readonly kind: ConflictKind;
}

function replaceById(items: ItemList, replacement: CanvasItem): CanvasItem[] {
  return items.map((item) => (item.id === replacement.id ? replacement : item));
}

export class CanvasCommands {
  #conflict: RememberedConflict | null = null;
  // What the last adding command placed, so that the next one at the default point avoids it.
  #lastPlaced: { readonly projectId: string; readonly ids: ReadonlySet<string> } | undefined;

  constructor(protected readonly context: CommandContext) {}

  protected activeCanvas(): Project | undefined {
    return findCanvas(this.context.workspace(), this.context.activeCanvasId());
  }

  protected selectedItems(project: Project): CanvasItem[] {
    const ids = new Set(this.context.selection());
    return project.items.filter((item) => ids.has(item.id));
  }

  // ---- history ------------------------------------------------------------------------------

  /** The board's item changes: commit false is an intermediate step of a gesture. */
  recordChange = (items: ItemList, commit = true, projectId: string | null = this.context.activeCanvasId()): boolean => {
    if (projectId === null) return false;
    const { history } = this.context;
    return updateCanvas(this.context, projectId, (project) => {
      history.record(project.id, project.items, items, commit);
      return { ...project, items: items as CanvasItem[] };
    });
  };

  stepHistory = (redo: boolean): void => {
    const projectId = this.context.activeCanvasId();
    if (projectId === null) return;
    const { history, live, env } = this.context;
    updateCanvas(this.context, projectId, (project) => {
      const target = live.isLive(projectId)
        ? (entry: { expected: ItemList; desired: ItemList }) =>
            live.mergeUndoStep(
              project,
              { ...project, items: entry.expected as CanvasItem[] },
              { ...project, items: entry.desired as CanvasItem[] },
              env.newId,
            ).items
        : undefined;
      const items = history.step(projectId, project.items, redo, target);
      return items === undefined ? project : { ...project, items: items as CanvasItem[] };
    });
    this.context.setSelection([]);
  };

  /** Before another canvas opens: a gesture still running becomes a step of its canvas. */
  closeOpenGesture = (): void => {
    const workspace = this.context.workspace();
    this.context.history.closeGesture((projectId) => findCanvas(workspace, projectId)?.items);
  };

  /** A switch of account or workspace: nothing of the old histories or conflicts applies. */
  resetForGeneration = (): void => {
    this.context.history.clear();
    this.#conflict = null;
    this.context.setSelection([]);
  };

  /** Pan and zoom: no history, and the canvas does not count as changed. */
  setViewport = (viewport: Viewport): void => {
    const projectId = this.context.activeCanvasId();
    if (projectId === null || this.context.editsBlocked()) return;
    this.context.change((workspace) => ({
      ...workspace,
      projects: workspace.projects.map((project) => (project.id === projectId ? { ...project, viewport } : project)),
    }));
  };

  // ---- adding and editing -------------------------------------------------------------------

  addItems = (items: readonly CanvasItem[], projectId: string | null = this.context.activeCanvasId(), select = true): void => {
    if (projectId === null || items.length === 0) return;
    const project = findCanvas(this.context.workspace(), projectId);
    if (project === undefined) return;
    for (const item of items) this.context.previews.mark(item);
    const added = this.recordChange([...project.items, ...items], true, projectId);
    if (added) this.#lastPlaced = { projectId, ids: new Set(items.map((item) => item.id)) };
    if (added && select && projectId === this.context.activeCanvasId()) this.context.setSelection(items.map((item) => item.id));
  };

  /**
   * Items meant for the default point, moved so that they cover none of the items the command
   * before placed (where they are now); `separate` also moves apart items of the batch itself.
   */
  protected clearOfLastPlaced<T extends CanvasItem>(items: readonly T[], projectId: string, separate = false): T[] {
    const last = this.#lastPlaced;
    const project = last?.projectId === projectId ? findCanvas(this.context.workspace(), projectId) : undefined;
    const taken = project === undefined || last === undefined ? [] : project.items.filter((item) => last.ids.has(item.id));
    return placeClear(items, taken, separate);
  }

  /** `addItems` for content the user gave no point for. */
  protected addAtDefaultPoint(items: readonly CanvasItem[], projectId: string, separate = false): void {
    this.addItems(this.clearOfLastPlaced(items, projectId, separate), projectId);
  }

  /** The board's `onCreate`. */
  createItem = (item: CanvasItem, options?: { readonly select?: boolean }): void => {
    this.addItems([item], this.context.activeCanvasId(), options?.select !== false);
  };

  /** "添加文字": nothing is added until the editor saves. */
  newNote = (point?: Point): void => {
    const projectId = this.context.activeCanvasId();
    if (projectId === null) return;
    const note = createTextNote('', point ?? this.context.defaultPoint(), this.context.env);
    const draft = point === undefined ? this.clearOfLastPlaced([note], projectId)[0]! : note;
    this.context.openItemEditor({ item: draft, original: draft, projectId, isNew: true });
  };

  /** "添加网页". */
  newLink = (point?: Point): void => {
    const projectId = this.context.activeCanvasId();
    if (projectId === null) return;
    const { textColor: _textColor, fill: _fill, ...note } = createTextNote('', point ?? this.context.defaultPoint(), this.context.env);
    const link: CanvasItem = { ...note, type: 'link', title: '', url: '', ...LINK_DRAFT_SIZE };
    const draft = point === undefined ? this.clearOfLastPlaced([link], projectId)[0]! : link;
    this.context.openItemEditor({ item: draft, original: draft, projectId, isNew: true });
  };

  /** The board's `onEditItem`: locked items are not edited. */
  editItem = (item: CanvasItem): void => {
    const projectId = this.context.activeCanvasId();
    if (projectId === null || item.locked === true) return;
    this.context.openItemEditor({ item, original: item, projectId, isNew: false });
  };

  saveEditedItem = (original: CanvasItem, edited: CanvasItem, projectId: string, isNew: boolean, keepOpen = false): void => {
    this.context.previews.mark(edited);
    if (isNew) this.addItems([edited], projectId);
    else if (this.context.live.isLive(projectId)) this.saveLiveEdit(original, edited, projectId, keepOpen);
    else this.saveOrdinaryEdit(original, edited, projectId);
    if (!keepOpen) this.context.closeItemEditor();
  };

  private saveOrdinaryEdit(original: CanvasItem, edited: CanvasItem, projectId: string): void {
    const project = findCanvas(this.context.workspace(), projectId);
    const current = project?.items.find((item) => item.id === original.id);
    if (project === undefined || current === undefined) return;
    this.recordChange(replaceById(project.items, carryLinkPreview(edited, original, current)), true, projectId);
  }

  private saveLiveEdit(original: CanvasItem, edited: CanvasItem, projectId: string, keepOpen: boolean): void {
    const project = findCanvas(this.context.workspace(), projectId);
    if (project === undefined) return;
    const latest = project.items.find((item) => item.id === original.id);
    const carried = latest === undefined ? edited : carryLinkPreview(edited, original, latest);
    const merge = latest === undefined ? undefined : this.context.live.mergeItemFields(original, carried, latest);
    const kind: ConflictKind | undefined = latest === undefined ? 'deleted' : merge!.conflict ? 'changed' : undefined;
    if (kind !== undefined && !this.isRememberedConflict(projectId, original.id, kind)) {
      this.#conflict = { projectId, itemId: original.id, kind };
      if (keepOpen) this.context.openItemEditor({ item: edited, original, projectId, isNew: false });
      const message =
        kind === 'changed'
          ? translate('这张卡片已在另一端更改。再次保存将采用你编辑的字段。')
          : translate('这张卡片已在另一端删除。再次保存可将草稿保留为新卡片。');
      this.context.showMessage({ message, error: true });
      return;
    }
    this.#conflict = null;
    if (merge !== undefined) {
      this.recordChange(replaceById(project.items, merge.item), true, projectId);
      return;
    }
    const fresh: CanvasItem = { ...edited, id: this.context.env.newId(), createdAt: this.context.env.nowIso() };
    this.addItems([fresh], projectId);
  }

  private isRememberedConflict(projectId: string, itemId: string, kind: ConflictKind): boolean {
    const remembered = this.#conflict;
    return remembered !== null && remembered.projectId === projectId && remembered.itemId === itemId && remembered.kind === kind;
  }

  /** A text written on the board of a live canvas. */
  // Merged with the item's latest version, so fields others changed meanwhile survive; one
  // history step.
  liveTextCommit = (oldItem: CanvasItem, newItem: CanvasItem): void => {
    const projectId = this.context.activeCanvasId();
    const project = projectId === null ? undefined : findCanvas(this.context.workspace(), projectId);
    const latest = project?.items.find((item) => item.id === oldItem.id);
    if (project === undefined || latest === undefined) return;
    const merged = this.context.live.mergeItemFields(oldItem, newItem, latest).item;
    this.recordChange(replaceById(project.items, merged), true, projectId!);
  };

  gestureConflict = (): void => {
    this.context.showMessage({ message: translate('所选卡片已在另一端更改，请重新拖动。'), error: true });
  };

  /** The board's `onOpenLink` and the item menu's "打开" entry. */
  openLink = (item: CanvasItem): Promise<boolean> => openLinkItem(item, this.context.showMessage);

  /** "刷新网页预览". */
  refreshLinkPreview = (item: CanvasItem): void => {
    const projectId = this.context.activeCanvasId();
    if (projectId !== null) this.context.previews.refresh(projectId, item);
  };

  // ---- the selection ------------------------------------------------------------------------

  /** Refused while any selected item is locked. */
  deleteSelection = (): void => {
    const project = this.activeCanvas();
    if (project === undefined) return;
    const selected = this.selectedItems(project);
    if (selected.length === 0 || selected.some((item) => item.locked === true)) return;
    const removed = new Set(selected);
    this.recordChange(
      project.items.filter((item) => !removed.has(item)),
      true,
      project.id,
    );
    this.context.setSelection([]);
  };

  duplicateSelection = (): void => {
    const project = this.activeCanvas();
    if (project === undefined) return;
    const result = duplicateItems(project.items, this.context.selection(), this.context.env);
    if (result.ids.length === 0) return;
    this.recordChange(result.items, true, project.id);
    this.context.setSelection([...result.ids]);
  };

  /** Unlocks when every selected item is locked, else locks them all. */
  toggleLock = (): void => {
    const project = this.activeCanvas();
    if (project === undefined) return;
    const selected = new Set(this.selectedItems(project));
    if (selected.size === 0) return;
    const unlock = [...selected].every((item) => item.locked === true);
    this.recordChange(
      project.items.map((item) => {
        if (!selected.has(item)) return item;
        if (!unlock) return { ...item, locked: true };
        const { locked: _locked, ...rest } = item;
        return rest;
      }),
      true,
      project.id,
    );
  };

  group = (ungroup = false): void => {
    this.applyToSelection((items, ids) => groupItems(items, ids, ungroup, this.context.env));
  };

  align = (mode: AlignMode): void => {
    this.applyToSelection((items, ids) => alignItems(items, ids, mode));
  };

  reorder = (mode: ReorderMode): void => {
    this.applyToSelection((items, ids) => reorderItems(items, ids, mode));
  };

  // The model answers the very list it got when nothing changes; that is no step.
  private applyToSelection(operation: (items: readonly CanvasItem[], ids: readonly string[]) => readonly CanvasItem[]): void {
    const project = this.activeCanvas();
    if (project === undefined) return;
    const next = operation(project.items, this.context.selection());
    if (next !== project.items) this.recordChange(next, true, project.id);
  }

  // ---- saving -------------------------------------------------------------------------------

  saveNow = async (): Promise<void> => {
    try {
      await this.context.flush();
      this.context.showMessage({ message: translate('画布已保存') });
    } catch (error) {
      this.context.showMessage(errorMessage(error));
    }
  };
}
