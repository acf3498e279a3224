// What the canvas list says about each canvas's cloud state. The texts are the interface's
// source texts; the list translates them when it shows them.

import type { SyncState } from './engine';
import type { CanvasStatusRecord } from './records';

export type CanvasStatus =
  | 'local_only'
  | 'queued'
  | 'uploading'
  | 'synced'
  | 'live'
  | 'offline'
  | 'needs_login'
  | 'quota_exceeded'
  | 'conflict'
  | 'remote_deleted'
  | 'error'
  | 'other_account';

export const CANVAS_STATUS_LABELS: Readonly<Record<CanvasStatus, string>> = Object.freeze({
  local_only: '仅保存在本机',
  queued: '有待上传的更改',
  uploading: '正在上传…',
  synced: '已同步到云端',
  live: '已同步到云端',
  offline: '离线，等待上传',
  needs_login: '请重新登录',
  quota_exceeded: '云端空间不足',
  conflict: '存在版本冲突',
  remote_deleted: '云画布已删除',
  error: '上传未完成',
  other_account: '属于其他账号',
});

export const LIVE_PAUSED_LABEL = '同步已暂停';

export interface CanvasStatusInput {
  // The open workspace is a cloud workspace of another account than the signed-in one.
  otherAccount: boolean;
  // The canvas's live session status, when it has one.
  liveStatus?: CanvasStatus | null;
  // A remote change in conflict was marked for the canvas.
  remoteConflict: boolean;
  row: CanvasStatusRecord | null | undefined;
  saveFailed: boolean;
  saving: boolean;
  online: boolean;
  engine: SyncState | null;
}

export function canvas_status(input: CanvasStatusInput): CanvasStatus {
  if (input.otherAccount) return 'other_account';
  if (input.liveStatus) return input.liveStatus;
  if (input.remoteConflict) return 'conflict';
  const row = input.row;
  if (!row) return 'local_only';
  if (row.blocked) return row.blocked;
  const waiting = input.online ? 'queued' : 'offline';
  if (input.saveFailed) return 'error';
  if (input.saving) return waiting;
  if (input.engine?.status === 'syncing' && input.engine.canvasId === row.canvasId) return 'uploading';
  if (row.pending) return waiting;
  return 'synced';
}

export function canvas_status_label(status: CanvasStatus, livePaused = false): string {
  if (livePaused && (status === 'synced' || status === 'live')) return LIVE_PAUSED_LABEL;
  return CANVAS_STATUS_LABELS[status];
}
