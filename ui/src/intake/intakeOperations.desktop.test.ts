// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { InvokeArgs, InvokeOptions } from '../frame/bridge/transport.ts';
import type { IntakeHost, IntakeOperations } from './intakeOperations.ts';
import { pngHeader } from './testing/pictures.ts';

interface Sent {
  command: string;
  args: InvokeArgs | undefined;
  headers: Record<string, string>;
}

const ASSET = { id: '0b5e4f0e-1c1a-4c8e-9a57-2f0e7c3d9a10.png', name: 'a.png', mime: 'image/png', size: 3 };

let sent: Sent[];
let answer: (command: string) => unknown;
let host: IntakeHost;
let intake: IntakeOperations;
let bridge: typeof import('../frame/bridge/workspaceBridge.ts');
let operations: typeof import('../editor/operations.ts');
let uninstall: () => void;

beforeEach(async () => {
  vi.resetModules();
  sent = [];
  answer = () => ASSET;
  const transport = (await import('../frame/testing/fakeHost.ts')).fake_host();
  transport.invoke = async (command: string, args?: InvokeArgs, options?: InvokeOptions) => {
    sent.push({ command, args, headers: options?.headers ?? {} });
    const value = answer(command);
    if (value instanceof Error) throw value;
    return value;
  };
  (await import('../frame/bridge/transport.ts')).set_host_transport(transport);
  (await import('../frame/i18n/language.ts')).set_ui_language('zh-CN');
  bridge = await import('../frame/bridge/workspaceBridge.ts');
  operations = await import('../editor/operations.ts');
  const module = await import('./intakeOperations.ts');
  host = {
    desktop: true,
    fetch: vi.fn(async () => {
      throw new Error('the desktop never fetches in the page');
    }),
    openDialog: vi.fn(async () => null),
    readClipboardPng: vi.fn(async () => pngHeader(2, 1)),
    readClipboardText: vi.fn(async () => 'clipboard text'),
    decodeRgba: vi.fn(async () => ({ width: 2, height: 1, rgba: new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]) })),
    storeBrowserFile: vi.fn(async () => {
      throw new Error('the desktop has no browser store');
    }),
  };
  intake = module.createIntakeOperations(host);
  uninstall = (await import('./installIntake.ts')).installIntakeOperations(host);
});

afterEach(() => uninstall());

// A file whose stated size is the one given; its bytes stay small.
function fileOfSize(name: string, size: number, bytes = [1, 2, 3]): File {
  const file = new File([new Uint8Array(bytes)], name);
  Object.defineProperty(file, 'size', { value: size });
  return file;
}

const bytesSent = (call: Sent | undefined) => [...new Uint8Array((call!.args as Uint8Array))];

describe('importFile on the desktop', () => {
  it('sends a file of exactly 128 MiB as bytes, and refuses one byte more with the chooser text', async () => {
    await expect(intake.importFile(fileOfSize('a.png', 134_217_728))).resolves.toEqual(ASSET);
    expect(sent.map((call) => call.command)).toEqual(['import_bytes']);
    expect(bytesSent(sent[0])).toEqual([1, 2, 3]);
    await expect(intake.importFile(fileOfSize('a.png', 134_217_729))).rejects.toThrow('这个文件较大，请用顶部「导入素材」直接选择原文件。');
    expect(sent).toHaveLength(1);
  });

  it('names the file in "x-name" percent-encoded, beside the generation', async () => {
    await intake.importFile(new File(['x'], '图.png'));
    expect(sent[0]!.headers).toEqual({ 'x-name': '%E5%9B%BE.png', 'x-plumweft-generation': '0' });
  });

  it.each(['notes.txt', 'board.pweft', 'noextension'])('refuses %s as an unsupported format without calling the core', async (name) => {
    await expect(intake.importFile(new File(['x'], name))).rejects.toThrow(`不支持这个文件格式：${name}`);
    expect(sent).toEqual([]);
  });

  it('lets the core decide a file the page only knows by its type', async () => {
    await intake.importFile(new File(['x'], 'clip', { type: 'video/mp4' }));
    expect(sent.map((call) => call.command)).toEqual(['import_bytes']);
  });
});

describe('importRemoteImage on the desktop', () => {
  it('stores a data: picture through import_bytes under the web picture name', async () => {
    await intake.importRemoteImage('data:image/png;base64,iVBORw0KGgo=');
    expect(sent[0]!.command).toBe('import_bytes');
    expect(sent[0]!.headers['x-name']).toBe(encodeURIComponent('网页图片.png'));
    expect(bytesSent(sent[0])).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  });

  it('hands a web address to import_remote_image in its normalised form, and its failure as it came', async () => {
    await intake.importRemoteImage('HTTPS://Pics.Example/a b.png');
    expect(sent[0]).toMatchObject({ command: 'import_remote_image', args: { url: 'https://pics.example/a%20b.png' } });
    answer = () => new Error('Command import_remote_image not found');
    await expect(intake.importRemoteImage('https://pics.example/a.png')).rejects.toThrow('Command import_remote_image not found');
  });

  it.each([
    ['ftp://pics.example/a.png', '图片地址无效。'],
    ['https://user:secret@pics.example/a.png', '图片地址无效。'],
    ['javascript:alert(1)', '图片地址无效。'],
    ['data:image/svg+xml,<svg/>', '不支持这类网页图片。'],
  ])('refuses %s', async (address, message) => {
    await expect(intake.importRemoteImage(address)).rejects.toThrow(message);
    expect(sent).toEqual([]);
  });

  it('raises the parser error for what is not an address', async () => {
    await expect(intake.importRemoteImage('pics.example/a.png')).rejects.toThrow(TypeError);
  });
});

