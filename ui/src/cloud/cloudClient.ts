// The web UI's account calls. Every answer of the core is checked here before the main view
// sees it; command failures pass through as the core's raw error texts, which the account
// controller sorts by their machine codes.

import { adopt_native_session } from '../frame/bridge/workspaceBridge';
import { IS_DESKTOP, host_transport } from '../frame/bridge/transport';
import { current_ui_language } from '../frame/i18n/language';
import { open_external_url } from '../frame/openExternal';
import {
  cloud_failure_reason,
  throw_if_aborted,
  CloudSyncError,
  invoke_cloud_command,
  on_session_ended,
  type CloudOperationContext,
} from './operation';
import { check_view_session, type CloudViewSession } from './session';

export type SignedOutReason = 'device_limit' | 'remote';

export interface CloudClientOptions {
  // The https origin of the cloud service; null when this build or run has none.
  origin: string | null;
  // Epoch milliseconds.
  now?: () => number;
  // The web edition: the origin that serves the cloud API, which is the page's own; the
  // client works only while the page is still there.
  webOrigin?: string;
  fetch?: typeof fetch;
}

export interface ApiAnswer {
  status: number;
  body: unknown;
  etag?: string | null;
}

export type ApiMethod = 'GET' | 'POST' | 'DELETE';

// 8 MiB + 4 KiB: the largest answer the web edition reads.
export const WEB_RESPONSE_LIMIT = 8392704;
export const EXPLICIT_RETRY_BUDGET_MS = 12000;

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

export { cancellation_error } from './operation';

function page_origin(): string | null {
  return typeof globalThis.location === 'object' ? globalThis.location.origin : null;
}

// Stops at one byte past the limit, so a huge answer is never held whole.
async function read_limited_text(response: Response): Promise<string> {
  if (response.body === null) throw new Error('Empty response');
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > WEB_RESPONSE_LIMIT) {
      await reader.cancel().catch(() => undefined);
      throw new Error('Response too large');
    }
    chunks.push(value);
  }
  const whole = new Uint8Array(size);
  let at = 0;
  for (const chunk of chunks) {
    whole.set(chunk, at);
    at += chunk.byteLength;
  }
  return new TextDecoder().decode(whole);
}

function web_headers(method: string, hasBody: boolean, revision: string | null | undefined): Record<string, string> {
  const headers: Record<string, string> = { Accept: 'application/json' };
  if (method !== 'GET') headers['X-Plumweft-CSRF'] = '1';
  if (hasBody) headers['Content-Type'] = 'application/json';
  if (revision === null) headers['If-None-Match'] = '*';
  else if (revision !== undefined) headers['If-Match'] = `"${revision}"`;
  return headers;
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
  readonly explicitRetryBudgetMs = EXPLICIT_RETRY_BUDGET_MS;
  private readonly origin: string | null;
  private readonly webOrigin: string | null;
  private readonly fetcher: typeof fetch;
  private readonly now: () => number;
  private reason: SignedOutReason | null = null;
  private unreadable = false;

  constructor(options: CloudClientOptions) {
    this.origin = parse_origin(options.origin);
    this.webOrigin = options.webOrigin ?? page_origin();
    this.fetcher = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
    this.now = options.now ?? Date.now;
  }

  get enabled(): boolean {
    return IS_DESKTOP || (this.webOrigin !== null && this.webOrigin === page_origin());
  }

  onSessionEnded(listener: () => void): () => void {
    return on_session_ended(listener);
  }

  async raw(
    method: ApiMethod,
    path: string,
    body?: unknown,
    context?: CloudOperationContext,
    signal?: AbortSignal,
    revision?: string | null,
  ): Promise<ApiAnswer> {
    if (!this.enabled) throw new Error('Cloud is unavailable on this origin');
    const active = signal ?? context?.signal;
    const check = () => {
      context?.assertCurrent();
      throw_if_aborted(active);
    };
    check();
    let answer: ApiAnswer;
    if (IS_DESKTOP) {
      if (!context) throw new Error('A signed-in account is required.');
      answer = await invoke_cloud_command<ApiAnswer>('cloud_api_request', { method, path, body, revision }, context);
    } else {
      answer = await this.fetch_answer(method, path, body, active, revision, check);
    }
    check();
    return answer;
  }

  async request<T = unknown>(
    method: ApiMethod,
    path: string,
    body?: unknown,
    context?: CloudOperationContext,
    signal?: AbortSignal,
    revision?: string | null,
  ): Promise<T> {
    const answer = await this.raw(method, path, body, context, signal, revision);
    if (answer.status < 200 || answer.status > 299) cloud_failure_reason(answer);
    return answer.body as T;
  }

  private async fetch_answer(
    method: string,
    path: string,
    body: unknown,
    signal: AbortSignal | undefined,
    revision: string | null | undefined,
    check: () => void,
  ): Promise<ApiAnswer> {
    const hasBody = body !== undefined;
    let response: Response;
    try {
      response = await this.fetcher(`${this.webOrigin}/api/cloud/v1${path}`, {
        method,
        headers: web_headers(method, hasBody, revision),
        credentials: 'same-origin',
        cache: 'no-store',
        redirect: 'error',
        signal,
        body: hasBody ? JSON.stringify(body) : undefined,
      });
    } catch {
      check();
      throw new CloudSyncError('retryable', { fault: 'network' });
    }
    const text = await read_limited_text(response);
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      if (!response.ok) cloud_failure_reason({ status: response.status }, 'invalid_response');
      throw new Error('Invalid cloud response');
    }
    const etag = response.headers.get('ETag');
    return etag === null ? { status: response.status, body: parsed } : { status: response.status, body: parsed, etag };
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
