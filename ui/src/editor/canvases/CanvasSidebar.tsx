// The canvas sidebar: the brand, "新建画布", the account's canvas rows, and at the bottom
// import, help and whatever account pieces the caller supplies. Narrow browser windows get it
// as an overlay instead of a collapsible column.

import { useEffect, useState, type MouseEvent, type ReactNode } from 'react';
import { on_window_bar_mouse_down } from '../../frame/DesktopWindowBar';
import { translate } from '../../frame/i18n/translate';
import { current_ui_language } from '../../frame/i18n/language';
import { website_address } from '../../frame/i18n/releases';
import PanelLeftClose from 'lucide-react/icons/panel-left-close';
import PanelLeftOpen from 'lucide-react/icons/panel-left-open';
import { CanvasRowList } from './CanvasRowList';
import { sortCanvasRows } from './canvasOrder';
import type { CanvasRow, CloudController } from './cloudController';

export const NARROW_WINDOW_QUERY = '(max-width: 720px)';

export function useNarrowWindow(enabled: boolean): boolean {
  const query = () => enabled && typeof window.matchMedia === 'function' && window.matchMedia(NARROW_WINDOW_QUERY).matches;
  const [narrow, setNarrow] = useState(query);
  useEffect(() => {
    if (!enabled || typeof window.matchMedia !== 'function') return;
    const media = window.matchMedia(NARROW_WINDOW_QUERY);
    const update = () => setNarrow(media.matches);
    update();
    media.addEventListener('change', update);
    return () => media.removeEventListener('change', update);
  }, [enabled]);
  return narrow;
}

export interface CanvasSidebarProps {
  readonly cloud: CloudController;
  readonly desktop: boolean;
  /** The answer of desktop_channel; "test" shows the badge. */
  readonly channel: string | null;
  readonly collapsed: boolean;
  readonly onToggleCollapsed: () => void;
  readonly narrow: boolean;
  readonly overlayOpen: boolean;
  readonly onOverlayChange: (open: boolean) => void;
  readonly openCanvasIds: ReadonlySet<string>;
  readonly onOpenRow: (row: CanvasRow) => void;
  readonly onRenameRow: (row: CanvasRow) => void;
  readonly onDeleteRow: (row: CanvasRow) => void;
  readonly onShareRow?: (row: CanvasRow) => void;
  readonly onSyncAction?: (run: () => Promise<void> | void) => void;
  readonly onNewCanvas: () => void;
  /** Settles once the import (its dialog included) is over, whatever its outcome. */
  readonly onImport: () => Promise<unknown> | void;
  readonly onHelp: () => void;
  /** Saves before the browser leaves for the home page. */
  readonly onBeforeLeave: () => Promise<void>;
  readonly collaborations?: ReactNode;
  /** The sidebar's foot, below help: the account entry and whatever the account pieces add. */
  readonly footer?: ReactNode;
}

function plainClick(event: MouseEvent): boolean {
  return event.button === 0 && !event.ctrlKey && !event.metaKey && !event.shiftKey && !event.altKey;
}

function Brand({ desktop, channel, onBeforeLeave }: Pick<CanvasSidebarProps, 'desktop' | 'channel' | 'onBeforeLeave'>) {
  if (desktop) {
    return (
      <div className="canvas-brand" onMouseDown={on_window_bar_mouse_down}>
        <span className="canvas-brand-name">{translate('苇匣')}</span>
        {channel === 'test' && <span className="canvas-brand-badge">{translate('测试版')}</span>}
      </div>
    );
  }
  const home = website_address(current_ui_language());
  return (
    <a
      className="canvas-brand"
      href={home}
      onClick={(event) => {
        if (!plainClick(event)) return;
        event.preventDefault();
        void onBeforeLeave()
          .catch(() => undefined)
          .then(() => window.location.assign(home));
      }}
    >
      <span className="canvas-brand-name">{translate('苇匣')}</span>
      <span className="canvas-brand-badge">{translate('网页版')}</span>
    </a>
  );
}

export function CanvasSidebar(props: CanvasSidebarProps) {
  const { cloud, narrow, overlayOpen, collapsed } = props;
  const [, setOrderRevision] = useState(0);
  // How many imports have run to their end: an end-to-end test knows from it that a cancelled
  // import has shown all it ever will.
  const [importsSettled, setImportsSettled] = useState(0);
  const startImport = () => {
    void Promise.resolve(props.onImport()).finally(() => setImportsSettled((value) => value + 1));
  };
  const rows = sortCanvasRows(cloud.state.canvases, 'cloud', cloud.state.session?.accountId ?? null);
  const shown = narrow ? overlayOpen : !collapsed;
  const toggle = () => (narrow ? props.onOverlayChange(!overlayOpen) : props.onToggleCollapsed());

  return (
    <>
      <button
        type="button"
        className="icon-button canvas-sidebar-toggle"
        title={translate('画布栏')}
        aria-label={shown ? translate('收起画布栏') : translate('展开画布栏')}
        aria-expanded={shown}
        onClick={toggle}
      >
        {shown ? <PanelLeftClose size={16} /> : <PanelLeftOpen size={16} />}
      </button>
      {narrow && overlayOpen && (
        <button type="button" className="canvas-sidebar-scrim" aria-label={translate('收起画布栏')} onClick={() => props.onOverlayChange(false)} />
      )}
      {shown && (
        <nav className={narrow ? 'canvas-sidebar overlay' : 'canvas-sidebar'} aria-label={translate('画布')}>
          <Brand desktop={props.desktop} channel={props.channel} onBeforeLeave={props.onBeforeLeave} />
          <div className="canvas-sidebar-heading">
            <h2>{translate('画布')}</h2>
            <button type="button" className="canvas-new-button" onClick={props.onNewCanvas}>
              {translate('新建画布')}
            </button>
          </div>
          <CanvasRowList
            rows={rows}
            cloud={cloud}
            openCanvasIds={props.openCanvasIds}
            onOpen={props.onOpenRow}
            onRename={props.onRenameRow}
            onDelete={props.onDeleteRow}
            onShare={props.onShareRow}
            onSyncAction={props.onSyncAction}
            onReordered={() => setOrderRevision((value) => value + 1)}
          />
          {props.collaborations}
          <div className="canvas-sidebar-bottom">
            <button type="button" onClick={startImport} data-imports-settled={importsSettled}>
              {translate('导入画布')}
            </button>
            <button type="button" onClick={props.onHelp}>
              {translate('使用帮助')}
            </button>
            {props.footer}
          </div>
        </nav>
      )}
    </>
  );
}
