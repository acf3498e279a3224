// The top bar's tools: save state, add media, theme, settings, the window-mode buttons, the
// desktop's collector switch and the browser's hand-over to the desktop app.

import { useEffect, useRef } from 'react';
import type { CanvasStatus } from '../cloud/sync/canvasStatus';
import { SyncStateLabel } from './CanvasSyncNotice';
import { check_cloud_id } from '../cloud/operation';
import { translate, translate_backend_error } from '../frame/i18n/translate';
import { formatShortcut } from '../model/shortcuts';
import type { SaveStatus } from '../storage/workspaceController';
import './editorControls.css';
import Maximize from 'lucide-react/icons/maximize';
import Minimize from 'lucide-react/icons/minimize';
import Pin from 'lucide-react/icons/pin';
import PinOff from 'lucide-react/icons/pin-off';
import Sun from 'lucide-react/icons/sun';
import Moon from 'lucide-react/icons/moon';
import Settings from 'lucide-react/icons/settings';

export const DESKTOP_OPEN_PREFIX = 'plumweft://open?canvas=';
/** How long the page waits for the desktop app to take the deep link before suggesting it be installed. */
export const DESKTOP_OPEN_HINT_MS = 2500;
export const DESKTOP_OPEN_HINT = '没有反应？请安装最新的苇匣桌面版，并用同一账号登录。';

/** The deep link that opens a cloud canvas in the desktop app; an id that is no identifier fails. */
export function desktopOpenUrl(canvasId: string): string {
  return `${DESKTOP_OPEN_PREFIX}${check_cloud_id(canvasId, 'canvas')}`;
}

export interface DesktopHandOver {
  readonly navigate: (url: string) => void;
  readonly showHint: (text: string) => void;
}

/**
 * Hands the canvas to the desktop app through its deep link. A desktop app that took the link
 * comes to the front, so this page loses the focus or is hidden; a page still in front after
 * the wait suggests installing the app. Answers the cancel of that wait.
 */
export function openInDesktopApp(canvasId: string, handOver: DesktopHandOver): () => void {
  handOver.navigate(desktopOpenUrl(canvasId));
  const timer = setTimeout(() => {
    if (document.visibilityState === 'visible' && document.hasFocus()) handOver.showHint(translate(DESKTOP_OPEN_HINT));
  }, DESKTOP_OPEN_HINT_MS);
  return () => clearTimeout(timer);
}

export function SaveStateButton({ status, writing = false, error, onSaveNow }: { status: SaveStatus; writing?: boolean; error?: string; onSaveNow: () => void }) {
  if (status === 'saving') {
    return (
      <button type="button" className={writing ? 'save-state saving writing' : 'save-state saving'} aria-label={translate('正在保存')} title={translate('正在保存')} onClick={onSaveNow}>
        <span className="spinner" aria-hidden="true" />
        {translate('正在保存')}
      </button>
    );
  }
  if (status === 'error') {
    return (
      <button type="button" className="save-state error" aria-label={translate('保存失败，重试')} title={error ?? translate('保存失败，重试')} onClick={onSaveNow}>
        {translate('保存失败 · 重试')}
      </button>
    );
  }
  const title = error ?? `${translate('已自动保存')} · ${formatShortcut('Mod+S')}`;
  return (
    <button type="button" className="save-state saved" aria-label={translate('已自动保存')} title={title} onClick={onSaveNow}>
      {translate('已自动保存')}
    </button>
  );
}

export interface WindowModeButtonsProps {
  readonly immersive: boolean;
  readonly immersiveShortcut: string;
  readonly onToggleImmersive: () => void;
  readonly pinned: boolean;
  readonly onTogglePin: () => void;
  /** In immersive mode the buttons float over the canvas. */
  readonly floating?: boolean;
}

