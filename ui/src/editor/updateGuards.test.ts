import { beforeEach, describe, expect, it, vi } from 'vitest';
import { set_ui_language } from '../frame/i18n/language.ts';
import type { Workspace } from '../model/types.ts';
import type { ShellMessage } from './commandContext.ts';
import { MediaActivity } from './mediaActivity.ts';
import { closeDecision, mayStartUpdate, saveBeforeUpdate } from './updateGuards.ts';

beforeEach(() => set_ui_language('zh-CN'));

type Setup = (media: MediaActivity) => void;
const idle: Setup = () => undefined;
const importing: Setup = (media) => void media.begin('正在导入素材…');
const copying: Setup = (media) => void media.begin();
const openingCanvas: Setup = (media) => void media.showBusy('正在打开画布…', true);
const otherBusy: Setup = (media) => void media.showBusy('正在导出…', false);

describe('closing the window', () => {
  it.each([
    ['nothing runs', false, idle, { allowed: true }],
    ['an update install holds its lock', true, idle, { allowed: false }],
    ['a media operation runs', false, copying, { allowed: false, message: '素材操作尚未完成，请稍后关闭窗口。' }],
    ['an import shows its busy text', false, importing, { allowed: false, message: '素材操作尚未完成，请稍后关闭窗口。' }],
    ['a busy text outside a canvas operation', false, otherBusy, { allowed: false, message: '素材操作尚未完成，请稍后关闭窗口。' }],
    ['only a canvas is opening', false, openingCanvas, { allowed: true }],
  ] as const)('%s', (_name, locked, setup, decision) => {
    const media = new MediaActivity();
    setup(media);
    expect(closeDecision(locked, media)).toEqual(decision);
  });

  it('an ended operation no longer holds the window, even when ended twice', () => {
    const media = new MediaActivity();
    const end = media.begin('正在收集素材…');
    const other = media.begin();
    end();
    end();
    expect(media.pending).toBe(1);
    other();
    expect(closeDecision(false, media)).toEqual({ allowed: true });
  });
});

describe('before an update install', () => {
  it.each([
    ['nothing runs', idle, true],
    ['a media operation runs', copying, false],
    ['a canvas is opening', openingCanvas, false],
  ] as const)('%s: may start = %s', (_name, setup, allowed) => {
    const media = new MediaActivity();
    setup(media);
    const messages: ShellMessage[] = [];
    expect(mayStartUpdate(media, (message) => messages.push(message))).toBe(allowed);
    expect(messages).toEqual(allowed ? [] : [{ message: '请等待素材操作完成后再更新。', error: true }]);
  });

  it('waits for drops, flushes, then checkpoints the whole workspace', async () => {
    const order: string[] = [];
    const workspace = { schemaVersion: 2, activeProjectId: 'a', projects: [] } as Workspace;
    const checkpoint = vi.fn(async () => void order.push('checkpoint'));
    await saveBeforeUpdate({
      waitForDrops: async () => void order.push('drops'),
      flush: async () => void order.push('flush'),
      workspace: () => workspace,
      checkpoint,
    });
    expect(order).toEqual(['drops', 'flush', 'checkpoint']);
    expect(checkpoint).toHaveBeenCalledWith(workspace);
  });

  it('fails without a workspace, and passes a failed flush on without a checkpoint', async () => {
    const checkpoint = vi.fn(async () => undefined);
    const base = { waitForDrops: async () => undefined, checkpoint };
    await expect(saveBeforeUpdate({ ...base, flush: async () => undefined, workspace: () => null })).rejects.toThrow('Workspace unavailable');
    await expect(
      saveBeforeUpdate({ ...base, flush: () => Promise.reject(new Error('save failed')), workspace: () => null }),
    ).rejects.toThrow('save failed');
    expect(checkpoint).not.toHaveBeenCalled();
  });
});
