// The open canvas's title: a button that opens its menu (rename, export, delete).

import { useRef, useState } from 'react';
import { translate } from '../../frame/i18n/translate';
import { ContextMenu } from '../ContextMenu';
import { LIVE_CANVAS_REFUSAL } from './canvasDeletion';

export interface CanvasTitleMenuProps {
  readonly name: string;
  readonly live: boolean;
  readonly open: boolean;
  readonly onOpenChange: (open: boolean) => void;
  readonly onRename: () => void;
  readonly onExport: () => void;
  readonly onDelete: () => void;
}

export function CanvasTitleMenu({ name, live, open, onOpenChange, onRename, onExport, onDelete }: CanvasTitleMenuProps) {
  const button = useRef<HTMLButtonElement>(null);
  const [at, setAt] = useState({ x: 0, y: 0 });
  return (
    <>
      <button
        ref={button}
        type="button"
        className="canvas-title-button"
        aria-haspopup="menu"
        aria-expanded={open}
        title={live ? translate(LIVE_CANVAS_REFUSAL) : undefined}
        onClick={() => {
          const rect = button.current?.getBoundingClientRect();
          setAt({ x: rect?.left ?? 0, y: rect?.bottom ?? 0 });
          onOpenChange(!open);
        }}
      >
        <svg width="16" height="16" viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="2">
          <rect x="3" y="3" width="18" height="18" rx="3" />
        </svg>
        <span className="canvas-title-name">{name}</span>
        <svg width="12" height="12" viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="2">
          <path d="m6 9 6 6 6-6" />
        </svg>
      </button>
      {open && (
        <ContextMenu
          x={at.x}
          y={at.y}
          onClose={() => onOpenChange(false)}
          entries={[
            { label: translate('重命名画布'), run: onRename },
            { label: translate('导出画布包'), run: onExport },
            { label: translate('删除画布'), danger: true, disabled: live, run: onDelete },
          ]}
        />
      )}
    </>
  );
}
