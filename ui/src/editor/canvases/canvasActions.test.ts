import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Project, Workspace } from '../../model/types';
import type { WorkspaceUpdate } from '../../storage/workspaceController';
import type { ShellMessage } from '../commandContext';
import { provideOperation } from '../operations';
import { createCanvasActions, type CanvasActionDependencies } from './canvasActions';
import type { CloudController } from './cloudController';
import { workspaceCloudDouble, type DoubleOptions } from './workspaceCloudDouble';

function project(id: string): Project {
  return { id, name: id, createdAt: 't0', updatedAt: 't0', viewport: { x: 0, y: 0, zoom: 1 }, items: [] } as Project;
}

interface SetupOptions extends DoubleOptions {
  checkpoint?: (w: Workspace) => Promise<void>;
  desktop?: boolean;
  /** Called where the account controller enters the account's workspace, before the producer. */
  onEnter?: () => void;
  choosePackage?: () => Promise<File | string | undefined>;
  onBusy?: (text: string | null) => void;
  welcomeCanvas?: () => Promise<Project>;
}

function setup(ids: string[], options: SetupOptions = {}) {
  let workspace: Workspace = { schemaVersion: 2, activeProjectId: ids[0] ?? '', projects: ids.map(project) };
  const change = (update: WorkspaceUpdate) => {
    workspace = typeof update === 'function' ? update(workspace) : update;
  };
  const messages: ShellMessage[] = [];
  const busy: (string | null)[] = [];
  const checkpoints: Workspace[] = [];
  const flush = vi.fn(async () => undefined);
  const settings: string[] = [];
  const double = (): CloudController => {
    const base = workspaceCloudDouble(workspace, change, options);
    return {
      ...base,
      addLocalCanvas: async (producer) => {
        options.onEnter?.();
        return base.addLocalCanvas(producer);
      },
    };
  };
  let cloud: CloudController = double();
  const deps: CanvasActionDependencies = {
    cloud: () => (cloud = double()),
    workspace: { current: () => workspace, change, flush, switching: () => false },
    desktop: options.desktop ?? false,
    checkpoint: async (w) => {
      checkpoints.push(w);
      await options.checkpoint?.(w);
    },
    showMessage: (m) => messages.push(m),
    setBusy: (text) => {
      busy.push(text);
      options.onBusy?.(text);
    },
    closeGesture: () => undefined,
    afterOpen: () => undefined,
    clearSelection: () => undefined,
    openSettings: (page) => settings.push(page),
    nowIso: () => 't1',
    choosePackage: options.choosePackage ?? (async () => new File(['x'], 'board.pweft')),
    ...(options.welcomeCanvas ? { welcomeCanvas: options.welcomeCanvas } : {}),
  };
  return { actions: createCanvasActions(deps), messages, busy, checkpoints, flush, settings, workspace: () => workspace, cloud: () => cloud };
}

describe('canvas packages', () => {
  const restores: (() => void)[] = [];
  afterEach(() => restores.splice(0).forEach((restore) => restore()));

  it('export flushes first on the desktop and shows success; a cancelled dialog shows nothing', async () => {
    const h = setup(['a'], { desktop: true });
    const exportPackage = vi.fn(async () => {
      expect(h.flush).toHaveBeenCalled();
      return exportPackage.mock.calls.length === 1;
    });
    restores.push(provideOperation('exportPackage', exportPackage));
    expect(await h.actions.exportCanvas('a')).toBe(true);
    expect(exportPackage).toHaveBeenCalledWith(expect.objectContaining({ id: 'a' }));
    expect(h.messages).toEqual([{ message: '画布已导出' }]);
    expect(await h.actions.exportCanvas('a')).toBe(false);
    expect(h.messages).toHaveLength(1);
    expect(h.busy).toEqual(['正在打包画布…', null, '正在打包画布…', null]);
  });

  it.each([
    ['the browser', false, new File(['x'], 'board.pweft')],
    ['the desktop', true, '/home/me/board.pweft'],
  ])('import in %s chooses first, then reads the package only inside the account workspace', async (_edition, desktop, chosen) => {
    const steps: string[] = [];
    const importPackage = vi.fn(async (source?: File | string) => {
      steps.push('read');
      expect(source).toBe(chosen);
      return project('imported');
    });
    restores.push(provideOperation('importPackage', importPackage));
    const h = setup(['a'], {
      desktop,
      choosePackage: async () => {
        steps.push('chosen');
        return chosen;
      },
      onBusy: (text) => text && steps.push('busy'),
      onEnter: () => steps.push('entered'),
    });
    expect(await h.actions.importCanvas()).toBe(true);
    expect(steps).toEqual(['chosen', 'busy', 'entered', 'read']);
    expect(h.workspace()).toMatchObject({ activeProjectId: 'imported' });
    expect(h.messages).toEqual([{ message: '画布已导入' }]);
  });

  it('import: a cancelled chooser shows nothing; a bad package shows its reason and adds nothing; offline refuses', async () => {
    const importPackage = vi.fn(async () => Promise.reject(new Error('画布包无效或版本不受支持。')));
    restores.push(provideOperation('importPackage', importPackage));
    const cancelled = setup(['a'], { desktop: true, choosePackage: async () => undefined });
    expect(await cancelled.actions.importCanvas()).toBe(false);
    expect([cancelled.messages, cancelled.busy, importPackage.mock.calls]).toEqual([[], [], []]);

    const bad = setup(['a']);
    const before = bad.workspace();
    expect(await bad.actions.importCanvas()).toBe(false);
    expect(bad.messages).toEqual([expect.objectContaining({ message: '画布包无效或版本不受支持。' })]);
    expect(bad.workspace()).toBe(before);

    const offline = setup(['a'], { online: false });
    expect(await offline.actions.importCanvas()).toBe(false);
    expect(offline.messages).toEqual([expect.objectContaining({ message: '当前离线，联网后才能新建或导入画布。' })]);
  });
});

