// The board toolbar's tools for the current selection: edit, colours, copy, grouping, the
// alignment pop-over, the lock switch, the layer-order menu and delete.

import { useRef, useState, type ReactNode, type RefObject } from 'react';
import { translate } from '../frame/i18n/translate';
import type { AlignMode } from '../model/align';
import type { ReorderMode } from '../model/reorder';
import { formatShortcut } from '../model/shortcuts';
import type { CanvasItem } from '../model/types';
import { REORDER_ENTRIES, canGroup, canUngroup, reorderLabel, selectionFacts } from './itemMenus';
import { useDismiss } from './useDismiss';
import './editorControls.css';
import Pencil from 'lucide-react/icons/pencil';
import Palette from 'lucide-react/icons/palette';
import Copy from 'lucide-react/icons/copy';
import Group from 'lucide-react/icons/group';
import Ungroup from 'lucide-react/icons/ungroup';
import AlignCenterHorizontal from 'lucide-react/icons/align-center-horizontal';
import Lock from 'lucide-react/icons/lock';
import LockOpen from 'lucide-react/icons/lock-open';
import Layers from 'lucide-react/icons/layers';
import Trash2 from 'lucide-react/icons/trash-2';

export interface SelectionToolsProps {
  readonly items: readonly CanvasItem[];
  readonly selectedIds: readonly string[];
  readonly alignmentOpen: boolean;
  readonly onAlignmentOpenChange: (open: boolean) => void;
  readonly onEdit: (item: CanvasItem) => void;
  readonly onEditColors: (item: CanvasItem) => void;
  readonly onCopy: () => void;
  readonly onGroup: () => void;
  readonly onUngroup: () => void;
  readonly onAlign: (mode: AlignMode) => void;
  readonly onSetLocked: (locked: boolean) => void;
  readonly onReorder: (mode: ReorderMode) => void;
  readonly onDelete: () => void;
}

/** The alignment moves and how many selection units each needs. */
export const ALIGN_MODES: readonly { mode: AlignMode; units: number }[] = [
  { mode: 'left', units: 2 },
  { mode: 'center', units: 2 },
  { mode: 'right', units: 2 },
  { mode: 'top', units: 2 },
  { mode: 'middle', units: 2 },
  { mode: 'bottom', units: 2 },
  { mode: 'horizontal', units: 3 },
  { mode: 'vertical', units: 3 },
];

function alignLabel(mode: AlignMode): string {
  switch (mode) {
    case 'left':
      return translate('左对齐');
    case 'center':
      return translate('水平居中');
    case 'right':
      return translate('右对齐');
    case 'top':
      return translate('顶对齐');
    case 'middle':
      return translate('垂直居中');
    case 'bottom':
      return translate('底对齐');
    case 'horizontal':
      return translate('水平等距');
    case 'vertical':
      return translate('垂直等距');
  }
}

function Tool({ label, title, disabled, pressed, onClick, children }: {
  label: string;
  title?: string;
  disabled?: boolean;
  pressed?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button type="button" aria-label={label} title={title ?? label} aria-pressed={pressed} disabled={disabled} onClick={onClick}>
      {children}
    </button>
  );
}

function AlignmentPopover({ units, onAlign, onClose, anchor }: {
  units: number;
  onAlign: (mode: AlignMode) => void;
  onClose: () => void;
  anchor: RefObject<HTMLElement | null>;
}) {
  const box = useRef<HTMLDivElement>(null);
  useDismiss(true, [box, anchor], onClose);
  return (
    <div ref={box} className="editor-popover alignment-popover" role="menu" aria-label={translate('对齐')} data-popup-open="true">
      {ALIGN_MODES.map(({ mode, units: needed }) => (
        <button
          key={mode}
          type="button"
          role="menuitem"
          disabled={units < needed}
          onClick={() => {
            onAlign(mode);
            onClose();
          }}
        >
          {alignLabel(mode)}
        </button>
      ))}
    </div>
  );
}

