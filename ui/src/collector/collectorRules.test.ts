import { beforeEach, describe, expect, it } from 'vitest';
import { set_ui_language } from '../frame/i18n/language';
import {
  COLLAPSE_HOLD_MS,
  COLLECTOR_WINDOW,
  SETTLE_MS,
  collectorButtonWidth,
  collectorOpenWidth,
  parseHostFileDrag,
  readCollectorDrop,
  readHostFileDrop,
} from './collectorRules';

const MiB = 1024 * 1024;

beforeEach(() => set_ui_language('zh-CN'));

function transfer(files: File[], data: Record<string, string> = {}): DataTransfer {
  return {
    files: files as unknown as FileList,
    types: [...(files.length > 0 ? ['Files'] : []), ...Object.keys(data)],
    getData: (type: string) => data[type] ?? '',
  } as unknown as DataTransfer;
}

// A file whose size is told without holding its bytes.
function sized(name: string, size: number, type = ''): File {
  const file = new File(['x'], name, { type });
  Object.defineProperty(file, 'size', { value: size });
  return file;
}

describe('collector sizes', () => {
  it('derives the window and timing constants', () => {
    expect(COLLECTOR_WINDOW).toBe(216);
    expect(COLLAPSE_HOLD_MS).toBe(300);
    expect(SETTLE_MS).toBe(420);
  });

  it.each([
    [30, 89, 105],
    [30.2, 90, 106],
    [0, 59, 75],
    [200, 200, 216],
    [500, 200, 216],
    [null, 200, 216],
    [Number.NaN, 200, 216],
  ])('a label of %s px gives a button of %s and a window of %s', (label, button, window) => {
    expect(collectorButtonWidth(label)).toBe(button);
    expect(collectorOpenWidth(button)).toBe(window);
  });
});

describe('readCollectorDrop', () => {
  it('refuses 51 files before reading any', async () => {
    const files = Array.from({ length: 51 }, (_, i) => sized(`p${i}.png`, 10));
    await expect(readCollectorDrop(transfer(files))).rejects.toThrow('一次最多收集 50 项，剩余内容请分批拖入。');
  });

  it('refuses 50 pictures of 2 MiB as over 64 MB together', async () => {
    const files = Array.from({ length: 50 }, (_, i) => sized(`p${i}.png`, 2 * MiB));
    await expect(readCollectorDrop(transfer(files))).rejects.toThrow('每次拖入的文件合计不能超过 64 MB；较大文件请在主窗口导入。');
  });

  it('refuses a text file and accepts a JPEG named in capitals with its table type', async () => {
    await expect(readCollectorDrop(transfer([sized('notes.txt', 5, 'text/plain')]))).rejects.toThrow(
      '支持图片、视频、音频文件，以及网页链接和文字。',
    );
    const record = await readCollectorDrop(transfer([new File(['abc'], 'PHOTO.JPG')]));
    expect(record.content).toEqual([{ kind: 'file', name: 'PHOTO.JPG', dataUrl: 'data:image/jpeg;base64,YWJj' }]);
  });

  it('reads a page selection of pictures and links as pictures, and nothing readable as the media error', async () => {
    const html = '<a href="https://example.com/a">a</a><img src="https://example.com/one.png" alt="One"><img src="https://example.com/two.jpg">';
    const record = await readCollectorDrop(transfer([], { 'text/html': html }));
    expect(record.content.map((entry) => entry.kind)).toEqual(['image', 'image']);
    await expect(readCollectorDrop(transfer([], { 'text/plain': '   ' }))).rejects.toThrow('支持图片、视频、音频文件，以及网页链接和文字。');
  });
});

describe('files the host took from a drag', () => {
  const file = (name: string, size = 10) => ({ name, size, path: `/tmp/${name}` });

  it('turns them into path entries under the same limits', () => {
    expect(readHostFileDrop([file('a.webm'), file('b.MP3')]).content).toEqual([
      { kind: 'file', name: 'a.webm', path: '/tmp/a.webm' },
      { kind: 'file', name: 'b.MP3', path: '/tmp/b.MP3' },
    ]);
    expect(() => readHostFileDrop(Array.from({ length: 51 }, (_, i) => file(`${i}.png`)))).toThrow('一次最多收集 50 项');
    expect(() => readHostFileDrop([file('a.png'), file('b.txt')])).toThrow('支持图片、视频、音频文件');
    expect(() => readHostFileDrop([file('a.png', 40 * MiB), file('b.png', 25 * MiB)])).toThrow('64 MB');
  });

  it('takes only well-formed events', () => {
    expect(parseHostFileDrag({ phase: 'over', files: [file('a.png')] })).toEqual({ phase: 'over', files: [file('a.png')] });
    expect(parseHostFileDrag({ phase: 'leave', files: [] })).toEqual({ phase: 'leave', files: [] });
    for (const bad of [null, { phase: 'up', files: [] }, { phase: 'drop', files: [{ name: 'a', size: 1, path: 'rel/a' }] }, { phase: 'drop', files: [{ name: 'a', size: -1, path: '/a' }] }]) {
      expect(parseHostFileDrag(bad)).toBeUndefined();
    }
  });
});
