import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeHost } from '../frame/testing/fakeHost';
import type { Project } from '../model/types';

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
let transfer: typeof import('./packageTransfer');
const sent = new Map<string, unknown[]>();

function answer(command: string, reply: () => unknown) {
  sent.set(command, []);
  host.answers.set(command, (args) => {
    sent.get(command)!.push(args);
    return reply();
  });
}

const canvas: Project = {
  id: 'p1',
  name: 'a/b:c',
  createdAt: '2026-01-02T03:04:05.678Z',
  updatedAt: '2026-01-02T03:04:05.678Z',
  viewport: { x: 0, y: 0, zoom: 1 },
  items: [],
};

beforeEach(async () => {
  vi.resetModules();
  dialogs.open.mockReset();
  dialogs.save.mockReset();
  host = (await import('../frame/testing/fakeHost')).fake_host();
  (await import('../frame/bridge/transport')).set_host_transport(host);
  (await import('../frame/i18n/language')).set_ui_language('zh-CN');
  transfer = await import('./packageTransfer');
  sent.clear();
  host.answers.set('cloud_auth_metadata', () => ({ generation: 1, accountId: null }));
});

describe('canvas packages on the desktop', () => {
  it('exports to the path the save dialog gives, under the canvas name made fit for a file', async () => {
    dialogs.save.mockResolvedValueOnce('/home/me/a_b_c.pweft').mockResolvedValueOnce(null);
    answer('export_project', () => null);
    await expect(transfer.export_package_desktop(canvas)).resolves.toBe(true);
    expect(dialogs.save).toHaveBeenCalledWith({
      defaultPath: 'a_b_c.pweft',
      filters: [{ name: '苇匣画布', extensions: ['pweft'] }],
    });
    expect(sent.get('export_project')).toEqual([{ project: canvas, path: '/home/me/a_b_c.pweft', expectedGeneration: 1 }]);
    await expect(transfer.export_package_desktop(canvas)).resolves.toBe(false);
    expect(sent.get('export_project')).toHaveLength(1);
  });

  it('imports the file the open dialog gives and answers the canvas; a cancelled dialog answers nothing', async () => {
    dialogs.open.mockResolvedValueOnce('/home/me/in.brolt').mockResolvedValueOnce(null);
    answer('import_project', () => ({ ...canvas, id: 'renewed', name: 'Board' }));
    await expect(transfer.import_package_desktop()).resolves.toMatchObject({ id: 'renewed', name: 'Board' });
    expect(dialogs.open).toHaveBeenCalledWith({
      multiple: false,
      filters: [{ name: '苇匣画布', extensions: ['pweft', 'brolt'] }],
    });
    expect(sent.get('import_project')).toEqual([{ path: '/home/me/in.brolt', expectedGeneration: 1 }]);
    await expect(transfer.import_package_desktop()).resolves.toBeNull();
  });

  it('passes the core error on and refuses an answer that is no canvas', async () => {
    dialogs.open.mockResolvedValue('/in.pweft');
    host.answers.set('import_project', () => {
      throw new Error('画布缺少 project.json');
    });
    await expect(transfer.import_package_desktop()).rejects.toThrow('画布缺少 project.json');
    answer('import_project', () => ({ id: 'x' }));
    await expect(transfer.import_package_desktop()).rejects.toThrow('import_project answered no canvas');
  });
});

describe('the operation table on the desktop', () => {
  it('exports only once the canvas media still downloading have arrived', async () => {
    const downloads = await import('./assetDownloads');
    const { editorOperations } = await import('../editor/operations');
    let arrive!: () => void;
    downloads.registerAssetDownload('late.png', new Promise<void>((resolve) => (arrive = resolve)));
    dialogs.save.mockResolvedValue('/home/me/Board.pweft');
    answer('export_project', () => null);
    const withMedia = { ...canvas, items: [{ id: 'i', type: 'image', title: '', createdAt: '', x: 0, y: 0, width: 1, height: 1, assetId: 'late.png' }] } as Project;
    const exported = editorOperations.exportPackage(withMedia);
    await vi.waitFor(() => expect(dialogs.save).toHaveBeenCalled());
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(sent.get('export_project')).toEqual([]);
    arrive();
    await expect(exported).resolves.toBe(true);
    expect(sent.get('export_project')).toHaveLength(1);
  });

  it('imports a path chosen already without a dialog, and is refused while the workspace changes', async () => {
    const { editorOperations } = await import('../editor/operations');
    const bridge = await import('../frame/bridge/workspaceBridge');
    answer('import_project', () => ({ ...canvas, id: 'renewed' }));
    await expect(editorOperations.importPackage('/home/me/in.pweft')).resolves.toMatchObject({ id: 'renewed' });
    expect(dialogs.open).not.toHaveBeenCalled();
    let release!: () => void;
    const switching = bridge.run_scope_transition(() => new Promise<void>((resolve) => (release = resolve)));
    await expect(editorOperations.importPackage('/home/me/in.pweft')).rejects.toThrow('Workspace is changing');
    await expect(editorOperations.exportPackage(canvas)).rejects.toThrow('Workspace is changing');
    release();
    await switching;
    expect(sent.get('import_project')).toHaveLength(1);
  });
});
