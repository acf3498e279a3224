// A yes-or-no question before a canvas operation that removes something.

import { useState, type ReactNode } from 'react';
import { translate } from '../../frame/i18n/translate';
import { Modal } from '../../frame/Modal';

export interface CanvasConfirmDialogProps {
  readonly title: string;
  readonly question: ReactNode;
  readonly confirmLabel: string;
  readonly onConfirm: () => Promise<unknown> | void;
  readonly onClose: () => void;
}

export function CanvasConfirmDialog({ title, question, confirmLabel, onConfirm, onClose }: CanvasConfirmDialogProps) {
  const [busy, setBusy] = useState(false);
  const confirm = async () => {
    setBusy(true);
    try {
      await onConfirm();
    } finally {
      setBusy(false);
      onClose();
    }
  };
  return (
    <Modal title={title} onClose={onClose} dismissible={!busy}>
      <div className="canvas-confirm-body">{question}</div>
      <div className="modal-footer">
        <button type="button" onClick={onClose} disabled={busy}>
          {translate('取消')}
        </button>
        <button type="button" className="danger-button" disabled={busy} onClick={() => void confirm()}>
          {confirmLabel}
        </button>
      </div>
    </Modal>
  );
}

/**
 * The question before the open canvas is deleted. A cloud workspace keeps no local backup of
 * a checkpoint, so there it must not promise a restore.
 */
export function openCanvasDeleteQuestion(name: string, cloudMode: boolean): string {
  return cloudMode
    ? translate('删除「{v0}」？删除后无法从备份恢复。', { v0: name })
    : translate('删除「{v0}」？可从备份恢复。', { v0: name });
}

export function rowDeleteQuestion(name: string, kind: 'cloud' | 'local'): string {
  return kind === 'cloud'
    ? translate('删除云画布「{v0}」？云端内容将被删除，其他设备也将无法打开。此操作无法撤销。', { v0: name })
    : translate('删除本地画布「{v0}」？删除前会保留本机恢复点。', { v0: name });
}
