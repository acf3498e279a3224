import { beforeEach, describe, expect, it, vi } from 'vitest';
import { set_ui_language } from '../frame/i18n/language.ts';
import type { ImportedAsset } from '../model/mediaItems.ts';
import { asset, createHarness, item, project } from './commandHarness.fixtures.ts';

beforeEach(() => set_ui_language('zh-CN'));

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

describe('collecting dropped content', () => {
  it('takes 50 of 60 links, three to a row at 390 by 340, and says so', async () => {
    const h = createHarness();
    const links = Array.from({ length: 60 }, (_, i) => ({ kind: 'link', url: `https://site${i}.example/` }));
    await h.commands.collectDropped(links, { x: 1000, y: 2000 });
    const items = h.items();
    expect(items).toHaveLength(50);
    expect(items.every((candidate) => candidate.type === 'link')).toBe(true);
    expect(items.slice(0, 4).map(({ x, y }) => [x, y])).toEqual([
      [1000, 2000],
      [1390, 2000],
      [1780, 2000],
      [1000, 2340],
    ]);
    expect(items[49]).toMatchObject({ x: 1390, y: 2000 + 16 * 340, url: 'https://site49.example/' });
    expect(h.lastMessage()).toEqual({ message: '一次最多收集 50 项，剩余内容请分批拖入。', error: true });
    // One drop is one step.
    h.commands.stepHistory(false);
    expect(h.items()).toEqual([]);
  });

  it('collects one drop after another, each to the canvas open when it was dropped', async () => {
    const first = deferred<ImportedAsset>();
    const importRemoteImage = vi.fn().mockReturnValueOnce(first.promise);
    const h = createHarness({ operations: { importRemoteImage } });
    const one = h.commands.collectDropped([{ kind: 'image', url: 'https://img.example/a.png' }], { x: 0, y: 0 });
    h.open('b');
    const two = h.commands.collectDropped([{ kind: 'text', text: 'second' }], { x: 0, y: 0 });
    await Promise.resolve();
    expect(h.items('b')).toEqual([]);
    expect(h.media.busy?.text).toBe('正在收集素材…');

    first.resolve(asset('pic'));
    await Promise.all([one, two]);
    expect(h.items('a').map((candidate) => candidate.type)).toEqual(['image']);
    expect(h.items('b').map((candidate) => candidate.content)).toEqual(['second']);
    expect(h.media.pending).toBe(0);
    expect(h.media.busy).toBeUndefined();
  });

  it('gives a dropped title trimmed and cut to 200 units without splitting a character', async () => {
    const h = createHarness();
    const long = `  ${'a'.repeat(199)}😀tail  `;
    await h.commands.collectDropped([{ kind: 'link', url: 'https://x.example/', title: long }, { kind: 'link', url: 'https://y.example/', title: '   ' }], { x: 0, y: 0 });
    expect(h.items().map((candidate) => candidate.title)).toEqual(['a'.repeat(199), 'y.example']);
  });

  it.each([
    {
      name: 'a stored picture keeps the page it came from',
      entry: { kind: 'image', url: 'https://img.example/p.png', sourceUrl: 'https://page.example/', title: ' Cat ' },
      result: asset('p'),
      expected: { type: 'image', title: 'Cat', url: 'https://page.example/', assetId: 'p' },
      message: undefined,
    },
    {
      name: 'a stored picture without a page links its own address',
      entry: { kind: 'image', url: 'https://img.example/p.png' },
      result: asset('p'),
      expected: { type: 'image', url: 'https://img.example/p.png' },
      message: undefined,
    },
    {
      name: 'a failed picture with a page becomes a link to the page, with a known reason',
      entry: { kind: 'image', url: 'https://img.example/p.png', sourceUrl: 'https://page.example/', title: 'Cat' },
      result: new Error('图片下载失败（404）。'),
      expected: { type: 'link', url: 'https://page.example/', title: 'Cat' },
      message: '图片未能下载，已保留链接。图片下载失败（404）。',
    },
    {
      name: 'a failed picture keeps its own web address; an unknown reason is left out',
      entry: { kind: 'image', url: 'https://img.example/p.png' },
      result: new Error('ECONNRESET at socket 7'),
      expected: { type: 'link', url: 'https://img.example/p.png', title: 'img.example' },
      message: '图片未能下载，已保留链接。',
    },
    {
      name: 'a failed data: picture leaves only the error',
      entry: { kind: 'image', url: 'data:image/png;base64,AAAA' },
      result: new Error('不支持这类网页图片。'),
      expected: undefined,
      message: '图片未能导入。不支持这类网页图片。',
    },
    {
      name: 'a data: picture that is stored carries no address',
      entry: { kind: 'image', url: 'data:image/png;base64,AAAA' },
      result: asset('d'),
      expected: { type: 'image', assetId: 'd' },
      message: undefined,
    },
  ])('$name', async ({ entry, result, expected, message }) => {
    const importRemoteImage = vi.fn(() => (result instanceof Error ? Promise.reject(result) : Promise.resolve(result)));
    const h = createHarness({ operations: { importRemoteImage } });
    await h.commands.collectDropped([entry], { x: 5, y: 6 });
    if (expected === undefined) expect(h.items()).toEqual([]);
    else expect(h.items()[0]).toMatchObject({ ...expected, x: 5, y: 6 });
    if (expected?.type === 'image' && !('url' in expected)) expect(h.items()[0]).not.toHaveProperty('url');
    expect(h.lastMessage()).toEqual(message === undefined ? undefined : { message, error: true });
  });

  it('adds nothing when its canvas is gone, and skips entries that are not content', async () => {
    const h = createHarness();
    const target = deferred<ImportedAsset>();
    const done = createHarness({ operations: { importRemoteImage: () => target.promise } });
    const drop = done.commands.collectDropped([{ kind: 'image', url: 'https://i.example/a.png' }, { kind: 'bogus' }, null], { x: 0, y: 0 });
    done.context.change((ws) => ({ ...ws, projects: ws.projects.filter((p) => p.id !== 'a'), activeProjectId: 'b' }));
    target.resolve(asset('late'));
    await drop;
    expect(done.items('b')).toEqual([]);
    await h.commands.collectDropped([{ kind: 'bogus' }, 7], { x: 0, y: 0 });
    expect(h.items()).toEqual([]);
  });
});

