// A stand-in for the account controller over the open workspace: every canvas of the
// workspace is a cached cloud row of one signed-in account. The test page and the tests use
// it until the account controller is mounted in its place.

import type { Project, Workspace } from '../../model/types';
import type { WorkspaceUpdate } from '../../storage/workspaceController';
import { workspaceWithout } from './canvasDeletion';
import { createProject } from '../../model/canvasFactory';
import type { CanvasRow, CloudController, CloudState } from './cloudController';

export interface DoubleOptions {
  readonly accountId?: string;
  readonly online?: boolean;
  readonly activity?: string | null;
  readonly liveCanvasLimit?: number | null;
  readonly liveIds?: ReadonlySet<string>;
}

export function workspaceCloudDouble(
  workspace: Workspace | null,
  change: (update: WorkspaceUpdate) => void,
  options: DoubleOptions = {},
): CloudController {
  const accountId = options.accountId ?? 'account_00000000-0000-4000-8000-000000000001';
  const online = options.online ?? true;
  const rows: CanvasRow[] = (workspace?.projects ?? []).map((project) => ({
    id: project.id,
    kind: 'cloud',
    origin: 'account',
    title: project.name,
    itemCount: project.items.length,
    active: project.id === workspace?.activeProjectId,
    cached: true,
    status: 'synced',
    paused: false,
    updatedAt: project.updatedAt,
    live: options.liveIds?.has(project.id) ?? false,
  }));
  const state: CloudState = {
    canvases: rows,
    signedIn: true,
    online,
    available: true,
    reachable: true,
    activity: options.activity ?? null,
    quota: { liveCanvasLimit: options.liveCanvasLimit ?? null, liveCanvasCount: rows.length },
    session: { accountId, expiresAt: Number.MAX_SAFE_INTEGER },
    legacyCanvases: [],
    welcome: 'idle',
  };
  const has = (id: string) => workspace?.projects.some((project) => project.id === id) ?? false;
  return {
    state,
    openCanvas: async (rowId) => {
      if (!has(rowId)) return false;
      change((current) => ({ ...current, activeProjectId: rowId }));
      return true;
    },
    addLocalCanvas: async (producer) => {
      const project: Project = await producer();
      change((current) => ({ ...current, projects: [...current.projects, project], activeProjectId: project.id }));
      return true;
    },
    upload: async () => undefined,
    deleteCloudCanvas: async (id) => {
      if (!has(id)) return false;
      change((current) => workspaceWithout(current, id, () => createProject()));
      return true;
    },
    toggleCanvas: async (id, enabled) => {
      if (enabled) return true;
      if (!has(id)) return false;
      change((current) => workspaceWithout(current, id, () => createProject()));
      return true;
    },
    isLiveCanvas: (id) => options.liveIds?.has(id) ?? false,
    liveEnabled: false,
    retryWelcome: () => undefined,
    createRefusal: () => {
      if (!online) return '当前离线，联网后才能新建或导入画布。';
      if (state.activity !== null) return '另一项云端操作还在进行，请稍候再试。';
      const limit = state.quota?.liveCanvasLimit;
      return limit != null && rows.length >= limit ? '云画布名额已满或暂时无法连接，请刷新后重试。' : null;
    },
  };
}
