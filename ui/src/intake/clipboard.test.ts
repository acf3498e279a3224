// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { InvokeArgs } from '../frame/bridge/transport.ts';
import type { CanvasItem } from '../model/types.ts';
import type { ClipboardCopyHost } from './clipboardCopy.ts';
import type { BrowserClipboardItem } from './clipboardRead.ts';
import { bytesOf } from './intakeOperations.ts';

const textOf = async (blob: Blob) => new TextDecoder().decode(await bytesOf(blob));

const PICTURE = '0b5e4f0e-1c1a-4c8e-9a57-2f0e7c3d9a10.jpg';
const ASSET = { id: '1b5e4f0e-1c1a-4c8e-9a57-2f0e7c3d9a10.webp', name: '网页图片.webp', mime: 'image/webp', size: 3 };

function note(id: string, content: string): CanvasItem {
  return { id, type: 'text', content, x: 0, y: 0, width: 100, height: 50 } as CanvasItem;
}
function media(id: string, type: 'image' | 'video', assetId: string): CanvasItem {
  return { id, type, assetId, x: 0, y: 0, width: 100, height: 50 } as CanvasItem;
}

let sent: { command: string; args: InvokeArgs | undefined }[];
let answer: (command: string) => unknown;
let copy: typeof import('./clipboardCopy.ts');
let read: typeof import('./clipboardRead.ts');
let bridge: typeof import('../frame/bridge/workspaceBridge.ts');
let host: ClipboardCopyHost;
let written: Record<string, Blob>[];

beforeEach(async () => {
  vi.resetModules();
  sent = [];
  answer = () => null;
  const transport = (await import('../frame/testing/fakeHost.ts')).fake_host();
  transport.invoke = async (command: string, args?: InvokeArgs) => {
    sent.push({ command, args });
    const value = answer(command);
    if (value instanceof Error) throw value;
    return value;
  };
  (await import('../frame/bridge/transport.ts')).set_host_transport(transport);
  (await import('../frame/i18n/language.ts')).set_ui_language('zh-CN');
  bridge = await import('../frame/bridge/workspaceBridge.ts');
  copy = await import('./clipboardCopy.ts');
  read = await import('./clipboardRead.ts');
  written = [];
  let uuid = 0;
  host = {
    desktop: true,
    readAssetFile: vi.fn(async () => new Blob([new Uint8Array([1, 2, 3])], { type: 'image/avif' })),
    renderSelectionPng: vi.fn(async () => new Blob([new Uint8Array([9, 8, 7])], { type: 'image/png' })),
    waitForAssetDownload: vi.fn(async () => undefined),
    writeClipboard: vi.fn(async (entries) => {
      written.push(entries);
    }),
    randomUUID: () => `token-${++uuid}`,
    toPngBlob: vi.fn(async () => new Blob([new Uint8Array([5, 5])], { type: 'image/png' })),
  };
});

const copyCall = () => sent.find((call) => call.command === 'copy_selection')?.args as Record<string, unknown>;

describe('desktop copy', () => {
  it('sends a single stored picture by its id after its download, without a picture of its own', async () => {
    const items = [media('p', 'image', PICTURE)];
    await copy.createClipboardCopy(host)(items);
    expect(host.waitForAssetDownload).toHaveBeenCalledWith(PICTURE);
    expect(host.readAssetFile).not.toHaveBeenCalled();
    expect(copyCall()).toMatchObject({ kind: 'image', items, png: '', asset: PICTURE, expectedGeneration: 0 });
  });

  it.each([
    ['Media file is missing', '这张图片的原图还没有下载到这台设备，请等同步完成后再试。'],
    ['无法打开：No such file or directory (os error 2)', '这张图片的原图还没有下载到这台设备，请等同步完成后再试。'],
    ['Image too large to copy', '这张图片太大，无法复制到剪贴板。可以右键选择「下载」保存原图。'],
    ['The image dimensions are too large', '这张图片太大，无法复制到剪贴板。可以右键选择「下载」保存原图。'],
    ['The native clipboard is not accessible due to being held by another party.',
      'The native clipboard is not accessible due to being held by another party.'],
  ])('maps the stored picture failure %s', async (failure, shown) => {
    answer = () => new Error(failure);
    await expect(copy.createClipboardCopy(host)([media('p', 'image', PICTURE)])).rejects.toThrow(shown);
  });

  it('sends other selections with their picture, if any, in base64', async () => {
    await copy.createClipboardCopy(host)([note('a', 'one'), note('b', 'two')]);
    expect(copyCall()).toMatchObject({ kind: 'text', png: '' });
    expect(copyCall()).not.toHaveProperty('asset');
    expect(copyCall()['text']).toContain('one');

    sent = [];
    await copy.createClipboardCopy(host)([media('p', 'image', PICTURE), note('n', 'x')]);
    expect(host.renderSelectionPng).toHaveBeenCalled();
    expect(copyCall()).toMatchObject({ kind: 'image', png: 'CQgH' });

    // An AVIF picture is read and turned into PNG here: the core does not decode AVIF.
    sent = [];
    await copy.createClipboardCopy(host)([media('p', 'image', 'c1d2e3f4-1c1a-4c8e-9a57-2f0e7c3d9a10.avif')]);
    expect(host.toPngBlob).toHaveBeenCalled();
    expect(copyCall()).toMatchObject({ kind: 'image', png: 'BQU=' });
  });

  it('reads the clipboard through the core', async () => {
    answer = () => ({ kind: 'items', items: [note('a', 'x')] });
    const result = await read.createClipboardRead({ desktop: true, readBrowserClipboard: async () => [], importFile: vi.fn() })();
    expect(result).toEqual({ kind: 'items', items: [note('a', 'x')] });
    expect(sent[sent.length - 1]).toEqual({ command: 'read_clipboard_selection', args: { expectedGeneration: 0 } });
  });
});

