// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { assetIdsOf, createMediaItems, extensionOf, isAssetId, mediaKindOf, MEDIA_TYPES, mimeOf, type ImportedAsset, type PictureRatioLoader } from './mediaItems.ts';
import { isValidItem } from './document.ts';
import { createProject } from './canvasFactory.ts';
import { box, FIXED_NOW, testEnv } from './testing/canvasFixtures.ts';

const asset = (name: string, mime: string, size?: { width: number; height: number }): ImportedAsset => ({
  id: `0b6c1a8e-6a6f-4f4e-9a51-2f1c1f6f0c11.${extensionOf(name) || 'png'}`,
  name,
  mime,
  size: 1234,
  ...size,
});
const neverCalled: PictureRatioLoader = () => Promise.reject(new Error('no picture expected'));

describe('media names', () => {
  it.each([
    ['photo.PNG', '', 'image'],
    ['clip', 'image/heic', 'image'],
    ['song.ogg', 'video/ogg', 'audio'],
    ['voice.OPUS', '', 'audio'],
    ['movie.mov', '', 'video'],
    ['stream', 'video/mp2t', 'video'],
    ['mp3', '', 'audio'],
    ['notes.txt', 'text/plain', undefined],
    ['archive.mp3.zip', '', undefined],
  ] as const)('%s (%s) is %s', (name, mime, kind) => expect(mediaKindOf(name, mime)).toBe(kind));

  it('knows 20 extensions', () => {
    expect(Object.keys(MEDIA_TYPES)).toHaveLength(20);
    expect([mimeOf('a.JPEG'), mimeOf('a.oga'), mimeOf('a.m4v'), mimeOf('a.txt'), mimeOf('png')]).toEqual(['image/jpeg', 'audio/ogg', 'video/mp4', undefined, undefined]);
  });

  it.each([
    ['a.tar.GZ', 'gz'],
    ['a.', ''],
    ['a.b-c', ''],
    ['noext', ''],
  ])('extension of %s is %j', (name, extension) => expect(extensionOf(name)).toBe(extension));

  it.each([
    ['0b6c1a8e-6a6f-4f4e-9a51-2f1c1f6f0c11.png', true],
    ['_x.MP4', true],
    ['a'.repeat(176) + '.png', true],
    ['a'.repeat(177) + '.png', false],
    ['.png', false],
    ['a/b.png', false],
    ['a.txt', false],
    ['a.constructor', false],
    ['a.toString', false],
    ['', false],
  ])('isAssetId(%s) is %s', (text, valid) => expect(isAssetId(text)).toBe(valid));

  it('lists distinct asset ids in item order', () => {
    const project = { ...createProject('x'), items: [box('1', 0, 0, 1, 1, { assetId: 'b.png' }), box('2', 0, 0), box('3', 0, 0, 1, 1, { assetId: 'a.png' }), box('4', 0, 0, 1, 1, { assetId: 'b.png' })] };
    expect(assetIdsOf(project)).toEqual(['b.png', 'a.png']);
  });
});

describe('createMediaItems', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('lays items out three to a row with the sizes of their kind', async () => {
    const assets = [
      asset('wide.png', 'image/png', { width: 1600, height: 800 }),
      asset('tall.jpg', 'image/jpeg', { width: 100, height: 1000 }),
      asset('song.mp3', 'audio/mpeg'),
      asset('clip.final.mp4', 'video/mp4'),
    ];
    const items = await createMediaItems(assets, { x: 10, y: 20 }, neverCalled, testEnv());
    expect(items.map((i) => [i.type, i.x, i.y, i.width, i.height])).toEqual([
      ['image', 10, 20, 360, 180],
      ['image', 400, 20, 70, 700],
      ['audio', 790, 20, 360, 104],
      ['video', 10, 360, 360, 360 / 1.6 + 29],
    ]);
    expect(items[3]).toMatchObject({ id: 'id-4', createdAt: FIXED_NOW, title: 'clip.final', assetId: assets[3]!.id, assetName: 'clip.final.mp4', mime: 'video/mp4' });
    expect(items.every((item) => isValidItem(item))).toBe(true);
  });

  it('refuses the whole call for one file of no known kind, before loading anything', async () => {
    const load = vi.fn<PictureRatioLoader>(() => Promise.resolve(2));
    const call = createMediaItems([asset('a.png', 'image/png'), asset('notes.txt', 'text/plain')], { x: 0, y: 0 }, load, testEnv());
    await expect(call).rejects.toThrow('不支持的文件：notes.txt');
    expect(load).not.toHaveBeenCalled();
  });

  it('asks the loader for a picture whose header gave no usable size', async () => {
    const load = vi.fn<PictureRatioLoader>(() => Promise.resolve(2));
    const assets = [asset('a.png', 'image/png'), asset('zero.png', 'image/png', { width: 0, height: 50 }), asset('flat.png', 'image/png', { width: 50, height: 0 })];
    const items = await createMediaItems(assets, { x: 0, y: 0 }, load, testEnv());
    expect(load.mock.calls.map((call) => call[0])).toEqual(assets.map((a) => a.id));
    expect(items.map((i) => [i.width, i.height])).toEqual([[360, 180], [360, 180], [360, 180]]);
  });

  it.each([
    ['fails', () => Promise.reject(new Error('decode'))],
    ['throws at once', () => { throw new Error('no address'); }],
    ['gives a zero ratio', () => Promise.resolve(0)],
    ['gives no number', () => Promise.resolve(Number.NaN)],
  ])('falls back to 1.5 when the loader %s', async (_name, loader) => {
    const [item] = await createMediaItems([asset('a.png', 'image/png')], { x: 0, y: 0 }, loader as PictureRatioLoader, testEnv());
    expect([item!.width, item!.height]).toEqual([360, 240]);
  });

  it('gives up on a picture after 3 seconds and aborts the load', async () => {
    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    const hanging: PictureRatioLoader = (_id, s) => {
      signal = s;
      return new Promise(() => undefined);
    };
    const call = createMediaItems([asset('a.png', 'image/png')], { x: 0, y: 0 }, hanging, testEnv());
    await vi.advanceTimersByTimeAsync(2999);
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const [item] = await call;
    expect(signal?.aborted).toBe(true);
    expect([item!.width, item!.height]).toEqual([360, 240]);
  });

  it('keeps a tiny ratio on the screen', async () => {
    const [item] = await createMediaItems([asset('strip.png', 'image/png', { width: 1, height: 1000 })], { x: 0, y: 0 }, neverCalled, testEnv());
    expect(item!.width).toBeCloseTo(0.7);
    expect(item!.height).toBeCloseTo(700);
  });
});
