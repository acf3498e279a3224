// The gate's one question at start-up: may the main view open, or must the user sign in
// first? The desktop answers from what the core holds and asks the service only when the
// stored session has run out; the web edition asks the service and opens the account's
// cloud workspace before it lets the main view in.

import type { LocalSession } from '../accountAnswers';
import { credential_error_message } from '../accountMessages';
import type { SignedOutReason } from '../cloudClient';
import type { CloudViewSession } from '../session';

export const GATE_TEXTS = {
  checking: '正在检查登录状态…',
  unreadable: '无法读取这台电脑上保存的登录信息，请重新登录。',
  deviceLimit: '已在其他设备登录，这台已退出，未同步的修改已保留。',
  remote: '这台设备已被你在其他设备上退出登录，未同步的修改已保留。',
  expired: '登录已过期。请重新登录以打开云画布。',
  failed: '暂时无法完成登录，请检查网络后重试。',
} as const;

export interface GateClient {
  localSession(signal?: AbortSignal): Promise<LocalSession>;
  me(signal?: AbortSignal): Promise<CloudViewSession | null>;
  signedOutReason(): SignedOutReason | null;
  signInUnreadable(): boolean;
}

export type GateError =
  | { readonly kind: 'credential'; readonly message: string; readonly detail: string | null }
  | { readonly kind: 'failed' };

export type GateOutcome =
  | { readonly phase: 'ready' }
  // A notice says why no session is there (already in the UI's language source text).
  | { readonly phase: 'prompt'; readonly notice: string | null; readonly error: GateError | null };

export interface GateCheckInputs {
  desktop: boolean;
  client: GateClient;
  // The web edition: makes the account's cloud workspace the open one.
  openCloudWorkspace(session: CloudViewSession): Promise<void>;
  // The desktop's device hint for the credential repair instructions.
  deviceHint(): Promise<unknown>;
}

export function reason_text(reason: SignedOutReason | null): string | null {
  if (reason === 'device_limit') return GATE_TEXTS.deviceLimit;
  if (reason === 'remote') return GATE_TEXTS.remote;
  return null;
}

// After the gate's own status check found no session: why, when the service or core said.
function signed_out_notice(client: GateClient, storedButExpired: boolean): string | null {
  if (client.signInUnreadable()) return GATE_TEXTS.unreadable;
  return reason_text(client.signedOutReason()) ?? (storedButExpired ? GATE_TEXTS.expired : null);
}

async function failure_outcome(error: unknown, inputs: GateCheckInputs): Promise<GateOutcome> {
  return { phase: 'prompt', notice: null, error: await gate_error(error, inputs.deviceHint) };
}

export async function gate_error(error: unknown, deviceHint: () => Promise<unknown>): Promise<GateError> {
  const hint = await deviceHint().catch(() => null);
  const credential = credential_error_message(error, hint);
  return credential === null ? { kind: 'failed' } : { kind: 'credential', ...credential };
}

export async function check_gate(inputs: GateCheckInputs): Promise<GateOutcome> {
  const { client } = inputs;
  try {
    let expired = false;
    if (inputs.desktop) {
      const local = await client.localSession();
      if (local.state === 'stored') return { phase: 'ready' };
      // The core still knows why the service ended the last session, also after a restart.
      if (local.state === 'none') return { phase: 'prompt', notice: signed_out_notice(client, false), error: null };
      expired = true;
    }
    const session = await client.me();
    if (session === null) return { phase: 'prompt', notice: signed_out_notice(client, expired), error: null };
    if (!inputs.desktop) await inputs.openCloudWorkspace(session);
    return { phase: 'ready' };
  } catch (error) {
    return failure_outcome(error, inputs);
  }
}
