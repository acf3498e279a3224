// What each row of the account dialog's canvas list may do now, and what its meta line says.
// The rules live apart from the view so that every disabled state can be checked as a table.

import type { CanvasRow } from '../cloudControllerTypes';
import { canvas_status_label, LIVE_PAUSED_LABEL } from '../sync/canvasStatus';

export interface AccountCanvasRow extends CanvasRow {
  /** A local canvas already converted and unchanged since. */
  readonly hasCloudCopy?: boolean;
  /** Live-bound, or listed live or paused by the service: its room keeps a history. */
  readonly hasHistory: boolean;
}

export interface CanvasRowContext {
  readonly busy: boolean;
  readonly online: boolean;
  readonly desktop: boolean;
  /** The cloud and the live client are there, so a cloud canvas can be removed. */
  readonly canRemove: boolean;
  /** The row's history part is open. */
  readonly expanded: boolean;
}

export interface CanvasRowRules {
  readonly openDisabled: boolean;
  readonly meta: readonly string[];
  readonly historyDisabled: boolean;
  readonly deleteShown: boolean;
  readonly deleteDisabled: boolean;
  /** The open canvas is in conflict: its way out is offered on the row. */
  readonly resolveShown: boolean;
}

function other_account(row: AccountCanvasRow): boolean {
  return row.otherAccount === true || row.status === 'other_account';
}

function meta_lines(row: AccountCanvasRow, desktop: boolean): string[] {
  const lines: string[] = [];
  if (row.hasCloudCopy) lines.push(desktop ? '本地原件，独立编辑' : '临时副本，独立编辑');
  else if (row.kind === 'local') lines.push(desktop ? '仅在此设备，登录后可见' : '仅在此浏览器，登录后可见');
  if (row.paused) lines.push(LIVE_PAUSED_LABEL);
  const status = row.status ?? null;
  // A paused room says so once; its synced state adds nothing to that.
  const quiet = status === null || status === 'local_only' || (row.paused && (status === 'synced' || status === 'live'));
  if (!quiet) lines.push(canvas_status_label(status));
  return lines;
}

export function canvas_row_rules(row: AccountCanvasRow, context: CanvasRowContext): CanvasRowRules {
  const { busy, online } = context;
  const other = other_account(row);
  const reachable = row.cached || row.kind === 'local' || row.active;
  const deleteShown = row.kind === 'cloud';
  return {
    openDisabled: busy || other || (!online && !reachable),
    meta: meta_lines(row, context.desktop),
    historyDisabled: other || (!context.expanded && (busy || (row.hasHistory && !online))),
    deleteShown,
    deleteDisabled:
      busy || other || !online || !context.canRemove || row.status === 'needs_login' || row.status === 'remote_deleted',
    resolveShown: row.active && row.status === 'conflict',
  };
}

export interface LimitInputs {
  readonly liveCanvasLimit: number | null | undefined;
  readonly liveCanvasCount: number | undefined;
}

interface SlotRow {
  readonly live?: unknown;
  readonly slotOccupied?: unknown;
}

// The note is worth showing only while some canvas is waiting for a slot it cannot get.
export function limit_note_shown(quota: LimitInputs | null, rows: readonly SlotRow[]): boolean {
  if (quota === null || quota.liveCanvasLimit === null || quota.liveCanvasLimit === undefined) return false;
  if ((quota.liveCanvasCount ?? 0) < quota.liveCanvasLimit) return false;
  return rows.some((row) => row.live !== true && row.slotOccupied !== true);
}
