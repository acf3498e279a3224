// The web UI's account calls. Every answer of the core is checked here before the main view
// sees it; command failures pass through as the core's raw error texts, which the account
// controller sorts by their machine codes.

import { adopt_native_session } from '../frame/bridge/workspaceBridge';
import { IS_DESKTOP, host_transport } from '../frame/bridge/transport';
import { current_ui_language } from '../frame/i18n/language';
import { open_external_url } from '../frame/openExternal';
import { check_view_session, type CloudViewSession } from './session';

export type SignedOutReason = 'device_limit' | 'remote';

export interface CloudClientOptions {
  // The https origin of the cloud service; null when this build or run has none.
  origin: string | null;
  // Epoch milliseconds.
  now?: () => number;
}

const SIGNED_OUT_REASONS = new Map<unknown, SignedOutReason>([
  ['device_limit', 'device_limit'],
  ['remote', 'remote'],
  ['session_device_limit', 'device_limit'],
  ['session_signed_out_remotely', 'remote'],
]);

const LOGIN_ID = /^[a-f0-9-]{36}$/;

// One browser sign-in per page: the core keeps a single pending sign-in, so a second
// client's start would only discard the first one's listener.
let browserLoginRunning = false;

export function cancellation_error(): DOMException {
  return new DOMException('Cancelled', 'AbortError');
}

function throw_if_aborted(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw cancellation_error();
}

function as_record(value: unknown): Record<string, unknown> {
  return typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : {};
}

function parse_origin(origin: string | null): string | null {
  if (origin === null) return null;
  let url: URL;
  try {
    url = new URL(origin);
  } catch {
    throw new Error('Invalid cloud service origin');
  }
  // Only a bare origin: the login URL check relies on plain prefix comparison.
  if (url.protocol !== 'https:' || url.origin !== origin) throw new Error('Invalid cloud service origin');
  return origin;
}

async function invoke_command(command: string, args?: Record<string, unknown>): Promise<unknown> {
  return host_transport().invoke(command, args);
}

export class CloudClient {
  private readonly origin: string | null;
  private readonly now: () => number;
  private reason: SignedOutReason | null = null;
  private unreadable = false;

  constructor(options: CloudClientOptions) {
    this.origin = parse_origin(options.origin);
    this.now = options.now ?? Date.now;
  }

  // Hands a native AuthStatus to the bridge and keeps what the core said about the last
  // sign-out; a status the bridge refuses changes nothing here.
  track(status: unknown): void {
    const record = as_record(status);
    adopt_native_session(record);
    this.unreadable = record.signInUnreadable === true;
    this.reason = SIGNED_OUT_REASONS.get(record.signedOutReason) ?? null;
  }

  signedOutReason(): SignedOutReason | null {
    return this.reason;
  }

  signInUnreadable(): boolean {
    return this.unreadable;
  }

  async signInBrowser(signal?: AbortSignal): Promise<CloudViewSession> {
    if (!IS_DESKTOP || this.origin === null) throw new Error('Browser login unavailable');
    throw_if_aborted(signal);
    if (browserLoginRunning) throw new Error('Browser login already in progress');
    browserLoginRunning = true;

    let cancelling: Promise<void> | null = null;
    const cancel = () => {
      cancelling ??= invoke_command('cloud_auth_browser_cancel').then(
        () => undefined,
        () => undefined,
      );
    };
    signal?.addEventListener('abort', cancel);
    try {
      const started = as_record(await invoke_command('cloud_auth_browser_start', { language: current_ui_language() }));
      throw_if_aborted(signal);
      const url = this.checked_login_url(started.url);
      await open_external_url(url);
      throw_if_aborted(signal);
      const status = as_record(await invoke_command('cloud_auth_browser_finish'));
      this.track(status);
      throw_if_aborted(signal);
      const session = check_view_session(status, Math.floor(this.now() / 1000));
      return { ...session, nativeGeneration: status.generation as number };
    } catch (error) {
      // Also after a failed start: the core may hold a pending sign-in and its busy flag.
      cancel();
      throw error;
    } finally {
      signal?.removeEventListener('abort', cancel);
      if (cancelling) await cancelling;
      browserLoginRunning = false;
    }
  }

  // The core builds the address from its own origin setting; opening anything else in the
  // user's browser would hand the sign-in to whoever controls that answer.
  private checked_login_url(url: unknown): string {
    const prefix = `${this.origin}/auth?desktop=`;
    if (typeof url !== 'string' || !url.startsWith(prefix) || !LOGIN_ID.test(url.slice(prefix.length))) {
      throw new Error('Invalid login URL');
    }
    return url;
  }
}
