// @vitest-environment node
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

  const shared = new Uint8Array(new SharedArrayBuffer(4));
  shared.set([9, 8, 7, 6]);
  it.each<[string, ArrayBuffer | ArrayBufferView, number[]]>([
    ['an ArrayBuffer', new Uint8Array([1, 2]).buffer, [1, 2]],
    ['a Uint8Array', new Uint8Array([3, 4]), [3, 4]],
    ['a Uint8ClampedArray', new Uint8ClampedArray([5, 255]), [5, 255]],
    ['a DataView over part of a buffer', new DataView(new Uint8Array([0, 1, 2, 3, 4]).buffer, 1, 3), [1, 2, 3]],
    ['a subarray', new Uint8Array([0, 1, 2, 3]).subarray(2), [2, 3]],
    ['an Int16Array', new Int16Array([0x0102]), [0x02, 0x01]],
    ['a view of shared memory', shared.subarray(1, 3), [8, 7]],
  ])('sends %s as raw bytes', async (_name, body, bytes) => {
    const sent: Sent[] = [];
    answer(200, 'application/json', 'null', sent);
    await invoke('import_bytes', body, { headers: { 'x-plumweft-generation': '3' } });
    const init = sent[0]?.init;
    expect(init?.headers).toEqual({ 'x-plumweft-generation': '3', 'content-type': 'application/octet-stream' });
    expect(init?.body).toBeInstanceOf(Uint8Array);
    expect((init?.body as Uint8Array).buffer).toBeInstanceOf(ArrayBuffer);
    expect(Array.from(init?.body as Uint8Array)).toEqual(bytes);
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