describe('pasting', () => {
  it.each([
    ['hello world', 'text', undefined],
    ['example.com', 'link', 'https://example.com/'],
    ['https://example.com/a b', 'text', undefined],
    ['  https://Example.com/path  ', 'link', 'https://example.com/path'],
    ['localhost', 'text', undefined],
    ['javascript:alert(1)', 'text', undefined],
  ])('text %j becomes a %s', (text, type, url) => {
    const h = createHarness({ point: { x: 3, y: 4 } });
    h.commands.pasteText(text);
    expect(h.items()).toHaveLength(1);
    expect(h.items()[0]).toMatchObject({ type, x: 3, y: 4 });
    if (url !== undefined) expect(h.items()[0]!.url).toBe(url);
    else expect(h.items()[0]!.content).toBe(text);
  });

  it('blank text pastes nothing', () => {
    const h = createHarness();
    h.commands.pasteText(' \n\t ');
    expect(h.items()).toEqual([]);
  });

  it("the program's own copied items are placed at the default point", async () => {
    const copied = [item('c1', { x: 500, y: 500 }), item('c2', { x: 600, y: 540 })];
    const h = createHarness({ point: { x: 10, y: 20 }, operations: { readClipboardSelection: () => Promise.resolve({ kind: 'items', items: copied }) } });
    await h.commands.pasteFromClipboard();
    expect(h.items().map(({ x, y }) => [x, y])).toEqual([
      [10, 20],
      [110, 60],
    ]);
    expect(h.items().map((candidate) => candidate.id)).not.toContain('c1');
  });

  it('copied files become media, telling what was skipped', async () => {
    const h = createHarness({
      operations: { readClipboardSelection: () => Promise.resolve({ kind: 'files', assets: [asset('f1'), asset('f2')], skipped: 3 }) },
    });
    await h.commands.pasteFromClipboard();
    expect(h.items().map((candidate) => candidate.assetId)).toEqual(['f1', 'f2']);
    expect(h.lastMessage()).toEqual({ message: '已收集 2 个素材，跳过 3 个无法导入的文件。' });
  });

  it('falls back to the plain clipboard: a text, or one picture', async () => {
    const readClipboardPaste = vi.fn().mockResolvedValueOnce('www.example.org').mockResolvedValueOnce(asset('shot'));
    const h = createHarness({ operations: { readClipboardSelection: () => Promise.resolve(null), readClipboardPaste } });
    await h.commands.pasteFromClipboard();
    await h.commands.pasteFromClipboard();
    expect(h.items().map((candidate) => [candidate.type, candidate.url ?? candidate.assetId])).toEqual([
      ['link', 'https://www.example.org/'],
      ['image', 'shot'],
    ]);
  });

  it('an unreadable clipboard (here: its step not built yet) shows the clipboard message and changes nothing', async () => {
    const h = createHarness();
    const before = h.canvas();
    await h.commands.pasteFromClipboard();
    expect(h.canvas()).toBe(before);
    expect(h.lastMessage()).toEqual({ message: '无法读取剪贴板。可以将图片、视频或音频文件直接拖入画布。', detail: 'Command read_clipboard_selection not found', error: true });
    expect(h.media.pending).toBe(0);
  });

  it('a browser paste event: own HTML first, then files, then text', async () => {
    const importFile = vi.fn(() => Promise.resolve(asset('file')));
    const itemsFromOwnHtml = vi.fn((html: string) => Promise.resolve(html.includes('own') ? [item('mine')] : undefined));
    const h = createHarness({ operations: { importFile, itemsFromOwnHtml } });
    const file = new File(['x'], 'x.png', { type: 'image/png' });
    await h.commands.pasteEvent({ html: '<p>own</p>', files: [file], text: 'ignored' });
    await h.commands.pasteEvent({ html: '<p>foreign</p>', files: [file], text: 'ignored' });
    await h.commands.pasteEvent({ files: [], text: 'plain words' });
    expect(h.items().map((candidate) => candidate.type)).toEqual(['text', 'image', 'text']);
    expect(h.items()[2]!.content).toBe('plain words');
    expect(importFile).toHaveBeenCalledOnce();
  });
});

