// "添加素材": a drop zone that also opens the file chooser, and the ways to add a link or a note.

import { useState, type DragEvent } from 'react';
import { Modal } from '../frame/Modal';
import { translate } from '../frame/i18n/translate';
import './editorControls.css';

export interface AddMediaDialogProps {
  readonly busy: boolean;
  /** Without files the import asks the user to choose them. */
  readonly onImport: (files?: File[]) => void;
  readonly onAddLink: () => void;
  readonly onAddText: () => void;
  readonly onClose: () => void;
}

function carriesFiles(event: DragEvent): boolean {
  return Array.from(event.dataTransfer?.types ?? []).some((type) => type.toLowerCase() === 'files');
}

export function AddMediaDialog({ busy, onImport, onAddLink, onAddText, onClose }: AddMediaDialogProps) {
  const [dragging, setDragging] = useState(false);

  // Only a drag with files is accepted; anything else keeps the "not allowed" cursor.
  const onDragOver = (event: DragEvent<HTMLButtonElement>) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
    setDragging(true);
  };
  const onDragLeave = (event: DragEvent<HTMLButtonElement>) => {
    if (event.relatedTarget instanceof Node && event.currentTarget.contains(event.relatedTarget)) return;
    setDragging(false);
  };
  const onDrop = (event: DragEvent<HTMLButtonElement>) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    setDragging(false);
    const files = Array.from(event.dataTransfer.files);
    if (files.length > 0 && !busy) onImport(files);
  };

  const zoneText = busy ? translate('正在导入素材…') : dragging ? translate('松开以添加素材') : translate('点击或拖入文件');
  return (
    <Modal title={translate('添加素材')} onClose={onClose} className="add-media-dialog">
      <button
        type="button"
        className={dragging ? 'add-media-drop dragging' : 'add-media-drop'}
        aria-busy={busy}
        onClick={() => {
          if (!busy) onImport();
        }}
        onDragEnter={onDragOver}
        onDragOver={onDragOver}
        onDragLeave={onDragLeave}
        onDrop={onDrop}
      >
        <strong>{zoneText}</strong>
        <span className="add-media-hint">{translate('图片、视频、音频')}</span>
      </button>
      <div className="add-media-actions">
        <button type="button" onClick={onAddLink}>
          {translate('添加网页')}
        </button>
        <button type="button" onClick={onAddText}>
          {translate('添加文字')}
        </button>
      </div>
    </Modal>
  );
}
