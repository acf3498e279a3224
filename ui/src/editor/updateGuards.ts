// The two moments the shell must hold back: an update install and closing the
// window. Media operations in flight would be lost by either.

import { translate } from '../frame/i18n/translate.ts';
import type { Workspace } from '../model/types.ts';
import type { ShellMessage } from './commandContext.ts';
import type { MediaActivity } from './mediaActivity.ts';

function mediaBusy(media: MediaActivity, countCanvasOperations: boolean): boolean {
  const busy = media.busy;
  return media.pending > 0 || (busy !== undefined && (countCanvasOperations || !busy.canvasOperation));
}

/** Whether an update install may start now; shows why not otherwise. */
export function mayStartUpdate(media: MediaActivity, showMessage: (message: ShellMessage) => void): boolean {
  if (!mediaBusy(media, true)) return true;
  showMessage({ message: translate('请等待素材操作完成后再更新。'), error: true });
  return false;
}

export interface UpdateSaveDependencies {
  readonly waitForDrops: () => Promise<void>;
  readonly flush: () => Promise<void>;
  readonly workspace: () => Workspace | null;
  readonly checkpoint: (workspace: Workspace) => Promise<void>;
}

/** The save step the update flow runs before it installs. */
export async function saveBeforeUpdate(deps: UpdateSaveDependencies): Promise<void> {
  await deps.waitForDrops();
  await deps.flush();
  const workspace = deps.workspace();
  if (workspace === null) throw new Error('Workspace unavailable');
  await deps.checkpoint(workspace);
}

export type CloseDecision = { readonly allowed: true } | { readonly allowed: false; readonly message?: string };

/** The controller asks before the window closes. */
export function closeDecision(updateLocked: boolean, media: MediaActivity): CloseDecision {
  if (updateLocked) return { allowed: false };
  if (mediaBusy(media, false)) return { allowed: false, message: translate('素材操作尚未完成，请稍后关闭窗口。') };
  return { allowed: true };
}
