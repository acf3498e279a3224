// The list of canvas rows in the sidebar: open on click, rename on double-click, a context
// menu, and reordering by Alt + arrows or by dragging.

import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { translate } from '../../frame/i18n/translate';
import { ContextMenu, type ContextMenuEntry } from '../ContextMenu';
import { buttons_of, notice_status } from '../CanvasSyncNotice';
import { moveCanvasRow, stepCanvasRow, type Placement } from './canvasOrder';
import { canvasIdOfRow, type CanvasRow, type CloudController } from './cloudController';
import { DRAG_START_PX, dropTarget, edgeScroll, type RowBox } from './rowReorder';

export interface CanvasRowListProps {
  readonly rows: readonly CanvasRow[];
  readonly cloud: CloudController;
  /** Canvases in the open workspace: those may be renamed from the menu. */
  readonly openCanvasIds: ReadonlySet<string>;
  readonly onOpen: (row: CanvasRow) => void;
  readonly onRename: (row: CanvasRow) => void;
  readonly onDelete: (row: CanvasRow) => void;
  readonly onShare?: (row: CanvasRow) => void;
  /** Runs a way out of a row's sync block (the board notice's), reporting a failure. */
  readonly onSyncAction?: (run: () => Promise<void> | void) => void;
  /** Called after a stored move so the owner sorts again. */
  readonly onReordered: () => void;
}

interface Drag {
  readonly rowId: string;
  readonly pointerId: number;
  readonly startX: number;
  readonly startY: number;
  started: boolean;
  targetId: string | null;
  placement: Placement;
  blocked: boolean;
}

export function rowDisabled(row: CanvasRow, state: CloudController['state']): boolean {
  return (state.activity !== null && !row.active) || (!row.cached && !state.online);
}

function CloudSymbol({ local }: { local: boolean }) {
  return (
    <svg className="canvas-row-symbol" width="16" height="16" viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="2">
      {local ? <rect x="3" y="4" width="18" height="12" rx="2" /> : <path d="M7 18h10a4 4 0 0 0 .5-7.97A6 6 0 0 0 6 11a3.5 3.5 0 0 0 1 7z" />}
    </svg>
  );
}

