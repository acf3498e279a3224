// The text that records a live canvas in the account's outbox: a bare revision (live at
// generation 0), "on:<generation>:<revision>" or "off:<generation>:<revision>". The desktop
// core stores it without reading it; only this side gives it meaning.

import { IS_DESKTOP } from '../frame/bridge/transport';
import { assert_cloud_scope, browser_outbox_store } from '../frame/bridge/workspaceBridge';
import type { Workspace } from '../model/types';
import { check_cloud_id, check_cloud_revision, invoke_cloud_command, type CloudOperationContext } from '../cloud/operation';
import type { CanvasState } from '../cloud/sync/records';

export interface LiveBinding {
  enabled: boolean;
  generation: number;
  revision: string;
}

const BINDING = /^(on|off):(\d+):(.+)$/;

export function encode_live_binding(revision: string, generation: number, enabled: boolean): string {
  if (enabled && generation === 0) return revision;
  return `${enabled ? 'on' : 'off'}:${generation}:${revision}`;
}

export function decode_live_binding(text: string | null | undefined): LiveBinding {
  const match = text ? BINDING.exec(text) : null;
  if (match) return { enabled: match[1] === 'on', generation: Number(match[2]), revision: match[3]! };
  return { enabled: !!text, generation: 0, revision: text ?? '' };
}

// What the browser outbox offers for live canvases.
export interface LiveBindingStore {
  markLive(workspace: Workspace, canvasId: string, binding: string, expectedMutation: string | null, context: CloudOperationContext): Promise<void>;
  liveBindings(): Promise<Record<string, string>>;
}

// Where the bindings live: the core's outbox on the desktop, the browser outbox on the web.
export interface LiveBindingPort {
  desktop: boolean;
  assertWorkspace(context: CloudOperationContext): void;
  invoke(command: string, args: Record<string, unknown>, context: CloudOperationContext): Promise<unknown>;
  store(): LiveBindingStore | null;
}

function is_binding_store(value: unknown): value is LiveBindingStore {
  const record = value as Partial<LiveBindingStore> | null;
  return typeof record?.markLive === 'function' && typeof record.liveBindings === 'function';
}

export const APP_BINDING_PORT: LiveBindingPort = {
  desktop: IS_DESKTOP,
  assertWorkspace: (context) => assert_cloud_scope({ accountId: context.session.accountId, assertCurrent: () => context.assertCurrent() }),
  invoke: (command, args, context) => invoke_cloud_command(command, args, context),
  store: () => {
    const store = browser_outbox_store();
    return is_binding_store(store) ? store : null;
  },
};

function web_store(port: LiveBindingPort): LiveBindingStore {
  const store = port.store();
  if (!store) throw new Error('Select this account workspace first');
  return store;
}

export async function load_live_bindings(context: CloudOperationContext, port: LiveBindingPort = APP_BINDING_PORT): Promise<Map<string, string>> {
  port.assertWorkspace(context);
  const answer = port.desktop ? await port.invoke('cloud_live_bindings', {}, context) : await web_store(port).liveBindings();
  context.assertCurrent();
  if (typeof answer !== 'object' || answer === null || Array.isArray(answer)) throw new Error('Invalid live bindings');
  const bindings = new Map<string, string>();
  for (const [canvasId, binding] of Object.entries(answer as Record<string, unknown>)) {
    bindings.set(check_cloud_id(canvasId, 'canvas'), check_cloud_revision(binding));
  }
  return bindings;
}

export async function request_mark_live(
  workspace: Workspace,
  canvasId: string,
  binding: string,
  canvasState: CanvasState | null | undefined,
  context: CloudOperationContext,
  port: LiveBindingPort = APP_BINDING_PORT,
): Promise<void> {
  port.assertWorkspace(context);
  const expectedMutation = canvasState?.pending?.mutationId ?? null;
  if (port.desktop) {
    await port.invoke('cloud_mark_live', { workspace, canvasId, revision: binding, expectedMutation }, context);
  } else {
    await web_store(port).markLive(workspace, canvasId, binding, expectedMutation, context);
  }
  context.assertCurrent();
}

