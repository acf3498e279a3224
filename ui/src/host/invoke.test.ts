import { afterEach, describe, expect, it } from 'vitest';
import { invoke, setFetcher } from './invoke';

interface Sent {
  url: string;
  init: RequestInit;
}

function answer(status: number, type: string, body: BodyInit | null, sent: Sent[]) {
  setFetcher(async (url, init) => {
    sent.push({ url, init });
    return new Response(body, { status, headers: { 'content-type': type } });
  });
}

afterEach(() => setFetcher((input, init) => fetch(input, init)));

describe('invoke', () => {
  it('posts JSON arguments with the caller headers and returns the JSON answer', async () => {
    const sent: Sent[] = [];
    answer(200, 'application/json', '{"ok":[1,2]}', sent);
    const value = await invoke('save workspace', { a: 1 }, { headers: { 'x-plumweft-generation': '7' } });
    expect(value).toEqual({ ok: [1, 2] });
    expect(sent[0]?.url).toBe('ipc://localhost/save%20workspace');
    expect(sent[0]?.init.method).toBe('POST');
    expect(sent[0]?.init.body).toBe('{"a":1}');
    expect(sent[0]?.init.headers).toEqual({ 'x-plumweft-generation': '7', 'content-type': 'application/json' });
  });

  it('sends raw bytes as they are and returns raw bytes', async () => {
    const sent: Sent[] = [];
    answer(200, 'application/octet-stream', new Uint8Array([0, 255, 7]), sent);
    const value = await invoke<Uint8Array>('import_bytes', new Uint8Array([1, 2, 3]).buffer);
    expect(Array.from(value)).toEqual([0, 255, 7]);
    expect(Array.from(sent[0]?.init.body as Uint8Array)).toEqual([1, 2, 3]);
    expect((sent[0]?.init.headers as Record<string, string>)['content-type']).toBe('application/octet-stream');
  });

  it('sends an empty object when there are no arguments', async () => {
    const sent: Sent[] = [];
    answer(200, 'application/json', 'null', sent);
    expect(await invoke('desktop_show')).toBeNull();
    expect(sent[0]?.init.body).toBe('{}');
  });

  it.each([
    ['the error string', 400, 'application/json', '"Command x not found"', 'Command x not found'],
    ['a refusal without a string', 403, 'application/json', '{"a":1}', 'IPC call cmd failed with status 403'],
    ['a non-JSON failure', 500, 'text/plain', 'boom', 'IPC call cmd failed with status 500'],
    ['malformed JSON', 200, 'application/json', '{', 'IPC call cmd answered with malformed JSON'],
  ])('rejects with %s', async (_name, status, type, body, expected) => {
    answer(status, type, body, []);
    await expect(invoke('cmd')).rejects.toBe(expected);
  });

  it('rejects when the transport fails', async () => {
    setFetcher(async () => {
      throw new TypeError('Load failed');
    });
    await expect(invoke('cmd')).rejects.toBe('IPC call cmd failed: TypeError: Load failed');
  });
});
