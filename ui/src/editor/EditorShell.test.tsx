// The shell's own rules in jsdom, over the real controller on a scripted storage: one message
// at a time with its own time, the close guard, the window-wide drag guard, the reset on a
// generation change and the picture cache on an account change.

import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { imageCacheKey } from '../board/imageCache';
import { boardImageCache } from '../board/MediaView';
import { set_ui_language } from '../frame/i18n/language';
import { box } from '../model/testing/canvasFixtures';
import type { Workspace } from '../model/types';
import { doc, fakeStorage, project, quotaStore, type FakeStorage } from '../storage/workspaceController.fixtures';
import { SAVE_DELAY_MS, type ControllerTimers } from '../storage/workspaceController';
import { settle, use_shell_test_page } from './shellTest.fixtures';
import { accountOfScope, EditorShell, sameToolsShown, selectedItemsOf, type EditorShellApi } from './EditorShell';
import { ERROR_MESSAGE_MS, MESSAGE_MS } from './editorMessages';
import { OPEN_FAILED } from './canvases/canvasActions';
import { cloudOver, row } from './canvases/canvasRowFixtures';
import type { CanvasRow, CloudController } from './canvases/cloudController';

use_shell_test_page();

async function mount(workspace: Workspace = doc(project('p1', [box('a', 0, 0), box('b', 300, 0)]), project('p2')), cloud?: CloudController) {
  const storage: FakeStorage = fakeStorage(workspace);
  let api: EditorShellApi | null = null;
  render(
    <EditorShell
      cloud={cloud}
      controllerOptions={{ storage, journal: quotaStore(), host: null, edition: 'web', timers: globalThis as unknown as ControllerTimers }}
      onApi={(given) => {
        api = given;
      }}
    />,
  );
  await settle();
  if (api === null) throw new Error('no shell api');
  return { api: api as EditorShellApi, storage };
}

const messageText = () => document.querySelector('.editor-message')?.textContent ?? null;

describe('shell messages', () => {
  it('shows one at a time, 4 s for a notice and 10 s for an error with its detail', async () => {
    const { api } = await mount();
    act(() => api.commands.context.showMessage({ message: '画布已保存' }));
    expect(messageText()).toBe('画布已保存');
    await settle(MESSAGE_MS - 1);
    expect(messageText()).toBe('画布已保存');
    await settle(1);
    expect(messageText()).toBeNull();

    act(() => api.commands.context.showMessage({ message: '画布已保存' }));
    await settle(MESSAGE_MS - 100);
    // A newer message takes the place and starts its own time.
    act(() => api.commands.context.showMessage({ message: '复制失败，请重试。', error: true, detail: 'Command copy_selection not found' }));
    expect(document.querySelectorAll('.editor-message')).toHaveLength(1);
    await settle(MESSAGE_MS);
    expect(messageText()).toContain('复制失败，请重试。');
    expect(document.querySelector('.editor-message code')?.textContent).toBe('Command copy_selection not found');
    await settle(ERROR_MESSAGE_MS - MESSAGE_MS);
    expect(messageText()).toBeNull();
  });
});

describe('view changes', () => {
  // The main view around the shell does not render when a save ends; what waits for a saved
  // canvas (the automatic follow of a live room) hears it here.
  it('tells its watchers when a save starts and when it ends, until they unsubscribe', async () => {
    const { api } = await mount();
    const seen: string[] = [];
    const stop = api.onViewChange!(() => seen.push(api.view().status));
    act(() => api.change((current) => ({ ...current, projects: current.projects.map((p) => ({ ...p, name: `${p.name}!` })) })));
    await settle(SAVE_DELAY_MS);
    await settle();
    expect(seen).toEqual(['saving', 'saved']);
    stop();
    act(() => api.change((current) => ({ ...current, projects: current.projects.map((p) => ({ ...p, name: `${p.name}?` })) })));
    await settle(SAVE_DELAY_MS);
    expect(seen).toEqual(['saving', 'saved']);
  });
});

