import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeHost } from '../frame/testing/fakeHost';
import type { CanvasItem, ItemType } from '../model/types';

vi.hoisted(() => {
  globalThis.__PLUMWEFT_DESKTOP__ = true;
  (globalThis as Record<string, unknown>).__PLUMWEFT_HOST__ = {
    label: 'main',
    mediaBase: 'http://127.0.0.1:4100',
    events: { listen: () => () => undefined },
  };
});

const dialogs = vi.hoisted(() => ({ open: vi.fn(), save: vi.fn() }));
vi.mock('../host/services', () => ({ dialog: dialogs }));

let host: FakeHost;
let originals: typeof import('./originalsExport');
let language: typeof import('../frame/i18n/language');

beforeEach(async () => {
  vi.resetModules();
  dialogs.open.mockReset();
  dialogs.save.mockReset();
  host = (await import('../frame/testing/fakeHost')).fake_host();
  (await import('../frame/bridge/transport')).set_host_transport(host);
  language = await import('../frame/i18n/language');
  language.set_ui_language('zh-CN');
  originals = await import('./originalsExport');
  sent.clear();
  host.answers.set('cloud_auth_metadata', () => ({ generation: 1, accountId: null }));
});

afterEach(() => {
  vi.restoreAllMocks();
});

function media(fields: Partial<CanvasItem> & { type?: ItemType }): CanvasItem {
  return { id: 'i', type: 'image', title: '', createdAt: '', x: 0, y: 0, width: 1, height: 1, ...fields };
}

// What each scripted command was sent, in order.
const sent = new Map<string, unknown[]>();

function answer(command: string, reply: () => unknown) {
  sent.set(command, []);
  host.answers.set(command, (args) => {
    sent.get(command)!.push(args);
    return reply();
  });
}

function args_of(command: string): unknown[] {
  return sent.get(command) ?? [];
}

describe('export_file_name', () => {
  const long = 'ab'.repeat(70);
  const emoji = '😀';
  it.each<[string, Partial<CanvasItem>, string]>([
    ['the asset name before the title', { assetName: 'Holiday.jpeg', title: 'Title', assetId: 'x.jpg' }, 'Holiday.jpg'],
    ['the title without an asset name', { assetName: '', title: 'Title', assetId: 'x.PNG' }, 'Title.png'],
    ['the nine characters and the controls', { assetName: 'a<b>c:d"e/f\\g|h?i*j\u0001k\u001fl', assetId: 'x.png' }, 'a_b_c_d_e_f_g_h_i_j_k_l.png'],
    ['dots and spaces at both ends', { assetName: ' ..\u3000 note . ', assetId: 'x.png' }, 'note.png'],
    ['only the last short extension', { assetName: 'archive.tar.gz', assetId: 'x.mp4' }, 'archive.tar.mp4'],
    ['an extension of six characters stays', { assetName: 'report.backup', assetId: 'x.mp4' }, 'report.backup.mp4'],
    ['no extension on an id without one', { assetName: 'clip', assetId: 'abcdef' }, 'clip'],
    ['an id whose last part has other characters', { assetName: 'clip', assetId: 'a.b_c' }, 'clip'],
    ['the first 120 units', { assetName: long, assetId: 'x.png' }, `${long.slice(0, 120)}.png`],
    ['no half of a character at the cut', { assetName: `${'a'.repeat(119)}${emoji}`, assetId: 'x.png' }, `${'a'.repeat(119)}.png`],
    ['the extension cut after the cut', { assetName: `${'a'.repeat(115)}.jpeg-more`, assetId: 'x.png' }, `${'a'.repeat(115)}.png`],
  ])('%s', (_what, fields, expected) => {
    expect(originals.export_file_name(media(fields))).toBe(expected);
  });

  it.each<[ItemType, string, string]>([
    ['image', '图片.png', 'Image.png'],
    ['video', '视频.png', 'Video.png'],
    ['audio', '音频.png', 'Audio.png'],
    ['link', 'Plumweft.png', 'Plumweft.png'],
  ])('names an empty %s by its type in the user language', (type, chinese, english) => {
    const item = media({ type, assetName: ' ... ', title: '', assetId: 'x.png' });
    expect(originals.export_file_name(item)).toBe(chinese);
    language.set_ui_language('en');
    expect(originals.export_file_name(item)).toBe(english);
  });
});

