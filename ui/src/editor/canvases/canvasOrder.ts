// The order of the canvas rows, kept on this device per list: the account's cloud rows and
// the device's local rows each have their own stored array of ids.

import type { CanvasKind, CanvasRow } from './cloudController';

export const CANVAS_ORDER_PREFIX = 'plumweft.canvas-order.v1:';

export type Placement = 'before' | 'after';

export interface OrderStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export type StorageSource = () => OrderStorage;

// Reaching window.localStorage throws where the browser refuses storage.
const browserStorage: StorageSource = () => globalThis.localStorage;

export function canvasOrderKey(kind: CanvasKind, account: string | null | undefined): string {
  const scope = kind === 'local' ? 'local' : (account ?? 'signed-out');
  return `${CANVAS_ORDER_PREFIX}${scope}:${kind}`;
}

export function readCanvasOrder(kind: CanvasKind, account: string | null | undefined, storage: StorageSource = browserStorage): string[] {
  try {
    const parsed: unknown = JSON.parse(storage().getItem(canvasOrderKey(kind, account)) ?? '[]');
    return Array.isArray(parsed) ? parsed.filter((id): id is string => typeof id === 'string') : [];
  } catch {
    return [];
  }
}

/** The rows of one kind by their stored position; rows the order does not know keep the controller's order, last. */
export function sortCanvasRows(
  rows: readonly CanvasRow[],
  kind: CanvasKind,
  account: string | null | undefined,
  storage: StorageSource = browserStorage,
): CanvasRow[] {
  const position = new Map(readCanvasOrder(kind, account, storage).map((id, index) => [id, index]));
  const ofKind = rows.filter((row) => row.kind === kind);
  const placed = ofKind.filter((row) => position.has(row.id));
  placed.sort((a, b) => (position.get(a.id) as number) - (position.get(b.id) as number));
  return [...placed, ...ofKind.filter((row) => !position.has(row.id))];
}

export function moveCanvasRow(
  rows: readonly CanvasRow[],
  movedId: string,
  targetId: string,
  account: string | null | undefined,
  placement?: Placement,
  storage: StorageSource = browserStorage,
): boolean {
  const moved = rows.find((row) => row.id === movedId);
  const target = rows.find((row) => row.id === targetId);
  if (!moved || !target || moved === target || moved.kind !== target.kind) return false;
  const order = sortCanvasRows(rows, moved.kind, account, storage).map((row) => row.id);
  const formerTargetIndex = order.indexOf(targetId);
  const rest = order.filter((id) => id !== movedId);
  const targetIndex = rest.indexOf(targetId);
  const at = placement === 'before' ? targetIndex : placement === 'after' ? targetIndex + 1 : formerTargetIndex;
  rest.splice(at, 0, movedId);
  try {
    storage().setItem(canvasOrderKey(moved.kind, account), JSON.stringify(rest));
    return true;
  } catch {
    return false;
  }
}

/** Alt + Arrow: one place up (-1) or down (+1) within the row's list; false at either end. */
export function stepCanvasRow(
  rows: readonly CanvasRow[],
  rowId: string,
  step: -1 | 1,
  account: string | null | undefined,
  storage: StorageSource = browserStorage,
): boolean {
  const row = rows.find((candidate) => candidate.id === rowId);
  if (!row) return false;
  const order = sortCanvasRows(rows, row.kind, account, storage);
  const neighbour = order[order.indexOf(row) + step];
  return neighbour ? moveCanvasRow(rows, rowId, neighbour.id, account, undefined, storage) : false;
}
