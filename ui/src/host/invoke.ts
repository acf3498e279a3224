// The command bridge: a POST to ipc://localhost/<command>. Arguments are a
// JSON object or raw bytes; the answer is a JSON value or bytes; a failure
// rejects with the one error string the core answered.

import { byteBodyBytes, isByteBody, type ByteBody } from './byteBody';

export type InvokeArgs = Record<string, unknown> | ByteBody;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export type Fetcher = (input: string, init: RequestInit) => Promise<Response>;

let fetcher: Fetcher = (input, init) => fetch(input, init);

/** Tests swap the transport. */
export function setFetcher(next: Fetcher): void {
  fetcher = next;
}

export async function invoke<T = unknown>(command: string, args?: InvokeArgs, options: InvokeOptions = {}): Promise<T> {
  const headers: Record<string, string> = { ...options.headers };
  let body: BodyInit;
  if (isByteBody(args)) {
    headers['content-type'] = 'application/octet-stream';
    body = byteBodyBytes(args);
  } else {
    headers['content-type'] = 'application/json';
    body = JSON.stringify(args ?? {});
  }
  let response: Response;
  try {
    response = await fetcher(`ipc://localhost/${encodeURIComponent(command)}`, { method: 'POST', headers, body });
  } catch (error) {
    throw `IPC call ${command} failed: ${String(error)}`;
  }
  const type = response.headers.get('content-type') ?? '';
  if (!type.startsWith('application/json')) {
    const bytes = new Uint8Array(await response.arrayBuffer());
    if (!response.ok) throw `IPC call ${command} failed with status ${response.status}`;
    return bytes as T;
  }
  const text = await response.text();
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw `IPC call ${command} answered with malformed JSON`;
  }
  if (!response.ok) throw typeof value === 'string' ? value : `IPC call ${command} failed with status ${response.status}`;
  return value as T;
}
