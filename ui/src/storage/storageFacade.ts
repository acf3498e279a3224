// Placeholder until the storage facade lands: only the names the workspace controller's hook
// takes as its defaults, each failing plainly. The real module replaces this file whole.

import type { Workspace } from '../model/types';

export interface WorkspaceLoad {
  workspace: Workspace | null;
  assetsDir: string;
  recovered: boolean;
  backupAvailable: boolean;
}

const UNAVAILABLE = 'Storage facade unavailable';

export function loadWorkspaceData(): Promise<WorkspaceLoad> {
  return Promise.reject(new Error(UNAVAILABLE));
}

export function saveWorkspaceData(_document: Workspace): Promise<void> {
  return Promise.reject(new Error(UNAVAILABLE));
}

export function preloadAssetUrls(_document: Workspace): Promise<void> {
  return Promise.resolve();
}