describe('importing media files', () => {
  it('imports given files one by one, adds what worked and reports the failures together', async () => {
    const importFile = vi
      .fn()
      .mockResolvedValueOnce(asset('one'))
      .mockRejectedValueOnce(new Error('不支持这个文件格式：b.txt'))
      .mockResolvedValueOnce(asset('three'));
    const h = createHarness({ operations: { importFile } });
    const files = ['a.png', 'b.txt', 'c.png'].map((name) => new File(['x'], name));
    await h.commands.importMedia(files, { x: 0, y: 0 });
    expect(h.items().map((candidate) => [candidate.assetId, candidate.x])).toEqual([
      ['one', 0],
      ['three', 390],
    ]);
    expect(h.lastMessage()).toEqual({ message: '已收集 2 个素材\n不支持这个文件格式：b.txt', error: true });
    expect(h.state.importDialogClosed).toBe(1);
    expect(h.state.selection).toHaveLength(2);
  });

  it('shows the busy text while it runs, and adds to the canvas it started on', async () => {
    const gate = deferred<ImportedAsset>();
    const h = createHarness({ operations: { importFile: () => gate.promise } });
    const run = h.commands.importMedia([new File(['x'], 'a.png')]);
    await Promise.resolve();
    expect(h.media.busy?.text).toBe('正在导入素材…');
    h.open('b');
    gate.resolve(asset('a'));
    await run;
    expect(h.lastMessage()).toEqual({ message: '已收集 1 个素材' });
    expect(h.items('a')).toHaveLength(1);
    expect(h.items('b')).toEqual([]);
    expect(h.state.selection).toEqual([]);
    expect(h.media.pending).toBe(0);
  });

  it('without files the browser opens its chooser; the desktop imports the chosen paths', async () => {
    const chooseBrowserFiles = vi.fn(() => Promise.resolve([] as File[]));
    const browser = createHarness({ chooseBrowserFiles });
    await browser.commands.importMedia();
    expect(chooseBrowserFiles).toHaveBeenCalledWith(expect.stringContaining('video/quicktime,.m4v,.ogv,.mp3'));
    expect(browser.state.messages).toEqual([]);

    const importPaths = vi.fn(() => Promise.resolve([asset('p1')]));
    const desktop = createHarness({ isDesktop: true, operations: { pickMediaFiles: () => Promise.resolve(['/x/p1.png']), importPaths } });
    await desktop.commands.importMedia();
    expect(importPaths).toHaveBeenCalledWith(['/x/p1.png']);
    expect(desktop.items()).toHaveLength(1);
  });

  it('files dropped from another program import by path at the drop point, one drop after another', async () => {
    const gate = deferred<ReturnType<typeof asset>[]>();
    const importPaths = vi.fn((paths: readonly string[]) => (paths[0] === '/x/first.png' ? gate.promise : Promise.resolve([asset('second')])));
    const h = createHarness({ isDesktop: true, operations: { importPaths } });
    const first = h.commands.importDroppedPaths(['/x/first.png', '/x/clip.mp4'], { x: 300, y: 200 });
    const second = h.commands.importDroppedPaths(['/x/second.png'], { x: -50, y: 10 });
    await Promise.resolve();
    expect(importPaths).toHaveBeenCalledTimes(1);
    gate.resolve([asset('first'), { ...asset('clip', 'clip.mp4'), mime: 'video/mp4' }]);
    await Promise.all([first, second]);
    expect(importPaths.mock.calls).toEqual([[['/x/first.png', '/x/clip.mp4']], [['/x/second.png']]]);
    const [a, b, c] = h.items();
    expect([a?.type, b?.type, c?.type]).toEqual(['image', 'video', 'image']);
    expect(a).toMatchObject({ x: 300, y: 200 });
    expect(c).toMatchObject({ x: -50, y: 10 });
    expect(h.lastMessage()).toEqual({ message: '已收集 1 个素材' });
  });

  it('an import whose step is not built fails as any import does, changing nothing', async () => {
    const h = createHarness();
    const before = h.canvas();
    await h.commands.importMedia([new File(['x'], 'a.png')]);
    expect(h.canvas()).toBe(before);
    expect(h.lastMessage()).toEqual({ message: '部分文件未能导入，请重试。', detail: 'Command import_bytes not found', error: true });
  });

  it('a file of no known kind refuses the whole import', async () => {
    const h = createHarness({ operations: { importFile: () => Promise.resolve({ ...asset('n', 'notes.txt'), mime: 'text/plain' }) } });
    await h.commands.importMedia([new File(['x'], 'notes.txt')]);
    expect(h.items()).toEqual([]);
    expect(h.lastMessage()).toMatchObject({ message: '不支持的文件：notes.txt', error: true });
  });
});

