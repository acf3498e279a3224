// What the open canvas's sync state asks of the user: a notice on the board with the way out
// (keep a copy and take the cloud's version, send again, sign in again, or decide about a
// canvas deleted elsewhere), and the state's label beside the save state in the top bar.

import { useState } from 'react';
import type { CanvasSyncActions } from '../cloud/cloudControllerTypes';
import { canvas_status_label, type CanvasStatus } from '../cloud/sync/canvasStatus';
import { translate } from '../frame/i18n/translate';
import { errorMessage, type ShellMessage } from './commandContext';

export const SYNC_NOTICE_TEXTS = {
  conflict: '云端已有其他更改，本机内容已保留。请先保留并处理冲突版本。',
  remote_deleted: '这张画布已在云端删除。可以把本机内容保留为新画布，或从这台设备删除。',
  error: '这张画布的更改没有上传到云端，本机内容已保留。',
  needs_login: '登录已过期，请重新登录后继续。',
  quota_exceeded: '云端空间不足，本机更改已保留。',
} as const;

export const RESOLVE_CONFLICT = '保留本机副本并取得云端版本';
export const RETRY = '重试';
export const SIGN_IN = '登录';
export const KEEP_AS_NEW = '保留为新画布';
export const DISCARD_HERE = '从这台设备删除';
export const ACTION_FAILED = '操作未完成，本机内容已保留。请检查网络后重试。';

export type NoticeStatus = keyof typeof SYNC_NOTICE_TEXTS;

export function notice_status(status: CanvasStatus | null | undefined): NoticeStatus | null {
  return status != null && status in SYNC_NOTICE_TEXTS ? (status as NoticeStatus) : null;
}

export interface CanvasSyncNoticeProps {
  readonly canvasId: string;
  readonly status: CanvasStatus | null | undefined;
  readonly actions: CanvasSyncActions | undefined;
  /** An account or canvas operation runs, or the device is offline. */
  readonly disabled: boolean;
  readonly onSignIn: () => void;
  readonly showMessage: (message: ShellMessage) => void;
}

export interface NoticeButton {
  readonly label: string;
  readonly run: () => Promise<void> | void;
  readonly danger?: boolean;
}

export function buttons_of(status: NoticeStatus, canvasId: string, actions: CanvasSyncActions, onSignIn?: () => void): NoticeButton[] {
  switch (status) {
    case 'conflict':
      return [{ label: RESOLVE_CONFLICT, run: () => actions.resolveConflict(canvasId) }];
    case 'remote_deleted':
      return [
        { label: KEEP_AS_NEW, run: () => actions.keepAsNew(canvasId) },
        { label: DISCARD_HERE, run: () => actions.discard(canvasId), danger: true },
      ];
    case 'needs_login':
      return onSignIn ? [{ label: SIGN_IN, run: onSignIn }] : [];
    case 'error':
    case 'quota_exceeded':
      return [{ label: RETRY, run: () => actions.retry(canvasId) }];
  }
}

export function CanvasSyncNotice({ canvasId, status, actions, disabled, onSignIn, showMessage }: CanvasSyncNoticeProps) {
  const [running, setRunning] = useState(false);
  const shown = notice_status(status);
  if (shown === null || actions === undefined) return null;
  const run = async (button: NoticeButton) => {
    setRunning(true);
    try {
      await button.run();
    } catch (error) {
      showMessage({ message: translate(ACTION_FAILED), error: true, detail: errorMessage(error).message });
    } finally {
      setRunning(false);
    }
  };
  return (
    <div className="editor-banner error canvas-sync-notice" role="alert" data-sync-status={shown}>
      <span>{translate(SYNC_NOTICE_TEXTS[shown])}</span>
      {buttons_of(shown, canvasId, actions, onSignIn).map((button) => (
        <button
          key={button.label}
          type="button"
          className={button.danger ? 'danger' : undefined}
          disabled={running || (disabled && button.label !== SIGN_IN)}
          onClick={() => void run(button)}
        >
          {translate(button.label)}
        </button>
      ))}
    </div>
  );
}

export function SyncStateLabel({ status }: { readonly status: CanvasStatus | null | undefined }) {
  if (status == null || status === 'local_only') return null;
  const label = translate(canvas_status_label(status));
  return (
    <span className={`sync-state ${status}`} role="status" data-sync-status={status} title={label}>
      {label}
    </span>
  );
}