describe('close guard', () => {
  it('holds the page while a media operation runs, saying why, and lets it go after', async () => {
    const { api } = await mount();
    const end = api.commands.media.begin('正在导入素材…');
    await settle();
    const leave = new Event('beforeunload', { cancelable: true });
    act(() => void window.dispatchEvent(leave));
    expect(leave.defaultPrevented).toBe(true);
    expect(messageText()).toBe('素材操作尚未完成，请稍后关闭窗口。');
    expect(document.querySelector('.editor-busy')?.textContent).toBe('正在导入素材…');

    act(() => end());
    const again = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(again);
    expect(again.defaultPrevented).toBe(false);
  });

  it('does not hold the page for a canvas operation alone', async () => {
    const { api } = await mount();
    act(() => void api.commands.media.showBusy('正在打开画布…', true));
    const leave = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(leave);
    expect(leave.defaultPrevented).toBe(false);
  });
});

function dragEvent(type: 'dragover' | 'drop', dropEffect = 'copy') {
  const event = new Event(type, { bubbles: true, cancelable: true }) as DragEvent;
  Object.defineProperty(event, 'dataTransfer', { value: { dropEffect, files: [], types: ['Files'] } });
  return event;
}

describe('window drag guard', () => {
  it('refuses files dragged or dropped outside the board, and leaves drops that a zone took', async () => {
    await mount();
    const outside = document.querySelector('.editor-top-bar') as HTMLElement;
    const over = dragEvent('dragover');
    outside.dispatchEvent(over);
    expect(over.defaultPrevented).toBe(true);
    expect(over.dataTransfer?.dropEffect).toBe('none');
    const drop = dragEvent('drop');
    outside.dispatchEvent(drop);
    expect(drop.defaultPrevented).toBe(true);

    // A drop zone that accepted the drag keeps its drop effect.
    const zone = document.createElement('div');
    outside.append(zone);
    zone.addEventListener('dragover', (event) => event.preventDefault());
    const taken = dragEvent('dragover', 'copy');
    zone.dispatchEvent(taken);
    expect(taken.dataTransfer?.dropEffect).toBe('copy');
  });
});

describe('generation change', () => {
  it('clears histories, selection, search and tool, and keeps the new workspace', async () => {
    const { api, storage } = await mount();
    const generation = api.view().generation;
    act(() => {
      api.commands.commands.recordChange([box('a', 50, 50)], true);
      api.commands.context.setSelection(['a']);
    });
    fireEvent.change(screen.getByRole('searchbox', { name: '搜索' }), { target: { value: 'a' } });
    fireEvent.keyDown(window, { key: 'r' });
    expect(api.view().tool).toBe('rectangle');
    expect(api.commands.history.canUndo('p1')).toBe(true);

    const next = doc(project('p1', [box('z', 0, 0)]));
    await act(async () => {
      await api.transitionScope(async () => {
        storage.scope = 'account:production:someone';
        return { workspace: next, assetsDir: '', recovered: false, backupAvailable: false };
      });
    });
    await settle();
    expect(api.view().generation).toBe(generation + 1);
    expect(api.workspace()?.projects[0]?.items.map((item) => item.id)).toEqual(['z']);
    expect(api.commands.history.canUndo('p1')).toBe(false);
    expect(api.view().selectedIds).toEqual([]);
    expect(api.view().tool).toBe('select');
    expect((screen.getByRole('searchbox', { name: '搜索' }) as HTMLInputElement).value).toBe('');
  });

  it('a viewport change keeps the canvas items array and makes no step', async () => {
    const { api } = await mount();
    const before = api.workspace()?.projects[0]?.items;
    act(() => api.commands.commands.setViewport({ x: 40, y: 10, zoom: 2 }));
    expect(api.workspace()?.projects[0]?.items).toBe(before);
    expect(api.workspace()?.projects[0]?.viewport).toEqual({ x: 40, y: 10, zoom: 2 });
    expect(api.commands.history.canUndo('p1')).toBe(false);
  });
});

