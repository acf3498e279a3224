// A live API on the page's own fetch, for the harness that runs sessions against the real
// service: same origin, the session cookie, the CSRF header on every write. A refusal is
// thrown with the service's status and code, a lost connection as a plain network error,
// which is how the session tells retryable failures from client ones. Media are not carried.

import type { LiveCommitPayload } from '../journal';
import type { LiveAssetBinding } from '../ops';
import type { LiveApi, LiveChange, LiveManifest } from '../session';

function refusal(status: number, code: unknown): Error {
  const text = typeof code === 'string' ? code : undefined;
  return Object.assign(new Error(text ?? `status ${status}`), { status, code: text });
}

async function call<T>(method: 'GET' | 'POST', path: string, body: unknown, signal?: AbortSignal): Promise<T> {
  const headers: Record<string, string> = { Accept: 'application/json' };
  if (method !== 'GET') headers['X-Plumweft-CSRF'] = '1';
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const response = await fetch(`/api/cloud/v1${path}`, {
    method,
    headers,
    credentials: 'same-origin',
    cache: 'no-store',
    redirect: 'error',
    signal,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let parsed: unknown = null;
  try {
    parsed = JSON.parse(text);
  } catch {
    if (response.ok) throw new TypeError('Invalid live answer');
  }
  if (!response.ok) throw refusal(response.status, (parsed as { code?: unknown } | null)?.code);
  return parsed as T;
}

export function fetch_live_api(canvasId: string): LiveApi {
  const base = `/canvases/${encodeURIComponent(canvasId)}/live`;
  return {
    open: (baseRevision, signal) =>
      call<{ seq: number; generation?: number; manifest: LiveManifest }>('POST', `${base}/open`, { baseRevision }, signal),
    changes: (afterSeq, signal) =>
      call<{ seq: number; generation?: number; changes: LiveChange[] }>('GET', `${base}?after=${afterSeq}`, undefined, signal),
    wait: (afterSeq, signal) => call<{ seq: number; generation?: number }>('GET', `${base}/wait?after=${afterSeq}`, undefined, signal),
    commit: (payload: LiveCommitPayload, signal) => call<{ seq: number }>('POST', `${base}/ops`, payload, signal),
    upload: (): Promise<LiveAssetBinding> => Promise.reject(refusal(400, 'invalid_request')),
    hydrate: () => Promise.resolve(),
  };
}