describe('deleting the open canvas', () => {
  it('stores the checkpoint first, then leaves one new default canvas, active', async () => {
    const h = setup(['only']);
    expect(await h.actions.deleteOpenCanvas()).toBe(true);
    expect(h.checkpoints[0]?.projects.map((p) => p.id)).toEqual(['only']);
    const after = h.workspace();
    expect(after.projects).toHaveLength(1);
    expect(after.projects[0]?.id).not.toBe('only');
    expect(after.activeProjectId).toBe(after.projects[0]?.id);
    expect(h.busy).toEqual(['正在保留恢复点…', null]);
    expect(h.messages).toEqual([{ message: '画布已删除' }]);
  });

  it('stops with nothing removed when the checkpoint fails', async () => {
    const h = setup(['a', 'b'], { checkpoint: async () => Promise.reject(new Error('disk full')) });
    const before = h.workspace();
    expect(await h.actions.deleteOpenCanvas()).toBe(false);
    expect(h.workspace()).toBe(before);
    expect(h.messages).toEqual([expect.objectContaining({ error: true })]);
  });

  it('refuses a live canvas', async () => {
    const h = setup(['a'], { liveIds: new Set(['a']) });
    expect(await h.actions.deleteOpenCanvas()).toBe(false);
    expect(h.checkpoints).toEqual([]);
    expect(h.messages).toEqual([expect.objectContaining({ message: '请在设置的画布管理中处理这张云画布。', error: true })]);
  });
});

describe('new canvas and rename', () => {
  it('creates through the controller and refuses while offline', async () => {
    const h = setup(['a']);
    expect(await h.actions.createCanvas('Trip')).toBe(true);
    expect(h.workspace().projects.map((p) => p.name)).toEqual(['a', 'Trip']);
    expect(h.busy).toEqual(['正在保存', null]);
    const offline = setup(['a'], { online: false });
    expect(await offline.actions.createCanvas('Trip')).toBe(false);
    expect(offline.workspace().projects).toHaveLength(1);
  });

  it('a failed upload after the canvas was added says so and opens the manager', async () => {
    const h = setup(['a']);
    const failing = createCanvasActions({
      cloud: () => ({ ...workspaceCloudDouble(h.workspace(), () => undefined), addLocalCanvas: async (make) => (await make(), true), upload: async () => Promise.reject(new Error('cloud_network_unavailable')) }),
      workspace: { current: h.workspace, change: () => undefined, flush: async () => undefined, switching: () => false },
      desktop: false,
      checkpoint: async () => undefined,
      showMessage: (m) => h.messages.push(m),
      setBusy: () => undefined,
      closeGesture: () => undefined,
      afterOpen: () => undefined,
      clearSelection: () => undefined,
      openSettings: (page) => h.settings.push(page),
    });
    expect(await failing.createCanvas('Trip')).toBe(false);
    expect(h.messages).toEqual([expect.objectContaining({ message: '云端保存未完成，待上传内容已保留。请重试。', error: true })]);
    expect(h.settings).toEqual(['canvases']);
  });

  it('renames with the trimmed name; a row that cannot be opened shows the open failure', async () => {
    const h = setup(['a']);
    expect(await h.actions.rename(null, 'a', '  Board  ')).toBe(true);
    expect(h.workspace().projects[0]).toMatchObject({ name: 'Board', updatedAt: 't1' });
    expect(await h.actions.rename(null, 'missing', 'X')).toBe(false);
    expect(h.messages).toEqual([expect.objectContaining({ message: '操作未完成，本机内容已保留。请检查网络后重试。' })]);
  });
});

describe('opening the welcome canvas from the empty view', () => {
  const welcome = () => ({ ...project('w1'), name: '欢迎来到苇匣' });

  it('adds it active under its busy text, like a new canvas', async () => {
    const h = setup([], { welcomeCanvas: async () => welcome() });
    expect(await h.actions.openWelcome()).toBe(true);
    expect(h.workspace()).toMatchObject({ activeProjectId: 'w1', projects: [welcome()] });
    expect(h.busy).toEqual(['正在准备欢迎画布…', null]);
    expect(h.messages).toEqual([]);
  });

  it('shows why it is not ready and adds nothing when building it fails', async () => {
    const h = setup([], {
      welcomeCanvas: async () => {
        throw new Error('Network down');
      },
    });
    expect(await h.actions.openWelcome()).toBe(false);
    expect(h.workspace().projects).toEqual([]);
    expect(h.messages).toEqual([{ message: '欢迎画布没有准备好，请检查网络后重试。', error: true, detail: expect.any(String) }]);
    expect(h.busy).toEqual(['正在准备欢迎画布…', null]);
  });

  it('is refused while the account cannot make canvases', async () => {
    const build = vi.fn(async () => welcome());
    const h = setup([], { welcomeCanvas: build, online: false });
    expect(await h.actions.openWelcome()).toBe(false);
    expect(build).not.toHaveBeenCalled();
  });
});