function browserItem(entries: Record<string, Blob | string>): BrowserClipboardItem {
  return {
    types: Object.keys(entries),
    getType: async (type) => {
      const value = entries[type]!;
      return typeof value === 'string' ? new Blob([value], { type }) : value;
    },
  };
}

describe('browser edition', () => {
  beforeEach(() => {
    host = { ...host, desktop: false };
  });

  it('writes the marked HTML and recognises only the last copy, as a deep copy', async () => {
    const first = [note('a', 'first')];
    const second = [note('b', 'second')];
    await copy.createClipboardCopy(host)(first);
    const html1 = await textOf(written[0]!['text/html']!);
    expect(html1).toMatch(/^<div data-plumweft-copy="token-1">.*first.*<\/div>$/s);
    expect(await textOf(written[0]!['text/plain']!)).toContain('first');
    expect(written[0]).not.toHaveProperty('image/png');
    expect(read.itemsFromOwnHtml(html1)).toEqual(first);

    await copy.createClipboardCopy(host)(second);
    const html2 = await textOf(written[1]!['text/html']!);
    expect(read.itemsFromOwnHtml(html1)).toBeUndefined();
    const pasted = read.itemsFromOwnHtml(`<p>before</p>${html2}`);
    expect(pasted).toEqual(second);
    second[0]!.content = 'changed afterwards';
    expect(read.itemsFromOwnHtml(html2)![0]!.content).toBe('second');
    expect(read.itemsFromOwnHtml('<div data-plumweft-copy="another-tab">x</div>')).toBeUndefined();

    bridge.reset_media_caches();
    expect(copy.lastWebCopy()).toBeUndefined();
    expect(read.itemsFromOwnHtml(html2)).toBeUndefined();
  });

  it('puts a picture beside the text and keeps the last copy when a write fails', async () => {
    await copy.createClipboardCopy(host)([media('p', 'image', PICTURE)]);
    expect(await bytesOf(written[0]!['image/png']!)).toEqual(new Uint8Array([5, 5]));
    const before = copy.lastWebCopy();
    host.writeClipboard = vi.fn(async () => {
      throw new Error('Write permission denied.');
    });
    await expect(copy.createClipboardCopy(host)([note('a', 'x')])).rejects.toThrow('Write permission denied.');
    expect(copy.lastWebCopy()).toBe(before);
  });

  it('pastes its own items, else imports the first picture, else nothing', async () => {
    await copy.createClipboardCopy(host)([note('a', 'mine')]);
    const own = await textOf(written[0]!['text/html']!);
    const importFile = vi.fn(async (_file: File) => ASSET);
    let items: BrowserClipboardItem[] = [browserItem({ 'text/plain': 'mine', 'text/html': own })];
    const readClipboard = read.createClipboardRead({ desktop: false, readBrowserClipboard: async () => items, importFile });
    expect(await readClipboard()).toEqual({ kind: 'items', items: [note('a', 'mine')] });

    items = [browserItem({ 'text/html': '<div data-plumweft-copy="other">x</div>', 'image/webp': new Blob([new Uint8Array([1])]) })];
    expect(await readClipboard()).toEqual({ kind: 'files', assets: [ASSET], skipped: 0 });
    const file = importFile.mock.calls[0]![0];
    expect(file.name).toBe('网页图片.webp');
    expect(file.type).toBe('image/webp');

    items = [browserItem({ 'text/plain': 'just text' })];
    expect(await readClipboard()).toBeNull();
  });
});

describe('bytesToBase64', () => {
  it('encodes across its slices', async () => {
    const bytes = new Uint8Array(100_001).map((_, i) => (i * 7) & 0xff);
    expect(copy.bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
    expect(copy.bytesToBase64(new Uint8Array())).toBe('');
  });
});