describe('picture cache on an account change', () => {
  it.each([
    ['account:production:abc', 'abc'],
    ['account:production:', null],
    ['local', null],
  ])('reads the account of %s', (scope, account) => {
    expect(accountOfScope(scope)).toBe(account);
  });

  it("drops other accounts' pictures when the scope moves to an account", async () => {
    const { storage, api } = await mount();
    const picture = (src: string) => ({ src }) as HTMLImageElement;
    boardImageCache.store('account:production:other', 'x', picture('x'), 'x', false);
    boardImageCache.store('account:production:mine', 'y', picture('y'), 'y', false);
    await act(async () => {
      await api.transitionScope(async () => {
        storage.scope = 'account:production:mine';
        return storage.load;
      });
    });
    await settle();
    expect(boardImageCache.has(imageCacheKey('account:production:other', 'x'))).toBe(false);
    expect(boardImageCache.has(imageCacheKey('account:production:mine', 'y'))).toBe(true);
  });
});

describe('a workspace change', () => {
  // The controller drops edits while the workspace changes; a drag on the board then would show
  // an item moved and put it back once the change ends.
  it('leaves the board to panning until it has ended', async () => {
    const { api } = await mount();
    const board = () => document.querySelector('.board') as HTMLElement;
    expect(board().classList.contains('tool-hand')).toBe(false);
    let finish: () => void = () => undefined;
    let done: Promise<void> = Promise.resolve();
    act(() => {
      done = api.transitionScope(
        () =>
          new Promise((resolve) => {
            finish = () => resolve({ workspace: doc(project('p1', [box('z', 0, 0)])), assetsDir: '', recovered: false, backupAvailable: false });
          }),
      );
    });
    await settle();
    expect(board().classList.contains('tool-hand')).toBe(true);
    await act(async () => {
      finish();
      await done;
    });
    await settle();
    expect(board().classList.contains('tool-hand')).toBe(false);
  });
});

describe('selected items', () => {
  it('answers the selection in canvas order, from remembered places or a new pass when they are stale', () => {
    const places = new Map<string, number>();
    const items = [box('a', 0, 0), box('b', 0, 0), box('c', 0, 0)];
    expect(selectedItemsOf(items, ['c', 'a'], places).map((item) => item.id)).toEqual(['a', 'c']);
    // A move replaces the objects in place: the places still hold.
    const moved = [box('a', 5, 0), items[1]!, box('c', 9, 0)];
    expect(selectedItemsOf(moved, ['c', 'a'], places)).toEqual([moved[0], moved[2]]);
    // A reorder or a removal: the places are stale, and a new pass answers.
    const reordered = [moved[2]!, moved[1]!];
    expect(selectedItemsOf(reordered, ['c', 'a'], places).map((item) => item.id)).toEqual(['c']);
    expect(selectedItemsOf(reordered, [], places)).toEqual([]);
  });

  it.each([
    ['moved and resized', [box('a', 9, 9, 40, 40), box('b', 1, 1)], true],
    ['one locked', [box('a', 0, 0), box('b', 0, 0, 10, 10, { locked: true })], false],
    ['one grouped', [box('a', 0, 0, 10, 10, { groupId: 'g' }), box('b', 0, 0)], false],
    ['another kind', [box('a', 0, 0, 10, 10, { type: 'text', shape: undefined }), box('b', 0, 0)], false],
    ['another item', [box('a', 0, 0), box('c', 0, 0)], false],
    ['one fewer', [box('a', 0, 0)], false],
  ])('compares what the tool group shows after a selection %s', (_, after, same) => {
    expect(sameToolsShown([box('a', 0, 0), box('b', 0, 0)], after)).toBe(same);
  });
});