describe('copy and originals', () => {
  it('copy reports success, and a failure with the copy fallback', async () => {
    const h = createHarness({ projects: [project('a', [item('n1')])] });
    h.state.selection = ['n1'];
    await h.commands.copySelection();
    expect(h.lastMessage()).toEqual({ message: '复制失败，请重试。', detail: 'Command copy_selection not found', error: true });

    const copySelection = vi.fn(() => Promise.resolve());
    const ok = createHarness({ projects: [project('a', [item('n1')])], operations: { copySelection } });
    ok.state.selection = ['n1'];
    await ok.commands.copySelection();
    expect(copySelection).toHaveBeenCalledWith([expect.objectContaining({ id: 'n1' })], expect.objectContaining({ id: 'a' }));
    expect(ok.lastMessage()).toEqual({ message: '已复制到剪贴板' });
  });

  it('does not start a copy while one runs', async () => {
    const gate = deferred<void>();
    const copySelection = vi.fn(() => gate.promise);
    const h = createHarness({ projects: [project('a', [item('n1')])], operations: { copySelection } });
    h.state.selection = ['n1'];
    const first = h.commands.copySelection();
    await h.commands.copySelection();
    gate.resolve();
    await first;
    expect(copySelection).toHaveBeenCalledOnce();
  });

  const media = [item('m1', { type: 'image', assetId: 'm1.png' }), item('m2', { type: 'audio', assetId: 'm2.mp3' })];

  it('saving several originals lists what is missing and what failed', async () => {
    const exportOriginalsToFolder = vi.fn(() => Promise.resolve({ saved: 3, missing: ['a.png', 'b.png'], failed: ['c.mp3'] }));
    const h = createHarness({ isDesktop: true, projects: [project('a', media)], operations: { exportOriginalsToFolder } });
    h.state.selection = ['m1', 'm2'];
    await h.commands.downloadOriginals();
    expect(h.lastMessage()).toEqual({
      message: '已保存 3 个原文件。\n2 个还没有下载到这台设备，没有保存：a.png、b.png\n1 个没能保存：c.mp3',
      error: true,
    });
  });

  it('saving one original on the desktop names a picture or a file; a selection with other items offers nothing', async () => {
    const exportOneOriginal = vi.fn(() => Promise.resolve(true));
    const h = createHarness({ isDesktop: true, projects: [project('a', [...media, item('t')])], operations: { exportOneOriginal } });
    for (const [selection, message] of [
      [['m1'], '已保存原图'],
      [['m2'], '已保存原文件'],
    ] as const) {
      h.state.selection = [...selection];
      await h.commands.downloadOriginals();
      expect(h.lastMessage()).toEqual({ message });
    }
    h.state.selection = ['m1', 't'];
    await h.commands.downloadOriginals();
    expect(exportOneOriginal).toHaveBeenCalledTimes(2);
  });
});

