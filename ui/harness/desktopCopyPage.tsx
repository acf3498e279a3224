// Copying a local canvas into the signed-in account's cloud workspace in the desktop window,
// through the workspace bridge as the main view's conversion does, beside cloud calls started
// beforehand that the copy's switch must drop, and the bridge's own state.

import { useEffect } from 'react';
import { CloudSessionScope, create_operation_context } from '../src/cloud/operation';
import { host_transport } from '../src/frame/bridge/transport';
import {
  adopted_generation,
  copy_local_canvas_to_cloud,
  guarded_invoke,
  media_folder,
  workspace_mode,
  type WorkspaceMode,
} from '../src/frame/bridge/workspaceBridge';
import type { Project } from '../src/model/types';
import { outcome_of, type Outcome } from './outcome';


declare global {
  var __plumweftDesktopCopy:
    | {
        copy(project: Project, destinationId?: string | null): Promise<Outcome>;
        start(command: string, args?: Record<string, unknown>): number;
        settle(id: number): Promise<Outcome>;
        state(): { mode: WorkspaceMode; generation: number; mediaFolder: string };
      }
    | undefined;
}

// The session the core reports signed in, with an operation context of its own.
async function copy_as_signed_in(project: Project, destinationId?: string | null): Promise<unknown> {
  const status = (await host_transport().invoke('cloud_auth_metadata')) as { accountId: string; expiresAt: number };
  const scope = new CloudSessionScope('production');
  scope.switchAccount(status.accountId);
  const context = create_operation_context({
    scope,
    signedIn: () => ({ accountId: status.accountId, expiresAt: status.expiresAt }),
    viewOpen: () => true,
  });
  const session = { accountId: status.accountId, assertCurrent: () => context.assertCurrent() };
  return copy_local_canvas_to_cloud(project, session, context, destinationId);
}

export function DesktopCopyPage() {
  useEffect(() => {
    const started = new Map<number, Promise<Outcome>>();
    globalThis.__plumweftDesktopCopy = {
      copy: (project, destinationId) => outcome_of(() => copy_as_signed_in(project, destinationId)),
      start(command, args) {
        const id = started.size + 1;
        started.set(id, outcome_of(() => guarded_invoke(command, args)));
        return id;
      },
      settle: async (id) => (await started.get(id)) ?? { ok: false, error: 'no such call' },
      state: () => ({ mode: workspace_mode(), generation: adopted_generation(), mediaFolder: media_folder() }),
    };
    return () => {
      globalThis.__plumweftDesktopCopy = undefined;
    };
  }, []);
  return <p data-testid="desktop-copy-page">desktop copy</p>;
}