export function CanvasRowList({ rows, cloud, openCanvasIds, onOpen, onRename, onDelete, onShare, onSyncAction, onReordered }: CanvasRowListProps) {
  const list = useRef<HTMLDivElement>(null);
  const drag = useRef<Drag | null>(null);
  const swallowClick = useRef(false);
  const [dragView, setDragView] = useState<Pick<Drag, 'rowId' | 'targetId' | 'placement' | 'blocked'> | null>(null);
  const [menu, setMenu] = useState<{ row: CanvasRow; x: number; y: number } | null>(null);
  const { state } = cloud;
  const account = state.session?.accountId ?? null;
  const busy = state.activity !== null;

  const abandon = () => {
    drag.current = null;
    setDragView(null);
  };

  const dragging = dragView !== null;
  useEffect(() => {
    if (!dragging) return;
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      abandon();
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('blur', abandon);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('blur', abandon);
    };
  }, [dragging]);

  const boxes = (): RowBox[] =>
    [...(list.current?.querySelectorAll<HTMLElement>('[data-row-id]') ?? [])].map((element) => {
      const rect = element.getBoundingClientRect();
      const row = rows.find((candidate) => candidate.id === element.dataset.rowId);
      return { id: element.dataset.rowId ?? '', kind: row?.kind ?? 'cloud', top: rect.top, bottom: rect.bottom };
    });

  const onPointerDown = (event: PointerEvent<HTMLButtonElement>, row: CanvasRow) => {
    if (event.button !== 0) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    drag.current = { rowId: row.id, pointerId: event.pointerId, startX: event.clientX, startY: event.clientY, started: false, targetId: null, placement: 'after', blocked: false };
  };

  const onPointerMove = (event: PointerEvent<HTMLButtonElement>, row: CanvasRow) => {
    const current = drag.current;
    const element = list.current;
    if (!current || current.pointerId !== event.pointerId || !element) return;
    if (!current.started) {
      if (Math.hypot(event.clientX - current.startX, event.clientY - current.startY) < DRAG_START_PX) return;
      current.started = true;
    }
    const rect = element.getBoundingClientRect();
    element.scrollTop += edgeScroll(event.clientY, rect);
    const target = dropTarget(event.clientX, event.clientY, boxes(), rect, row.id, row.kind);
    Object.assign(current, target);
    setDragView({ rowId: current.rowId, ...target });
  };

  const onPointerUp = (event: PointerEvent<HTMLButtonElement>) => {
    const current = drag.current;
    if (!current || current.pointerId !== event.pointerId) return;
    drag.current = null;
    setDragView(null);
    if (!current.started) return;
    swallowClick.current = true;
    if (current.targetId !== null && moveCanvasRow(rows, current.rowId, current.targetId, account, current.placement)) onReordered();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>, row: CanvasRow) => {
    if (event.key === 'Escape' && drag.current) {
      event.preventDefault();
      abandon();
      return;
    }
    if (!event.altKey || (event.key !== 'ArrowUp' && event.key !== 'ArrowDown')) return;
    event.preventDefault();
    if (stepCanvasRow(rows, row.id, event.key === 'ArrowUp' ? -1 : 1, account)) {
      onReordered();
      requestAnimationFrame(() => list.current?.querySelector<HTMLElement>(`[data-row-id="${CSS.escape(row.id)}"]`)?.focus());
    }
  };

  const menuEntries = (row: CanvasRow): ContextMenuEntry[] => {
    const entries: ContextMenuEntry[] = [];
    if (row.kind === 'local' || openCanvasIds.has(canvasIdOfRow(row))) entries.push({ label: translate('重命名画布'), run: () => onRename(row) });
    if (onShare && row.kind === 'cloud' && state.signedIn)
      entries.push({ label: translate('分享画布'), disabled: busy || !state.online, run: () => onShare(row) });
    const blocked = notice_status(row.status);
    // Only for canvases this device holds: the ways out work on its own version.
    if (onSyncAction && cloud.syncActions && blocked !== null && openCanvasIds.has(canvasIdOfRow(row))) {
      for (const button of buttons_of(blocked, row.id, cloud.syncActions)) {
        entries.push({ label: translate(button.label), danger: button.danger, disabled: busy || !state.online, run: () => onSyncAction(button.run) });
      }
    }
    entries.push({ label: translate('删除画布'), danger: true, disabled: busy || (row.kind === 'cloud' && !state.online), run: () => onDelete(row) });
    return entries;
  };

  return (
    <div ref={list} className="canvas-row-list" role="list" aria-label={translate('画布列表')}>
      {rows.map((row) => {
        const classes = ['canvas-row'];
        if (row.active) classes.push('active');
        if (dragView?.rowId === row.id) classes.push(dragView.blocked ? 'reorder-blocked' : 'reordering');
        if (dragView?.targetId === row.id) classes.push(dragView.placement === 'before' ? 'drop-before' : 'drop-after');
        return (
          <div role="listitem" key={row.id}>
            <button
              type="button"
              className={classes.join(' ')}
              data-row-id={row.id}
              aria-current={row.active ? 'page' : undefined}
              disabled={rowDisabled(row, state)}
              onClick={() => {
                if (swallowClick.current) {
                  swallowClick.current = false;
                  return;
                }
                onOpen(row);
              }}
              onDoubleClick={() => onRename(row)}
              onContextMenu={(event) => {
                event.preventDefault();
                setMenu({ row, x: event.clientX, y: event.clientY });
              }}
              onKeyDown={(event) => onKeyDown(event, row)}
              onPointerDown={(event) => onPointerDown(event, row)}
              onPointerMove={(event) => onPointerMove(event, row)}
              onPointerUp={onPointerUp}
              onPointerCancel={abandon}
              onLostPointerCapture={(event) => {
                if (drag.current?.pointerId === event.pointerId) abandon();
              }}
              onBlur={() => {
                if (drag.current?.started) abandon();
              }}
            >
              <CloudSymbol local={row.kind === 'local'} />
              <span className="canvas-row-title">{row.title}</span>
              <span className="canvas-row-count">{row.itemCount === 0 ? '' : row.itemCount}</span>
            </button>
          </div>
        );
      })}
      {menu && <ContextMenu x={menu.x} y={menu.y} entries={menuEntries(menu.row)} onClose={() => setMenu(null)} />}
    </div>
  );
}