describe('content placed at the default point', () => {
  const covers = (a: { x: number; y: number; width: number; height: number }, b: typeof a) =>
    a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

  it('a pasted link does not cover the picture imported just before, nor a new note the link', async () => {
    const h = createHarness({ point: { x: 10, y: 20 }, operations: { importFile: () => Promise.resolve(asset('p', 'photo.png')) } });
    await h.commands.importMedia([new File(['x'], 'photo.png')]);
    h.commands.pasteText('https://example.com/');
    const [picture, link] = h.items();
    expect([picture!.x, picture!.y]).toEqual([10, 20]);
    expect(link).toMatchObject({ type: 'link', y: 20 });
    expect(covers(picture!, link!)).toBe(false);
    h.commands.newNote();
    const note = h.state.editorRequests.at(-1)!.item;
    expect(covers(note, link!)).toBe(false);
  });

  it('an item placed at a point the user chose stays there, and items older than the command before may be covered', async () => {
    const h = createHarness({ point: { x: 10, y: 20 } });
    h.commands.pasteText('first');
    h.commands.pasteText('second');
    h.commands.pasteText('third');
    const [first, second, third] = h.items();
    expect(covers(second!, first!)).toBe(false);
    expect(covers(third!, second!)).toBe(false);
    expect([third!.x, third!.y]).toEqual([first!.x, first!.y]);
    h.commands.newLink({ x: 10, y: 20 });
    expect(h.state.editorRequests.at(-1)!.item).toMatchObject({ x: 10, y: 20 });
  });

});
