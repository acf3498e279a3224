// The workspace bridge on a page of its own: the tests switch the native workspace with
// select_workspace, run storage commands as the storage facade does (inside the transition
// lock, stamped with the adopted generation) and start cloud calls that may outlive a switch.

import { useEffect } from 'react';
import { host_transport } from '../src/frame/bridge/transport';
import {
  adopted_generation,
  guarded_invoke,
  invoke_with_generation,
  media_folder,
  run_guarded,
  select_workspace,
  workspace_mode,
  type BridgeSession,
  type WorkspaceMode,
} from '../src/frame/bridge/workspaceBridge';
import { outcome_of, type Outcome } from './outcome';


declare global {
  var __plumweftWorkspace:
    | {
        select(mode: WorkspaceMode): Promise<Outcome>;
        storage(command: string, args?: Record<string, unknown>): Promise<Outcome>;
        start(command: string, args?: Record<string, unknown>): number;
        settle(id: number): Promise<Outcome>;
        state(): { mode: WorkspaceMode; generation: number; mediaFolder: string };
      }
    | undefined;
}

// The session the core reports signed in, as the cloud client's session would stand for it.
export async function signed_in_session(): Promise<BridgeSession | null> {
  const status = (await host_transport().invoke('cloud_auth_metadata')) as { accountId: string | null };
  if (!status.accountId) return null;
  const accountId = status.accountId;
  return { accountId, assertCurrent: () => undefined };
}

export function WorkspacePage() {
  useEffect(() => {
    const started = new Map<number, Promise<Outcome>>();
    globalThis.__plumweftWorkspace = {
      select: async (mode) => outcome_of(async () => select_workspace(await signed_in_session(), mode)),
      storage: (command, args) => outcome_of(() => run_guarded(() => invoke_with_generation(command, args))),
      start(command, args) {
        const id = started.size + 1;
        started.set(id, outcome_of(() => guarded_invoke(command, args)));
        return id;
      },
      settle: async (id) => (await started.get(id)) ?? { ok: false, error: 'no such call' },
      state: () => ({ mode: workspace_mode(), generation: adopted_generation(), mediaFolder: media_folder() }),
    };
    return () => {
      globalThis.__plumweftWorkspace = undefined;
    };
  }, []);
  return <p data-testid="workspace-page">workspace</p>;
}
