// The name dialog for a new canvas and for a rename.

import { useState, type FormEvent } from 'react';
import { translate } from '../../frame/i18n/translate';
import { Modal } from '../../frame/Modal';
import { CANVAS_NAME_MAX, cleanCanvasName } from './canvasNames';

export interface CanvasNameDialogProps {
  readonly kind: 'new' | 'rename';
  readonly initialName: string;
  /** Why a new canvas cannot be made now; the submit button is then disabled. */
  readonly refusal?: string | null;
  /** Resolves when done; the dialog closes itself only on true. */
  readonly onSubmit: (name: string) => Promise<boolean>;
  readonly onClose: () => void;
}

export function CanvasNameDialog({ kind, initialName, refusal = null, onSubmit, onClose }: CanvasNameDialogProps) {
  const [name, setName] = useState(initialName);
  const [busy, setBusy] = useState(false);
  const refused = kind === 'new' && refusal !== null;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy || refused) return;
    const clean = cleanCanvasName(name);
    if (clean === null) return;
    setBusy(true);
    try {
      if (await onSubmit(clean)) onClose();
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal title={translate(kind === 'new' ? '新建画布' : '重命名画布')} onClose={onClose} dismissible={!busy}>
      <form className="canvas-name-form" onSubmit={(event) => void submit(event)}>
        <label>
          {translate('画布名称')}
          <input value={name} required maxLength={CANVAS_NAME_MAX} onChange={(event) => setName(event.target.value)} />
        </label>
        {refused && <p className="canvas-dialog-reason" role="status">{translate(refusal)}</p>}
        <div className="modal-footer">
          <button type="button" onClick={onClose} disabled={busy}>
            {translate('取消')}
          </button>
          <button type="submit" className="primary-button" disabled={busy || refused}>
            {busy ? translate('正在保存') : kind === 'new' ? translate('创建画布') : translate('保存名称')}
          </button>
        </div>
      </form>
    </Modal>
  );
}
