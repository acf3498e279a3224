// The account dialog's canvas list as the main view feeds it: the canvas list's rows with what
// the live sessions and the service know of each, and the live flows behind its buttons. The
// rows are read when the dialog renders, so they follow the open workspace.

import type { AccountCanvasesView } from '../cloud/account/AccountCanvasSection';
import { limit_note_shown, type AccountCanvasRow } from '../cloud/account/accountCanvasRules';
import { canvasIdOfRow, type CanvasRow, type CloudController } from '../cloud/cloudControllerTypes';
import type { CloudClient } from '../cloud/cloudClient';
import type { AccountController } from '../cloud/controller/accountController';
import type { ServerCanvasRow } from '../cloud/sync/watch';
import type { Project } from '../model/types';
import type { EditorShellApi } from './EditorShell';
import type { LiveMainView } from './liveMainView';

export interface AccountCanvasViewInputs {
  readonly cloud: CloudController;
  readonly controller: () => AccountController | null;
  readonly client: CloudClient;
  readonly live: () => LiveMainView | null;
  readonly shell: () => EditorShellApi | null;
  readonly serverRows: () => readonly ServerCanvasRow[];
  readonly hasCloudCopy: (project: Project) => boolean;
  readonly desktop: boolean;
  readonly cloudOnly: boolean;
}

function with_history(row: CanvasRow, inputs: AccountCanvasViewInputs): AccountCanvasRow {
  const canvasId = canvasIdOfRow(row);
  const server = inputs.serverRows().find((candidate) => candidate.canvasId === canvasId);
  const bound = inputs.live()?.sessions.isBound(canvasId) ?? false;
  const hasHistory = row.kind === 'cloud' && (bound || server?.live === true || server?.livePaused === true);
  const project = row.kind === 'local' ? inputs.shell()?.workspace()?.projects.find((candidate) => candidate.id === canvasId) : undefined;
  return { ...row, hasHistory, hasCloudCopy: project !== undefined && inputs.hasCloudCopy(project) };
}

// Not the account's own "refreshing", which the view reads as a workspace switch.
export const LIST_REFRESH = 'refreshing_list';

function need_live(inputs: AccountCanvasViewInputs): LiveMainView {
  const live = inputs.live();
  if (live === null) throw new Error('Live canvas unavailable');
  return live;
}

export function account_canvases_view(inputs: AccountCanvasViewInputs): AccountCanvasesView {
  const state = () => inputs.cloud.state;
  const openId = () => inputs.shell()?.workspace()?.activeProjectId ?? null;
  return {
    get rows() {
      return state().canvases.map((row) => with_history(row, inputs));
    },
    desktop: inputs.desktop,
    get historyShown() {
      return inputs.client.enabled;
    },
    get canRemove() {
      return state().available && inputs.client.enabled;
    },
    get limitReached() {
      return limit_note_shown(state().quota, inputs.serverRows());
    },
    get conflict() {
      return state().canvases.some((row) => row.active && row.status === 'conflict');
    },
    get refreshing() {
      const activity = state().activity;
      return activity === LIST_REFRESH || activity === 'refreshing';
    },
    history: (canvasId) => inputs.live()?.flows.historyOf(canvasId) ?? null,
    refresh: () => {
      const controller = inputs.controller();
      void controller?.run_cloud_operation(LIST_REFRESH, (signal) => controller.loadAccountData(signal));
    },
    loadHistory: (canvasId) => need_live(inputs).flows.load_history(canvasId),
    openCheckpoint: (seq, canvasId) => need_live(inputs).flows.open_checkpoint(seq, canvasId, inputs.cloudOnly),
    remove: (canvasId) => need_live(inputs).flows.remove_live_canvas(canvasId),
    resolveConflict: () => {
      const live = need_live(inputs);
      const canvasId = openId();
      if (canvasId === null) return Promise.reject(new Error('No current canvas.'));
      return live.flows.resolve_live_conflict(canvasId, live.sessions.isBound(canvasId));
    },
  };
}