describe('banners', () => {
  it('shows the clamp banner when saving had to shorten content, until it is closed', async () => {
    const { api } = await mount();
    expect(screen.queryByText('部分内容超出保存限制，已缩短文字或将长网址转为笔记，请检查内容。')).toBeNull();
    act(() => api.commands.commands.recordChange([box('a', 0, 0, 100, 100, { title: 'x'.repeat(2100) })], true));
    const banner = screen.getByText('部分内容超出保存限制，已缩短文字或将长网址转为笔记，请检查内容。');
    expect(api.workspace()?.projects[0]?.items[0]?.title.length).toBeLessThanOrEqual(2000);
    fireEvent.click(banner.parentElement!.querySelector('button')!);
    expect(screen.queryByText('部分内容超出保存限制，已缩短文字或将长网址转为笔记，请检查内容。')).toBeNull();
  });

  it('shows the recovery banner while the controller reports a recovered workspace, closable', async () => {
    const storage = fakeStorage(doc());
    storage.load = { ...storage.load, recovered: true };
    render(<EditorShell controllerOptions={{ storage, journal: quotaStore(), host: null, edition: 'web', timers: globalThis as unknown as ControllerTimers }} />);
    await settle();
    screen.getByText('已恢复上次可用的画布状态。');
    fireEvent.click(screen.getByRole('button', { name: '关闭恢复提示' }));
    expect(screen.queryByText('已恢复上次可用的画布状态。')).toBeNull();
  });

  it('shows the save error banner with the failure as its technical detail', async () => {
    const { api, storage } = await mount();
    storage.failures.push('disk full');
    act(() => api.commands.commands.recordChange([box('a', 10, 0)], true));
    await settle(600);
    const banner = screen.getByText('保存失败，请保持窗口打开并重试。').parentElement!;
    expect(banner.querySelector('code')?.textContent).toBe('disk full');
  });
});

// An account controller that answers openings as told and records them.
function scriptedCloud(rows: CanvasRow[], opens: boolean[]): CloudController & { opened: string[] } {
  const opened: string[] = [];
  const openCanvas = async (id: string) => {
    opened.push(id);
    return opens.shift() ?? false;
  };
  return { ...cloudOver(rows, { openCanvas }), opened };
}

describe('the account controller it is given', () => {
  const shownRows = () => Array.from(document.querySelectorAll('[data-row-id]')).map((element) => element.getAttribute('data-row-id'));

  it('lists its rows, opens the first cloud row at start, and opens a clicked row through it, saying so when that fails', async () => {
    const cloud = scriptedCloud([row('cloud-b', { title: 'Account B' }), row('cloud-a', { title: 'Account A' })], [true, false]);
    await mount(undefined, cloud);
    expect(screen.getByRole('list', { name: '画布列表' }).textContent).toContain('Account A');
    const [first, second] = shownRows();
    expect(cloud.opened).toEqual([first]);

    fireEvent.click(document.querySelector(`[data-row-id="${second}"]`)!);
    await settle();
    expect(cloud.opened).toEqual([first, second]);
    expect(messageText()).toBe(OPEN_FAILED);
  });

  it('shows the empty view while no canvas is open; its "新建画布" asks for a name', async () => {
    const cloud = scriptedCloud([row('cloud-a')], [false, false, false]);
    await mount({ ...doc(project('p1')), activeProjectId: 'gone' }, cloud);
    screen.getByRole('heading', { name: '从左侧选择一张画布' });
    expect(document.querySelector('.board')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /从空白画布开始/ }));
    screen.getByRole('dialog', { name: '新建画布' });
  });

  it('gives up opening at start after three failed attempts', async () => {
    const cloud = scriptedCloud([row('cloud-a')], [false, false, false, true]);
    await mount(undefined, cloud);
    await settle(100);
    expect(cloud.opened).toEqual(['cloud-a', 'cloud-a', 'cloud-a']);
  });
});

describe('the title menu', () => {
  it('holds back the canvas keys while it is open', async () => {
    const { api } = await mount();
    act(() => api.commands.context.setSelection(['a']));
    fireEvent.click(document.querySelector('.canvas-title-button')!);
    screen.getByRole('menuitem', { name: '重命名画布' });
    fireEvent.keyDown(window, { key: 'Delete' });
    expect(api.workspace()?.projects[0]?.items.map((item) => item.id)).toEqual(['a', 'b']);
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.keyDown(window, { key: 'Delete' });
    expect(api.workspace()?.projects[0]?.items.map((item) => item.id)).toEqual(['b']);
  });
});

