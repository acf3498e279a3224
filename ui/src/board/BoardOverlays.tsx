// The parts of the board around the items: the selection frame with its
// handles, the toolbar, the inline text editor and the image preview.

import { useEffect, useLayoutEffect, useRef, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from 'react';
import { translate } from '../frame/i18n/translate.ts';
import type { Rect, ResizeHandle } from '../model/geometry.ts';
import { clampZoom, ZOOM_RANGE } from '../model/viewport.ts';
import type { CanvasItem } from '../model/types.ts';
import type { PenSettings } from '../model/pen.ts';
import { PenTool } from '../editor/PenTool.tsx';
import { ShapeMenu } from '../editor/ShapeMenu.tsx';
import type { BoardTool } from './drawing.ts';
import MousePointer2 from 'lucide-react/icons/mouse-pointer-2';
import Hand from 'lucide-react/icons/hand';
import Type from 'lucide-react/icons/type';
import MoveUpRight from 'lucide-react/icons/move-up-right';
import Magnet from 'lucide-react/icons/magnet';
import Minus from 'lucide-react/icons/minus';
import Plus from 'lucide-react/icons/plus';
import Scan from 'lucide-react/icons/scan';
import X from 'lucide-react/icons/x';

const CORNERS: readonly { corner: ResizeHandle; name: string }[] = [
  { corner: 'nw', name: '左上' },
  { corner: 'ne', name: '右上' },
  { corner: 'sw', name: '左下' },
  { corner: 'se', name: '右下' },
];

export const HANDLE_MIN = 24;
export const HANDLE_MAX = 1_000_000;

export function SelectionFrame({
  bounds,
  handles,
  moving = false,
  onHandleKey,
}: {
  bounds: Rect;
  handles: boolean;
  /** Shifted with the moved layer of a move. */
  moving?: boolean;
  onHandleKey: (corner: ResizeHandle, event: ReactKeyboardEvent<HTMLDivElement>) => void;
}) {
  return (
    <div className={moving ? 'selection-frame moving' : 'selection-frame'} style={{ left: bounds.x, top: bounds.y, width: bounds.width, height: bounds.height }}>
      {handles &&
        CORNERS.map(({ corner, name }) => (
          <div
            key={corner}
            className={`selection-handle ${corner}`}
            data-handle={corner}
            role="slider"
            tabIndex={0}
            aria-valuemin={HANDLE_MIN}
            aria-valuemax={HANDLE_MAX}
            aria-valuenow={Math.round(bounds.width)}
            aria-label={translate('从{v0}角调整大小', { v0: translate(name) })}
            onKeyDown={(event) => onHandleKey(corner, event)}
          />
        ))}
    </div>
  );
}

export interface ToolbarProps {
  readonly tool: BoardTool;
  readonly readOnly: boolean;
  readonly zoom: number;
  readonly snapping: boolean;
  readonly hasSelection: boolean;
  readonly selectionActions: ReactNode;
  readonly onTool: (tool: BoardTool) => void;
  readonly pen: PenSettings;
  readonly onPenChange: (pen: PenSettings) => void;
  readonly onSnapping: (on: boolean) => void;
  readonly onZoomBy: (factor: number) => void;
  readonly onZoomReset: () => void;
  readonly onFit: () => void;
}

export const ZOOM_STEP = 1.2;

function ToolButton({ active, label, title, onClick, children }: { active: boolean; label: string; title?: string; onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" aria-pressed={active} aria-label={label} title={title ?? label} onClick={onClick}>
      {children}
    </button>
  );
}

export function Toolbar(props: ToolbarProps) {
  const { tool, readOnly, zoom, onTool } = props;
  // Choosing the active drawing tool again puts the select tool back.
  const choose = (next: BoardTool) => onTool(next === tool && next !== 'select' && next !== 'hand' ? 'select' : next);
  return (
    <div className="board-toolbar" role="toolbar" aria-label={translate('画布工具')}>
      <ToolButton active={tool === 'select'} label={translate('选择工具')} title={translate('选择工具 (V)')} onClick={() => choose('select')}>
        <MousePointer2 size={16} />
      </ToolButton>
      <ToolButton active={tool === 'hand'} label={translate('平移工具')} title={translate('平移工具 (H / 空格)')} onClick={() => choose('hand')}>
        <Hand size={16} />
      </ToolButton>
      {!readOnly && (
        <>
          <ToolButton active={tool === 'text'} label={translate('添加文字')} onClick={() => choose('text')}>
            <Type size={16} />
          </ToolButton>
          <ToolButton active={tool === 'arrow'} label={translate('添加箭头')} onClick={() => choose('arrow')}>
            <MoveUpRight size={16} />
          </ToolButton>
          <ShapeMenu tool={tool} onTool={onTool} />
          <PenTool active={tool === 'pen'} pen={props.pen} onToggle={() => choose('pen')} onPenChange={props.onPenChange} />
          <ToolButton active={props.snapping} label={translate('磁吸对齐 · Alt 暂时关闭')} onClick={() => props.onSnapping(!props.snapping)}>
            <Magnet size={16} />
          </ToolButton>
          {props.selectionActions}
        </>
      )}
      <span className="separator" />
      <button type="button" aria-label={translate('缩小')} title={translate('缩小画布')} disabled={zoom <= ZOOM_RANGE.min} onClick={() => props.onZoomBy(1 / ZOOM_STEP)}>
        <Minus size={16} />
      </button>
      <button type="button" className="zoom-label" title={translate('重置为 100%')} aria-label={translate('重置缩放为百分之百')} onClick={props.onZoomReset}>
        {`${Math.round(clampZoom(zoom) * 100)}%`}
      </button>
      <button type="button" aria-label={translate('放大')} title={translate('放大画布')} disabled={zoom >= ZOOM_RANGE.max} onClick={() => props.onZoomBy(ZOOM_STEP)}>
        <Plus size={16} />
      </button>
      <button type="button" aria-label={translate(props.hasSelection ? '适应选中素材' : '适应全部素材')} onClick={props.onFit}>
        <Scan size={16} />
      </button>
    </div>
  );
}

export function InlineTextEditor({
  text,
  fontSize,
  onChange,
  onCommit,
  onCancel,
}: {
  text: string;
  fontSize: number;
  onChange: (text: string) => void;
  onCommit: () => void;
  onCancel: () => void;
}) {
  const field = useRef<HTMLTextAreaElement>(null);
  useLayoutEffect(() => {
    field.current?.focus({ preventScroll: true });
  }, []);
  return (
    <textarea
      ref={field}
      className="board-inline-editor"
      value={text}
      style={{ fontSize, lineHeight: 1.4 }}
      aria-label={translate('文字')}
      onChange={(event) => onChange(event.currentTarget.value)}
      onBlur={onCommit}
      onKeyDown={(event) => {
        if (event.key === 'Escape') {
          event.preventDefault();
          event.stopPropagation();
          onCancel();
        } else if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
          event.preventDefault();
          onCommit();
        }
      }}
    />
  );
}

export function ImagePreview({ item, address, onClose }: { item: CanvasItem; address: string | undefined; onClose: () => void }) {
  const close = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    close.current?.focus({ preventScroll: true });
    return () => before?.focus({ preventScroll: true });
  }, []);
  return (
    <div
      className="board-preview"
      role="dialog"
      aria-modal="true"
      aria-label={translate('图片预览')}
      onPointerDown={(event) => event.stopPropagation()}
      onClick={(event) => {
        if (!(event.target instanceof HTMLImageElement)) onClose();
      }}
      onKeyDown={(event) => {
        if (event.key === 'Escape') {
          event.preventDefault();
          event.stopPropagation();
          onClose();
        } else if (event.key === 'Tab') {
          event.preventDefault();
          close.current?.focus({ preventScroll: true });
        }
      }}
    >
      <header>
        <span className="preview-title">{item.title || item.assetName || ''}</span>
        <button ref={close} type="button" aria-label={translate('关闭图片预览')} onClick={onClose}>
          <X size={16} />
        </button>
      </header>
      {address !== undefined && <img src={address} alt={item.title || item.assetName || ''} draggable={false} />}
    </div>
  );
}
