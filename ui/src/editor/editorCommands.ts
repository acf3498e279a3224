// Puts the editor's commands together from what the shell supplies: one
// history, one media counter, one preview scheduler and the commands over
// them, plus the update and close rules bound to the same state.

import { defaultEnv, type ModelEnv } from '../model/modelEnv.ts';
import type { Workspace } from '../model/types.ts';
import { updateCanvas, type CommandContext } from './commandContext.ts';
import { EditorHistory } from './editorHistory.ts';
import { LinkPreviewScheduler } from './linkPreviewScheduler.ts';
import { NO_LIVE_CANVAS, type LiveCanvasSupport } from './liveCanvas.ts';
import { MediaActivity } from './mediaActivity.ts';
import { MediaCommands } from './mediaCommands.ts';
import { editorOperations, type EditorOperations } from './operations.ts';
import { closeDecision, mayStartUpdate, saveBeforeUpdate, type CloseDecision } from './updateGuards.ts';

type Assembled = 'history' | 'previews' | 'media' | 'operations' | 'live' | 'env';

export interface ShellBindings extends Omit<CommandContext, Assembled> {
  /** True while the workspace switches, the desktop shows the local workspace, or an update installs. */
  readonly previewsPaused: () => boolean;
  readonly operations?: EditorOperations;
  readonly live?: LiveCanvasSupport;
  readonly env?: ModelEnv;
}

export interface EditorCommands {
  readonly commands: MediaCommands;
  readonly context: CommandContext;
  readonly history: EditorHistory;
  readonly media: MediaActivity;
  readonly previews: LinkPreviewScheduler;
  /** The update flow asks before it starts; a refusal has been shown. */
  readonly mayStartUpdate: () => boolean;
  /** The update flow's save step. */
  readonly saveBeforeUpdate: (checkpoint: (workspace: Workspace) => Promise<void>) => Promise<void>;
  /** The controller's close question. */
  readonly closeDecision: (updateLocked: boolean) => CloseDecision;
}

export function createEditorCommands(shell: ShellBindings, previewMarks?: Set<string>): EditorCommands {
  const operations = shell.operations ?? editorOperations;
  const history = new EditorHistory();
  const media = new MediaActivity();
  let context: CommandContext;
  const previews = new LinkPreviewScheduler(
    {
      workspace: shell.workspace,
      activeCanvasId: shell.activeCanvasId,
      paused: shell.previewsPaused,
      fetch: (url) => operations.fetchLinkPreview(url),
      write: (projectId, update) => void updateCanvas(context, projectId, update),
    },
    previewMarks,
  );
  context = {
    ...shell,
    history,
    media,
    previews,
    operations,
    live: shell.live ?? NO_LIVE_CANVAS,
    env: shell.env ?? defaultEnv,
  };
  const commands = new MediaCommands(context);
  return {
    commands,
    context,
    history,
    media,
    previews,
    mayStartUpdate: () => mayStartUpdate(media, shell.showMessage),
    saveBeforeUpdate: (checkpoint) =>
      saveBeforeUpdate({ waitForDrops: commands.waitForDrops, flush: shell.flush, workspace: shell.workspace, checkpoint }),
    closeDecision: (updateLocked) => closeDecision(updateLocked, media),
  };
}
