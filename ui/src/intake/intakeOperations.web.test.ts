// @vitest-environment node
// Node's own Blob survives the store's structured clone; the page's does in a browser.
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { IntakeHost, IntakeOperations } from './intakeOperations.ts';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

let intake: IntakeOperations;
let host: IntakeHost;
let store: typeof import('../storage/browserStore.ts');
let facade: typeof import('../storage/storageFacade.ts');
let fetched: { url: string; init: RequestInit | undefined }[];
let respond: () => Response;

beforeEach(async () => {
  vi.resetModules();
  globalThis.indexedDB = new IDBFactory();
  (await import('../frame/i18n/language.ts')).set_ui_language('zh-CN');
  store = await import('../storage/browserStore.ts');
  facade = await import('../storage/storageFacade.ts');
  const module = await import('./intakeOperations.ts');
  fetched = [];
  respond = () => new Response(PNG, { headers: { 'content-type': 'image/png' } });
  host = {
    ...module.defaultIntakeHost(),
    desktop: false,
    fetch: async (url, init) => {
      fetched.push({ url: String(url), init });
      return respond();
    },
    readClipboardText: async () => 'browser text',
  };
  intake = module.createIntakeOperations(host);
});

function fileOfSize(name: string, size: number): File {
  const file = new File([new Uint8Array([1])], name);
  Object.defineProperty(file, 'size', { value: size });
  return file;
}

async function storedBytes(id: string): Promise<{ type: string; bytes: number[] }> {
  const blob = (await store.readBrowserRecord('assets', id)) as Blob;
  return { type: blob.type, bytes: [...new Uint8Array(await blob.arrayBuffer())] };
}

describe('importFile in the browser store', () => {
  it('writes the file re-typed by its name under a fresh id and gives it a page address', async () => {
    const asset = await intake.importFile(new File([new Uint8Array([7, 8, 9])], 'Holiday.JPEG', { type: 'application/octet-stream' }));
    expect(asset).toEqual({ id: expect.stringMatching(/\.jpeg$/) as string, name: 'Holiday.JPEG', mime: 'image/jpeg', size: 3 });
    expect(asset.id.slice(0, -'.jpeg'.length)).toMatch(UUID);
    expect(await storedBytes(asset.id)).toEqual({ type: 'image/jpeg', bytes: [7, 8, 9] });
    expect(facade.assetUrl(asset.id)).toMatch(/^blob:/);
  });

  it.each<[string, File, string]>([
    ['an empty file', fileOfSize('a.png', 0), '素材不能为空或超过 8 GB。'],
    ['a file over 8 GiB', fileOfSize('a.png', 8_589_934_593), '素材不能为空或超过 8 GB。'],
    ['a type the page knows only by the file type', new File(['x'], 'clip', { type: 'video/mp4' }), '不支持这个文件格式：clip'],
    ['a canvas package', new File(['x'], 'board.pweft'), '不支持这个文件格式：board.pweft'],
  ])('refuses %s and stores nothing', async (_name, file, message) => {
    const put = vi.spyOn(host, 'storeBrowserFile');
    await expect(intake.importFile(file)).rejects.toThrow(message);
    expect(put).not.toHaveBeenCalled();
  });

  it('takes a file of exactly 8 GiB', async () => {
    const put = vi.spyOn(host, 'storeBrowserFile').mockResolvedValue();
    await expect(intake.importFile(fileOfSize('big.mp4', 8_589_934_592))).resolves.toMatchObject({ mime: 'video/mp4', size: 8_589_934_592 });
    expect(put).toHaveBeenCalledOnce();
  });
});

function streamOf(chunks: Uint8Array[], cancelled: { reason?: unknown; done: boolean }): ReadableStream<Uint8Array> {
  let index = 0;
  return new ReadableStream<Uint8Array>({
    pull(controller) {
      if (index < chunks.length) controller.enqueue(chunks[index++]!);
      else controller.close();
    },
    cancel(reason) {
      cancelled.done = true;
      cancelled.reason = reason;
    },
  });
}

