// Immersive mode and the window pin: what entering or leaving clears, and the two window
// services behind them (dragging the window, keeping it on top).

import { currentWindow } from '../host/window';
import { translate } from '../frame/i18n/translate';

/** The shell's pieces of view state that a toggle of immersive mode resets. */
export interface ImmersiveResets {
  readonly clearSelection: () => void;
  readonly selectTool: () => void;
  readonly closeTitleMenu: () => void;
  readonly closeContextMenu: () => void;
  readonly closeAlignment: () => void;
  readonly clearSearch: () => void;
}

/** Toggles immersive mode: everything that belongs to the chrome is put away; returns the new mode. */
export function toggleImmersive(immersive: boolean, resets: ImmersiveResets, view: Pick<Window, 'getSelection'> = window): boolean {
  resets.clearSelection();
  resets.selectTool();
  resets.closeTitleMenu();
  resets.closeContextMenu();
  resets.closeAlignment();
  resets.clearSearch();
  view.getSelection()?.removeAllRanges();
  return !immersive;
}

export interface WindowServices {
  readonly desktop: boolean;
  readonly startDragging: () => Promise<unknown>;
  readonly setAlwaysOnTop: (value: boolean) => Promise<unknown>;
}

export const hostWindowServices = (desktop: boolean): WindowServices => ({
  desktop,
  startDragging: () => currentWindow.startDragging(),
  setAlwaysOnTop: (value) => currentWindow.setAlwaysOnTop(value),
});

/**
 * The board's window-drag handler in immersive mode: the desktop moves its window; the browser
 * has no window to move, so the board pans there instead.
 */
export function windowDragHandler(services: WindowServices, showError: (error: unknown) => void): (() => void) | undefined {
  if (!services.desktop) return undefined;
  return () => {
    services.startDragging().catch(showError);
  };
}

export interface PinFeedback {
  readonly showMessage: (text: string) => void;
  readonly showError: (error: unknown) => void;
}

/** Flips the remembered always-on-top state; resolves to the state now remembered. */
export async function toggleWindowPin(pinned: boolean, services: WindowServices, feedback: PinFeedback): Promise<boolean> {
  if (!services.desktop) {
    feedback.showMessage(translate('窗口置顶请在桌面版中使用'));
    return pinned;
  }
  try {
    await services.setAlwaysOnTop(!pinned);
    return !pinned;
  } catch (error) {
    feedback.showError(error);
    return pinned;
  }
}
