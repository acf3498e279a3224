// Undo and redo per canvas, one step per finished change or gesture. The
// history is memory only; the shell clears it when the workspace generation
// changes.

import type { CanvasItem } from '../model/types.ts';

export type ItemList = readonly CanvasItem[];

/** `desired`: what undoing the step restores; `expected`: what the step produced. */
export interface HistoryEntry {
  readonly expected: ItemList;
  readonly desired: ItemList;
}

export interface GestureSnapshot {
  readonly projectId: string;
  readonly items: ItemList;
}

export const HISTORY_LIMIT = 80;

interface CanvasHistory {
  past: HistoryEntry[];
  future: HistoryEntry[];
}

/** Computes the items a step moves to; the ordinary canvas takes the entry's `desired`. */
export type StepTarget = (entry: HistoryEntry) => ItemList;

// Equal as JSON. Comparing element by element gives the same answer as the
// whole lists' texts, but a drag's end on a large canvas serialises only the
// few items the gesture replaced.
function sameItems(a: ItemList, b: ItemList): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let index = 0; index < a.length; index++) {
    if (a[index] !== b[index] && JSON.stringify(a[index]) !== JSON.stringify(b[index])) return false;
  }
  return true;
}

export class EditorHistory {
  readonly #histories = new Map<string, CanvasHistory>();
  #snapshot: GestureSnapshot | null = null;

  constructor(private readonly limit: number = HISTORY_LIMIT) {}

  get snapshot(): GestureSnapshot | null {
    return this.#snapshot;
  }

  canUndo(projectId: string): boolean {
    return (this.#histories.get(projectId)?.past.length ?? 0) > 0;
  }

  canRedo(projectId: string): boolean {
    return (this.#histories.get(projectId)?.future.length ?? 0) > 0;
  }

  /**
   * Notes that a canvas goes from `current` to `next`. An intermediate gesture
   * step only remembers where the gesture began; the finished change becomes
   * one entry from there.
   */
  record(projectId: string, current: ItemList, next: ItemList, commit: boolean): void {
    if (!commit) {
      if (this.#snapshot === null) this.#snapshot = { projectId, items: current };
      return;
    }
    const base = this.#snapshot?.projectId === projectId ? this.#snapshot.items : current;
    this.#snapshot = null;
    if (!sameItems(base, next)) this.push(projectId, { desired: base, expected: next });
  }

  /**
   * An unfinished gesture becomes a step of its own canvas, so that opening
   * another canvas does not lose it. `itemsOf` gives a canvas's current items.
   */
  closeGesture(itemsOf: (projectId: string) => ItemList | undefined): void {
    const snapshot = this.#snapshot;
    if (snapshot === null) return;
    this.#snapshot = null;
    const current = itemsOf(snapshot.projectId);
    if (current !== undefined && !sameItems(snapshot.items, current)) {
      this.push(snapshot.projectId, { desired: snapshot.items, expected: current });
    }
  }

  /**
   * Pops the last undo (or redo) entry and answers the items the canvas takes,
   * or undefined when nothing changes. The reverse entry goes onto the other
   * stack only when the canvas really moves.
   */
  step(projectId: string, current: ItemList, redo: boolean, target: StepTarget = (entry) => entry.desired): ItemList | undefined {
    const history = this.#histories.get(projectId);
    const source = redo ? history?.future : history?.past;
    const entry = source?.pop();
    this.#snapshot = null;
    if (history === undefined || entry === undefined) return undefined;
    const items = target(entry);
    if (items === current) return undefined;
    const reverse: HistoryEntry = { expected: items, desired: current };
    if (redo) this.pushPast(history, reverse);
    else history.future.push(reverse);
    return items;
  }

  /** Every asset id an undo or redo could bring back, the open gesture's start included. */
  assetIds(): Set<string> {
    const ids = new Set<string>();
    const add = (items: ItemList) => {
      for (const item of items) if (typeof item.assetId === 'string' && item.assetId !== '') ids.add(item.assetId);
    };
    for (const history of this.#histories.values()) {
      for (const entry of [...history.past, ...history.future]) {
        add(entry.desired);
        add(entry.expected);
      }
    }
    if (this.#snapshot !== null) add(this.#snapshot.items);
    return ids;
  }

  clear(): void {
    this.#histories.clear();
    this.#snapshot = null;
  }

  private push(projectId: string, entry: HistoryEntry): void {
    let history = this.#histories.get(projectId);
    if (history === undefined) {
      history = { past: [], future: [] };
      this.#histories.set(projectId, history);
    }
    history.future = [];
    this.pushPast(history, entry);
  }

  private pushPast(history: CanvasHistory, entry: HistoryEntry): void {
    history.past.push(entry);
    if (history.past.length > this.limit) history.past.splice(0, history.past.length - this.limit);
  }
}