export function WindowModeButtons(props: WindowModeButtonsProps) {
  const immersiveLabel = translate(props.immersive ? '退出沉浸模式' : '沉浸模式');
  const pinLabel = translate(props.pinned ? '取消置顶' : '置顶窗口');
  return (
    <div className={props.floating === true ? 'window-mode-buttons floating' : 'window-mode-buttons'}>
      <button
        type="button"
        className="icon-button"
        aria-label={immersiveLabel}
        aria-pressed={props.immersive}
        title={`${immersiveLabel} · ${formatShortcut(props.immersiveShortcut)}`}
        onClick={props.onToggleImmersive}
      >
        {props.immersive ? <Minimize size={16} /> : <Maximize size={16} />}
      </button>
      <button type="button" className="icon-button" aria-label={pinLabel} aria-pressed={props.pinned} title={pinLabel} onClick={props.onTogglePin}>
        {props.pinned ? <PinOff size={16} /> : <Pin size={16} />}
      </button>
    </div>
  );
}

function OpenInDesktopButton({ canvasId, showMessage, navigate }: {
  canvasId: string;
  showMessage: (text: string) => void;
  navigate: (url: string) => void;
}) {
  const cancelHint = useRef<(() => void) | undefined>(undefined);
  useEffect(() => () => cancelHint.current?.(), []);
  const open = () => {
    cancelHint.current?.();
    cancelHint.current = undefined;
    try {
      cancelHint.current = openInDesktopApp(canvasId, { navigate, showHint: showMessage });
    } catch (error) {
      showMessage(translate_backend_error(error));
    }
  };
  return (
    <button type="button" className="open-in-desktop" title={translate('在苇匣桌面版中打开这张画布')} onClick={open}>
      {translate('在桌面版打开')}
    </button>
  );
}

export interface TopBarToolsProps extends Omit<WindowModeButtonsProps, 'floating'> {
  readonly saveStatus: SaveStatus;
  /** A save's write is under way: the spinner turns. */
  readonly saveWriting?: boolean;
  readonly saveError?: string;
  readonly onSaveNow: () => void;
  /** The open cloud canvas's sync state. */
  readonly syncStatus?: CanvasStatus | null;
  readonly busy: boolean;
  readonly onAddMedia: () => void;
  /** The theme the page shows now (a "system" choice already resolved). */
  readonly shownTheme: 'light' | 'dark';
  readonly onThemeChange: (theme: 'light' | 'dark') => void;
  readonly onSettings: () => void;
  readonly desktop: boolean;
  readonly floatingCollector: boolean;
  readonly onFloatingCollectorChange: (on: boolean) => void;
  /** The open cloud canvas, in the browser edition. */
  readonly cloudCanvasId?: string;
  readonly showMessage: (text: string) => void;
  readonly navigate?: (url: string) => void;
}

function goTo(url: string): void {
  window.location.href = url;
}

export function TopBarTools(props: TopBarToolsProps) {
  const themeLabel = translate(props.shownTheme === 'dark' ? '切换白天模式' : '切换黑暗模式');
  return (
    <div className="top-bar-tools">
      <SaveStateButton status={props.saveStatus} writing={props.saveWriting} error={props.saveError} onSaveNow={props.onSaveNow} />
      <SyncStateLabel status={props.syncStatus} />
      <button type="button" className="primary-button" disabled={props.busy} onClick={props.onAddMedia}>
        {translate('添加素材')}
      </button>
      <button
        type="button"
        className="icon-button"
        aria-label={themeLabel}
        title={themeLabel}
        onClick={() => props.onThemeChange(props.shownTheme === 'dark' ? 'light' : 'dark')}
      >
        {props.shownTheme === 'dark' ? <Sun size={16} /> : <Moon size={16} />}
      </button>
      <button type="button" className="icon-button" aria-label={translate('设置')} title={translate('设置')} onClick={props.onSettings}>
        <Settings size={16} />
      </button>
      <WindowModeButtons
        immersive={props.immersive}
        immersiveShortcut={props.immersiveShortcut}
        onToggleImmersive={props.onToggleImmersive}
        pinned={props.pinned}
        onTogglePin={props.onTogglePin}
      />
      {props.desktop && (
        <button
          type="button"
          role="switch"
          className="collector-switch"
          aria-checked={props.floatingCollector}
          onClick={() => props.onFloatingCollectorChange(!props.floatingCollector)}
        >
          {translate('悬浮窗')}
        </button>
      )}
      {!props.desktop && props.cloudCanvasId !== undefined && (
        <OpenInDesktopButton canvasId={props.cloudCanvasId} showMessage={props.showMessage} navigate={props.navigate ?? goTo} />
      )}
    </div>
  );
}