describe('readClipboardPaste on the desktop', () => {
  it('sends the decoded picture to import_rgba with its size', async () => {
    await expect(intake.readClipboardPaste()).resolves.toEqual(ASSET);
    expect(sent[0]!.command).toBe('import_rgba');
    expect(sent[0]!.headers).toMatchObject({ 'x-width': '2', 'x-height': '1' });
    expect(bytesSent(sent[0])).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
  });

  it.each<[string, () => void]>([
    ['no picture on the clipboard', () => vi.mocked(host.readClipboardPng).mockRejectedValue(new Error('no image'))],
    ['an unreadable header', () => vi.mocked(host.readClipboardPng).mockResolvedValue(new Uint8Array([1, 2, 3]))],
    ['more than 32,000,000 pixels', () => vi.mocked(host.readClipboardPng).mockResolvedValue(pngHeader(8000, 4001))],
    ['a picture the page cannot decode', () => vi.mocked(host.decodeRgba).mockRejectedValue(new Error('broken'))],
    ['the import refused', () => (answer = () => new Error('Unsupported image'))],
  ])('answers the clipboard text for %s', async (_name, arrange) => {
    arrange();
    await expect(intake.readClipboardPaste()).resolves.toBe('clipboard text');
  });

  it('decodes nothing for a picture over the pixel limit, and takes one at the limit', async () => {
    vi.mocked(host.readClipboardPng).mockResolvedValue(pngHeader(8000, 4001));
    await intake.readClipboardPaste();
    expect(host.decodeRgba).not.toHaveBeenCalled();
    vi.mocked(host.readClipboardPng).mockResolvedValue(pngHeader(8000, 4000));
    await intake.readClipboardPaste();
    expect(host.decodeRgba).toHaveBeenCalledOnce();
  });

  it('raises a failed text read', async () => {
    vi.mocked(host.readClipboardPng).mockRejectedValue(new Error('no image'));
    vi.mocked(host.readClipboardText).mockRejectedValue(new Error('clipboard unavailable'));
    await expect(intake.readClipboardPaste()).rejects.toThrow('clipboard unavailable');
  });
});

describe('the native chooser and paths', () => {
  it.each<[string | string[] | null, string[] | null]>([
    ['/home/me/a.png', ['/home/me/a.png']],
    [['/a.png', '/b.mp3'], ['/a.png', '/b.mp3']],
    [null, null],
  ])('a dialog answer of %j gives %j', async (chosen, expected) => {
    vi.mocked(host.openDialog).mockResolvedValue(chosen);
    await expect(intake.pickMediaFiles()).resolves.toEqual(expected);
  });

  it('opens several files, no folders, with the media filter', async () => {
    await intake.pickMediaFiles();
    expect(host.openDialog).toHaveBeenCalledWith({
      multiple: true,
      directory: false,
      filters: [{ name: '图片、视频和音频', extensions: expect.arrayContaining(['png', 'avif', 'ogv', 'opus']) as string[] }],
    });
    expect(vi.mocked(host.openDialog).mock.calls[0]![0].filters![0]!.extensions).toHaveLength(20);
  });

  it('imports paths through import_files', async () => {
    answer = () => [ASSET];
    await expect(intake.importPaths(['/a.png'])).resolves.toEqual([ASSET]);
    expect(sent[0]).toMatchObject({ command: 'import_files', args: { paths: ['/a.png'], expectedGeneration: 0 } });
  });
});

describe('the operation table', () => {
  it('offers the intake operations, refused while the workspace changes, and a switch waits for a running import', async () => {
    let release!: () => void;
    answer = () => new Promise((resolve) => (release = () => resolve(ASSET)));
    const running = operations.editorOperations.importFile(new File(['x'], 'a.png'));
    let switched = false;
    const transition = bridge.run_scope_transition(async () => {
      switched = true;
    });
    await expect(operations.editorOperations.importRemoteImage('data:image/png,x')).rejects.toThrow('Workspace is changing');
    await vi.waitFor(() => expect(sent).toHaveLength(1));
    expect(switched).toBe(false);
    release();
    await expect(running).resolves.toEqual(ASSET);
    await transition;
    expect(switched).toBe(true);
  });

  it('asks the core for the own-clipboard read, and copies nothing of an empty selection', async () => {
    answer = () => null;
    await expect(operations.editorOperations.readClipboardSelection()).resolves.toBeNull();
    expect(sent.at(-1)?.command).toBe('read_clipboard_selection');
    const before = sent.length;
    await expect(operations.editorOperations.copySelection([], {} as never)).resolves.toBeUndefined();
    expect(sent.length).toBe(before);
  });
});
