// The bar that stands in for the native frame of the frameless main window.

import { useEffect, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { IS_DESKTOP, IS_DESKTOP_MAC, host_transport } from './bridge/transport';
import { error_text } from './i18n/errors';
import { use_ui_language } from './i18n/language';
import { translate } from './i18n/translate';
import { CloseIcon, MaximizeIcon, MinimizeIcon, RestoreIcon } from './icons';

// Presses on these keep their own meaning and never move the window.
const INTERACTIVE = 'button, input, a, [role="menu"], .dropdown-menu, .alignment-popover';

function report(error: unknown): void {
  console.error('Plumweft window bar:', error);
}

export function on_window_bar_mouse_down(event: ReactMouseEvent | MouseEvent): void {
  if (!IS_DESKTOP || event.button !== 0) return;
  if (event.target instanceof Element && event.target.closest(INTERACTIVE)) return;
  const host = host_transport().window;
  const action = event.detail === 2 ? host.toggle_maximize() : host.start_dragging();
  action.catch(report);
}

export function begin_window_drag(): void {
  if (!IS_DESKTOP) return;
  host_transport().window.start_dragging().catch(report);
}

export interface WindowControlsProps {
  onError?: (message: string) => void;
}

export function WindowControls({ onError }: WindowControlsProps) {
  use_ui_language();
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    if (!IS_DESKTOP) return;
    const host = host_transport();
    let live = true;
    const read = () => {
      host.window.is_maximized().then(
        (value) => live && setMaximized(value),
        (error: unknown) => live && onError?.(error_text(error)),
      );
    };
    read();
    const stop = host.listen('window-resized', read);
    return () => {
      live = false;
      stop();
    };
  }, [onError]);

  if (!IS_DESKTOP) return null;
  const run = (action: () => Promise<void>) => () => {
    action().catch((error: unknown) => onError?.(error_text(error)));
  };
  const host = host_transport().window;
  return (
    <div className="window-controls">
      <button type="button" aria-label={translate('最小化窗口')} title={translate('最小化')} onClick={run(host.minimize)}>
        <MinimizeIcon />
      </button>
      <button
        type="button"
        aria-label={translate(maximized ? '还原窗口' : '最大化窗口')}
        title={translate(maximized ? '还原' : '最大化')}
        onClick={run(host.toggle_maximize)}
      >
        {maximized ? <RestoreIcon /> : <MaximizeIcon />}
      </button>
      <button
        type="button"
        className="window-close"
        aria-label={translate('关闭窗口')}
        title={translate('关闭')}
        onClick={run(host.close)}
      >
        <CloseIcon size={14} />
      </button>
    </div>
  );
}

export function DesktopWindowBar({ onError }: WindowControlsProps) {
  if (!IS_DESKTOP || IS_DESKTOP_MAC) return null;
  return (
    <div className="desktop-window-bar" onMouseDown={on_window_bar_mouse_down}>
      <WindowControls onError={onError} />
    </div>
  );
}
