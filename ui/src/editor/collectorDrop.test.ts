import { beforeEach, describe, expect, it } from 'vitest';
import { set_ui_language } from '../frame/i18n/language.ts';
import { asset, createHarness } from './commandHarness.fixtures.ts';

beforeEach(() => set_ui_language('zh-CN'));

const NOT_READY = '请等待画布准备就绪后再拖入素材。';
const always = (text: string) => () => text;
const never = () => undefined;

describe('collectFromCollector', () => {
  it('places five entries on the drop grid from the insertion point and saves at once', async () => {
    let flushed = 0;
    const imported: string[][] = [];
    const h = createHarness({
      point: { x: 100, y: 200 },
      flush: async () => void (flushed += 1),
      operations: {
        importPaths: async (paths) => {
          imported.push([...paths]);
          return [asset(`p${imported.length}`)];
        },
        importFile: async (file) => asset(`f-${file.name}-${file.type}-${file.size}`),
        importRemoteImage: async (url) => asset(`r${url.length}`),
      },
    });
    await h.commands.collectFromCollector(
      [
        { kind: 'text', text: '一' },
        { kind: 'link', url: 'https://example.com/a', title: 'A page' },
        { kind: 'file', name: 'a.png', path: '/tmp/a.png' },
        { kind: 'file', name: 'b.PNG', dataUrl: 'data:application/octet-stream;base64,YWJj' },
        { kind: 'image', url: 'https://img.example/c.png', sourceUrl: 'https://img.example/page' },
      ],
      () => 'scope',
      never,
    );
    const items = h.items();
    expect(items.map((item) => [item.x - 100, item.y - 200])).toEqual([
      [0, 0],
      [390, 0],
      [780, 0],
      [0, 340],
      [390, 340],
    ]);
    expect(items.map((item) => item.type)).toEqual(['text', 'link', 'image', 'image', 'image']);
    expect(items[1]!.title).toBe('A page');
    expect(imported).toEqual([['/tmp/a.png']]);
    expect(items[3]!.assetId).toBe('f-b.PNG-image/png-3');
    expect(items[4]!.url).toBe('https://img.example/page');
    expect(flushed).toBe(1);
    expect(h.lastMessage()).toEqual({ message: '已加入画布' });
    expect(h.media.pending).toBe(0);
  });

  it('refuses while the view is not ready, shows local canvases, or is busy with media', async () => {
    const h = createHarness();
    const entry = [{ kind: 'text', text: 'x' }];
    await expect(h.commands.collectFromCollector(entry, () => 's', always(NOT_READY))).rejects.toThrow(NOT_READY);
    const end = h.media.begin();
    await expect(h.commands.collectFromCollector(entry, () => 's', never)).rejects.toThrow(NOT_READY);
    end();
    h.state.editsBlocked = true;
    await expect(h.commands.collectFromCollector(entry, () => 's', never)).rejects.toThrow('请先打开一张云画布，再拖入素材。');
    h.state.editsBlocked = false;
    await expect(h.commands.collectFromCollector([], () => 's', never)).rejects.toThrow('支持图片、视频、音频文件，以及网页链接和文字。');
    expect(h.items()).toEqual([]);
  });

  it('fails without adding anything when the workspace changed during the import', async () => {
    let scope = 'one';
    const h = createHarness({
      operations: {
        importPaths: async () => {
          scope = 'two';
          return [asset('p')];
        },
      },
    });
    await expect(
      h.commands.collectFromCollector([{ kind: 'file', name: 'a.png', path: '/a.png' }, { kind: 'text', text: 't' }], () => scope, never),
    ).rejects.toThrow('画布已切换，请重新拖入素材。');
    expect(h.items()).toEqual([]);
  });

  it('refuses a file entry whose data cannot be read', async () => {
    const h = createHarness();
    for (const entry of [
      { kind: 'file', name: 'a.txt', dataUrl: 'data:text/plain;base64,YQ==' },
      { kind: 'file', name: 'a.png', dataUrl: 'data:image/png;base64,' },
      { kind: 'file', name: 'a.png', dataUrl: 'no comma' },
      { kind: 'file', name: 'a.png', dataUrl: 'data:image/png;base64,%%%' },
    ]) {
      await expect(h.commands.collectFromCollector([entry], () => 's', never)).rejects.toThrow(`文件读取失败：${entry.name}`);
    }
  });
});