describe('exporting originals on the desktop', () => {
  const pictures = [
    media({ id: '1', assetId: 'a.png', assetName: 'a.png' }),
    media({ id: '2', title: 'no asset' }),
    media({ id: '3', type: 'video', assetId: 'b.mp4', assetName: 'b' }),
    media({ id: '4', assetId: 'c.png', assetName: 'c' }),
    media({ id: '5', assetId: 'd.png', assetName: 'd' }),
  ];

  it('sends the entries with their names and counts saved, missing and other failures', async () => {
    dialogs.open.mockResolvedValue('/home/me/out');
    answer('export_originals', () => [
      { name: 'a.png', saved: 'a.png' },
      { name: 'b.mp4', error: 'missing' },
      { name: 'c.png', error: 'no free name' },
      { name: 'd.png', error: 'Permission denied (os error 13)' },
    ]);
    await expect(originals.export_originals_to_folder(pictures)).resolves.toEqual({
      saved: 1,
      missing: ['b.mp4'],
      failed: ['c.png', 'd.png'],
    });
    expect(dialogs.open).toHaveBeenCalledWith({ directory: true, multiple: false });
    expect(args_of('export_originals')).toEqual([
      {
        entries: [
          ['a.png', 'a.png'],
          ['b.mp4', 'b.mp4'],
          ['c.png', 'c.png'],
          ['d.png', 'd.png'],
        ],
        folder: '/home/me/out',
        expectedGeneration: 1,
      },
    ]);
  });

  it('waits for a running download of any of the assets before the copy', async () => {
    const downloads = await import('./assetDownloads');
    let settle!: () => void;
    downloads.registerAssetDownload('c.png', new Promise<void>((resolve) => (settle = resolve)));
    dialogs.open.mockResolvedValue('/out');
    answer('export_originals', () => []);
    const done = originals.export_originals_to_folder(pictures);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(dialogs.open).toHaveBeenCalled();
    expect(args_of('export_originals')).toHaveLength(0);
    settle();
    await expect(done).resolves.toEqual({ saved: 0, missing: [], failed: [] });
    expect(args_of('export_originals')).toHaveLength(1);
  });

  it('asks nothing without an asset, and sends nothing when the folder dialog is cancelled', async () => {
    await expect(originals.export_originals_to_folder([pictures[1]!])).resolves.toEqual({ saved: 0, missing: [], failed: [] });
    expect(dialogs.open).not.toHaveBeenCalled();
    dialogs.open.mockResolvedValue(null);
    await expect(originals.export_originals_to_folder(pictures)).resolves.toBeUndefined();
    expect(args_of('export_originals')).toHaveLength(0);
  });

  it('saves one original through the save dialog with its extension as the filter', async () => {
    dialogs.save.mockResolvedValueOnce('/home/me/Holiday.png').mockResolvedValueOnce(null);
    answer('export_asset', () => null);
    const item = media({ assetId: 'a.png', assetName: 'Holiday.jpeg' });
    await expect(originals.export_one_original(item)).resolves.toBe(true);
    expect(dialogs.save).toHaveBeenCalledWith({ defaultPath: 'Holiday.png', filters: [{ name: 'PNG', extensions: ['png'] }] });
    expect(args_of('export_asset')).toEqual([{ id: 'a.png', path: '/home/me/Holiday.png', expectedGeneration: 1 }]);
    await expect(originals.export_one_original(item)).resolves.toBe(false);
    expect(args_of('export_asset')).toHaveLength(1);
    await expect(originals.export_one_original(media({ title: 'text' }))).resolves.toBe(false);
    expect(dialogs.save).toHaveBeenCalledTimes(2);
  });

  it.each<[ItemType, string, string]>([
    ['image', 'Media file is missing', '这张图片的原图还没有下载到这台设备，请等同步完成后再试。'],
    ['audio', 'No such file or directory (os error 2)', '这个文件还没有下载到这台设备，请等同步完成后再试。'],
    ['video', 'Permission denied (os error 13)', 'Permission denied (os error 13)'],
  ])('turns a failed %s copy "%s" into "%s"', async (type, failure, expected) => {
    dialogs.save.mockResolvedValue('/out/x');
    host.answers.set('export_asset', () => {
      throw new Error(failure);
    });
    await expect(originals.export_one_original(media({ type, assetId: 'x.bin' }))).rejects.toThrow(expected);
  });
});
