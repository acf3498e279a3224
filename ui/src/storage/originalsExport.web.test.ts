import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CanvasItem } from '../model/types';

const facade = vi.hoisted(() => ({ readAssetFile: vi.fn() }));
vi.mock('./storageFacade', () => ({
  readAssetFile: facade.readAssetFile,
  isMissingFileError: () => false,
  MEDIA_NOT_DOWNLOADED: '这张图片的原图还没有下载到这台设备，请等同步完成后再试。',
}));

let originals: typeof import('./originalsExport');
const clicked: string[] = [];
const revoked: string[] = [];

beforeEach(async () => {
  vi.resetModules();
  vi.useFakeTimers();
  clicked.length = 0;
  revoked.length = 0;
  facade.readAssetFile.mockReset();
  let next = 0;
  URL.createObjectURL = vi.fn(() => `blob:${++next}`);
  URL.revokeObjectURL = vi.fn((address: string) => void revoked.push(address));
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    clicked.push(`${this.download} ${this.getAttribute('href')}`);
  });
  originals = await import('./originalsExport');
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function media(id: string, assetId?: string, type: CanvasItem['type'] = 'image'): CanvasItem {
  return { id, type, title: id, createdAt: '', x: 0, y: 0, width: 1, height: 1, ...(assetId ? { assetId } : {}) };
}

describe('exporting originals in the browser', () => {
  it('downloads item by item 400 ms apart, counts what could not be read as missing, and releases each address after a minute', async () => {
    facade.readAssetFile.mockImplementation(async (assetId: string) => {
      if (assetId === 'gone.png') throw new Error('这张图片的原图还没有下载到这台设备，请等同步完成后再试。');
      return new Blob([assetId]);
    });
    const done = originals.export_originals_to_folder([media('one', 'a.png'), media('text'), media('two', 'gone.png'), media('three', 'c.mp3', 'audio')]);

    await vi.advanceTimersByTimeAsync(0);
    expect(clicked).toEqual(['one.png blob:1']);
    await vi.advanceTimersByTimeAsync(399);
    expect(facade.readAssetFile).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(facade.readAssetFile).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(400);
    await expect(done).resolves.toEqual({ saved: 2, missing: ['two.png'], failed: [] });
    expect(clicked).toEqual(['one.png blob:1', 'three.mp3 blob:2']);

    expect(revoked).toEqual([]);
    await vi.advanceTimersByTimeAsync(60_000 - 800);
    expect(revoked).toEqual(['blob:1']);
    await vi.advanceTimersByTimeAsync(800);
    expect(revoked).toEqual(['blob:1', 'blob:2']);
  });

  it('downloads one original, or fails with the not-downloaded text of its type', async () => {
    facade.readAssetFile.mockResolvedValueOnce(new Blob(['x'])).mockRejectedValue(new Error('QuotaExceededError'));
    await expect(originals.export_one_original(media('Photo', 'a.PNG'))).resolves.toBe(true);
    expect(clicked).toEqual(['Photo.png blob:1']);
    await expect(originals.export_one_original(media('Song', 'b.mp3', 'audio'))).rejects.toThrow('这个文件还没有下载到这台设备，请等同步完成后再试。');
    await expect(originals.export_one_original(media('Pic', 'c.png'))).rejects.toThrow('这张图片的原图还没有下载到这台设备，请等同步完成后再试。');
  });
});