describe('importRemoteImage in the browser edition', () => {
  it('fetches without credentials and with a time limit, and stores what a picture server sends', async () => {
    respond = () => new Response(PNG, { headers: { 'content-type': ' Image/PNG ; charset=utf-8' } });
    const asset = await intake.importRemoteImage('https://pics.example/a');
    expect(fetched).toHaveLength(1);
    expect(fetched[0]!.init).toMatchObject({ credentials: 'omit' });
    expect(fetched[0]!.init!.signal).toBeInstanceOf(AbortSignal);
    expect(asset).toMatchObject({ name: '网页图片.png', mime: 'image/png', size: 8 });
    expect((await storedBytes(asset.id)).bytes).toEqual([...PNG]);
  });

  it.each<[string, () => Response, string]>([
    ['a 404', () => new Response('gone', { status: 404, headers: { 'content-type': 'image/png' } }), '图片下载失败（404）。'],
    ['application/octet-stream', () => new Response(PNG, { headers: { 'content-type': 'application/octet-stream' } }), '这个地址没有返回支持的图片。'],
    ['no content type', () => new Response(PNG, { headers: { 'content-type': '' } }), '这个地址没有返回支持的图片。'],
    ['no body', () => new Response(null, { headers: { 'content-type': 'image/png' } }), '这个地址没有返回支持的图片。'],
  ])('refuses %s', async (_name, response, message) => {
    respond = response;
    await expect(intake.importRemoteImage('https://pics.example/a.png')).rejects.toThrow(message);
  });

  it('cancels the body of a Content-Length over 64 MiB before reading it', async () => {
    const cancelled = { done: false };
    let pulled = 0;
    respond = () =>
      new Response(
        new ReadableStream({
          pull: () => {
            pulled += 1;
          },
          cancel: () => {
            cancelled.done = true;
          },
        }),
        { headers: { 'content-type': 'image/png', 'content-length': '67108865' } },
      );
    await expect(intake.importRemoteImage('https://pics.example/a.png')).rejects.toThrow('图片不能超过 64 MB。');
    expect(cancelled.done).toBe(true);
    expect(pulled).toBeLessThanOrEqual(1);
  });

  it('cancels a stream as it passes 64 MiB, and takes one of exactly 64 MiB', async () => {
    const half = new Uint8Array(33_554_432);
    const cancelled = { done: false };
    respond = () => new Response(streamOf([half, half, new Uint8Array(1), half], cancelled), { headers: { 'content-type': 'image/gif' } });
    await expect(intake.importRemoteImage('https://pics.example/a.gif')).rejects.toThrow('图片不能超过 64 MB。');
    expect(cancelled.done).toBe(true);

    const put = vi.spyOn(host, 'storeBrowserFile').mockResolvedValue();
    const whole = { done: false };
    respond = () => new Response(streamOf([half, half], whole), { headers: { 'content-type': 'image/gif' } });
    await expect(intake.importRemoteImage('https://pics.example/a.gif')).resolves.toMatchObject({ name: '网页图片.gif', size: 67_108_864 });
    expect(put).toHaveBeenCalledOnce();
  });

  it('raises the failure of the fetch itself', async () => {
    const failing = { ...host, fetch: async () => Promise.reject(new TypeError('Failed to fetch')) };
    intake = (await import('./intakeOperations.ts')).createIntakeOperations(failing);
    await expect(intake.importRemoteImage('https://pics.example/a.png')).rejects.toThrow('Failed to fetch');
  });

  it('stores a data: picture without fetching', async () => {
    const asset = await intake.importRemoteImage('data:image/webp;base64,UklGRg==');
    expect(fetched).toEqual([]);
    expect(asset).toMatchObject({ name: '网页图片.webp', mime: 'image/webp', size: 4 });
  });
});

describe('readClipboardPaste in the browser edition', () => {
  it("answers the browser's clipboard text", async () => {
    await expect(intake.readClipboardPaste()).resolves.toBe('browser text');
  });
});