function LayerMenu({ onReorder, onClose, anchor }: {
  onReorder: (mode: ReorderMode) => void;
  onClose: () => void;
  anchor: RefObject<HTMLElement | null>;
}) {
  const box = useRef<HTMLDivElement>(null);
  useDismiss(true, [box, anchor], onClose);
  return (
    <div ref={box} className="editor-popover layer-menu" role="menu" aria-label={translate('图层顺序')} data-popup-open="true">
      {REORDER_ENTRIES.map(({ mode, shortcut }) => (
        <button
          key={mode}
          type="button"
          role="menuitem"
          onClick={() => {
            onReorder(mode);
            onClose();
          }}
        >
          <span>{reorderLabel(mode)}</span>
          <span className="menu-shortcut">{formatShortcut(shortcut)}</span>
        </button>
      ))}
    </div>
  );
}

export function SelectionTools(props: SelectionToolsProps) {
  const facts = selectionFacts(props.items, props.selectedIds);
  const [layersOpen, setLayersOpen] = useState(false);
  const alignButton = useRef<HTMLButtonElement>(null);
  const layersButton = useRef<HTMLButtonElement>(null);
  if (facts.selected.length === 0) return null;
  const { single, anyLocked, allLocked } = facts;
  const groupable = canGroup(facts);

  return (
    <div className="selection-tools" role="group" aria-label={translate('所选元素操作')}>
      {single !== undefined && (
        <Tool label={translate('编辑素材')} disabled={single.locked === true} onClick={() => props.onEdit(single)}>
          <Pencil size={16} />
        </Tool>
      )}
      {single?.type === 'shape' && (
        <Tool label={translate('颜色与透明度')} disabled={single.locked === true} onClick={() => props.onEditColors(single)}>
          <Palette size={16} />
        </Tool>
      )}
      <Tool label={translate('复制素材')} onClick={props.onCopy}>
        <Copy size={16} />
      </Tool>
      {facts.selected.length > 1 && (
        <>
          <Tool
            label={translate('编组')}
            title={`${translate('编组')} · ${formatShortcut('Mod+G')}`}
            disabled={!groupable}
            onClick={props.onGroup}
          >
            <Group size={16} />
          </Tool>
          {facts.anyGrouped && (
            <Tool label={translate('取消编组')} disabled={!canUngroup(facts)} onClick={props.onUngroup}>
              <Ungroup size={16} />
            </Tool>
          )}
          <span className="popover-anchor">
            <button
              ref={alignButton}
              type="button"
              aria-label={translate('对齐选项')}
              title={translate('对齐')}
              aria-expanded={props.alignmentOpen}
              disabled={!groupable}
              onClick={() => props.onAlignmentOpenChange(!props.alignmentOpen)}
            >
              <AlignCenterHorizontal size={16} />
            </button>
            {props.alignmentOpen && groupable && (
              <AlignmentPopover
                units={facts.units}
                anchor={alignButton}
                onAlign={props.onAlign}
                onClose={() => props.onAlignmentOpenChange(false)}
              />
            )}
          </span>
        </>
      )}
      <Tool
        label={translate(allLocked ? '解锁素材' : '锁定素材')}
        pressed={allLocked}
        onClick={() => props.onSetLocked(!allLocked)}
      >
        {allLocked ? <Lock size={16} /> : <LockOpen size={16} />}
      </Tool>
      <span className="popover-anchor">
        <button
          ref={layersButton}
          type="button"
          aria-label={translate('图层顺序')}
          title={translate('图层顺序')}
          aria-expanded={layersOpen}
          disabled={allLocked}
          onClick={() => setLayersOpen((open) => !open)}
        >
          <Layers size={16} />
        </button>
        {layersOpen && !allLocked && <LayerMenu anchor={layersButton} onReorder={props.onReorder} onClose={() => setLayersOpen(false)} />}
      </span>
      <Tool label={translate('删除所选（可撤销）')} disabled={anyLocked} onClick={props.onDelete}>
        <Trash2 size={16} />
      </Tool>
    </div>
  );
}
