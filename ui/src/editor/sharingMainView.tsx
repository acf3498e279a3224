// The main view's sharing: the dialog of one cloud canvas (opened while signed in, online and
// idle, shown only while the account that opened it is still signed in) and the
// collaborations of the sidebar and of the settings' canvas management.

import { useMemo, useRef, useState, type ReactNode } from 'react';
import type { CloudClient } from '../cloud/cloudClient';
import type { AccountController } from '../cloud/controller/accountController';
import type { AccountState } from '../cloud/controller/accountState';
import type { Collaboration } from '../cloud/accountAnswers';
import { CollaborationList } from '../cloud/sharing/CollaborationList';
import { CollaborationGroup } from './canvases/CollaborationGroup';
import { SharingDialog } from '../cloud/sharing/SharingDialog';
import { share_link } from '../cloud/sharing/sharingSettings';
import { IS_DESKTOP } from '../frame/bridge/transport';
import { open_external_url } from '../frame/openExternal';
import { hostInfo } from '../host/runtime';
import { clipboard } from '../host/services';
import type { ShellSharing } from './EditorShell';

export interface SharingInputs {
  client: CloudClient;
  controller: AccountController | null;
  state: AccountState | null;
  notify(message: string, error: boolean): void;
}

interface OpenDialog {
  canvasId: string;
  name: string;
  accountId: string;
}

function service_origin(): string {
  return IS_DESKTOP ? (hostInfo?.cloudOrigin ?? '') : globalThis.location.origin;
}

async function copy_text(text: string): Promise<void> {
  if (IS_DESKTOP) {
    await clipboard.writeText(text);
    return;
  }
  if (!navigator.clipboard) throw new Error('Clipboard unavailable');
  await navigator.clipboard.writeText(text);
}

function open_share(token: string): void {
  const link = share_link(service_origin(), token);
  if (IS_DESKTOP) void open_external_url(link).catch(() => undefined);
  else globalThis.open(link, '_blank', 'noopener,noreferrer');
}

export function use_main_view_sharing(inputs: SharingInputs): { sharing: ShellSharing; dialog: ReactNode } {
  const latest = useRef(inputs);
  latest.current = inputs;
  const [open, setOpen] = useState<OpenDialog | null>(null);
  const state = inputs.state;
  const collaborations = state?.collaborations ?? [];
  const online = state?.online ?? false;

  const busy = (state?.activity ?? null) !== null;
  const leaving = useMemo(
    () => ({
      leave: async (entry: Collaboration) => {
        const controller = latest.current.controller;
        if (!controller) throw new Error('A signed-in account is required.');
        await latest.current.client.leaveCollaboration(entry.token, controller.operationContext());
        const left = controller.state.collaborations.filter((candidate) => candidate.token !== entry.token);
        controller.store.update({ collaborations: left });
      },
      notify: (message: string, error: boolean) => latest.current.notify(message, error),
    }),
    [],
  );
  const group = useMemo(
    () => <CollaborationGroup collaborations={collaborations} desktop={IS_DESKTOP} online={online} openLink={open_share} {...leaving} />,
    [collaborations, online, leaving],
  );
  const managed = useMemo(
    () => <CollaborationList collaborations={collaborations} busy={busy} online={online} openLink={open_share} {...leaving} />,
    [collaborations, busy, online, leaving],
  );

  const sharing = useMemo<ShellSharing>(
    () => ({
      available: () => {
        const now = latest.current.state;
        return now !== null && now.signedIn && now.online && now.activity === null;
      },
      open: (canvasId, name) => {
        const now = latest.current;
        const accountId = now.controller?.session?.accountId;
        if (!accountId || !now.state?.signedIn || !now.state.online || now.state.activity !== null) return;
        setOpen({ canvasId, name, accountId });
      },
      collaborations: group,
      managedCollaborations: managed,
    }),
    [group, managed],
  );

  const signedInAs = inputs.controller?.session?.accountId ?? null;
  const dialog =
    open !== null && open.accountId === signedInAs ? (
      <SharingDialog
        key={`${open.accountId}:${open.canvasId}`}
        canvasName={open.name}
        origin={service_origin()}
        load={() => latest.current.client.sharing(open.canvasId, context_of(latest.current.controller))}
        save={(body) => latest.current.client.sharing(open.canvasId, context_of(latest.current.controller), body)}
        copy={copy_text}
        onClose={() => setOpen(null)}
      />
    ) : null;
  return { sharing, dialog };
}

function context_of(controller: AccountController | null) {
  if (!controller) throw new Error('A signed-in account is required.');
  return controller.operationContext();
}
