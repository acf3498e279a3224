// What a change renders in the shell: a change that moves an item (each step of a drag) renders
// the board and nothing of the bars around it; a change those bars show renders them.

import { act, fireEvent, render, screen } from '@testing-library/react';
import { Profiler } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { box } from '../model/testing/canvasFixtures';
import type { Workspace } from '../model/types';
import { doc, fakeStorage, project, quotaStore } from '../storage/workspaceController.fixtures';
import type { ControllerTimers } from '../storage/workspaceController';
import type { CloudController } from '../cloud/cloudControllerTypes';
import type { AccountController } from '../cloud/controller/accountController';
import { INITIAL_ACCOUNT_STATE } from '../cloud/controller/accountState';
import { account_cloud_controller } from './accountCanvases';
import { settle, use_shell_test_page } from './shellTest.fixtures';
import { EditorShell, type EditorShellApi } from './EditorShell';

const renders = vi.hoisted(() => ({ rows: 0, title: 0, topBar: 0, search: 0, tools: 0 }));

function counted<Props extends object>(count: keyof typeof renders, Real: (props: Props) => React.ReactNode) {
  return (props: Props) => {
    renders[count] += 1;
    return <Real {...props} />;
  };
}

vi.mock('./canvases/CanvasRowList', async (load) => {
  const real = await load<typeof import('./canvases/CanvasRowList')>();
  return { ...real, CanvasRowList: counted('rows', real.CanvasRowList) };
});
vi.mock('./canvases/CanvasTitleMenu', async (load) => {
  const real = await load<typeof import('./canvases/CanvasTitleMenu')>();
  return { ...real, CanvasTitleMenu: counted('title', real.CanvasTitleMenu) };
});
vi.mock('./TopBarTools', async (load) => {
  const real = await load<typeof import('./TopBarTools')>();
  return { ...real, TopBarTools: counted('topBar', real.TopBarTools) };
});
vi.mock('./SelectionTools', async (load) => {
  const real = await load<typeof import('./SelectionTools')>();
  return { ...real, SelectionTools: counted('tools', real.SelectionTools) };
});
vi.mock('./SearchBar', async (load) => {
  const real = await load<typeof import('./SearchBar')>();
  return { ...real, SearchBar: counted('search', real.SearchBar) };
});

use_shell_test_page();

// The main view's canvas list: the account adapter over the shell's own cloud workspace.
function account_list(shell: () => EditorShellApi | null): CloudController {
  const state = { ...INITIAL_ACCOUNT_STATE, signedIn: true, available: true, session: { accountId: 'account-1', expiresAt: 0 } };
  return account_cloud_controller({
    account: () => ({ state, controller: {} as AccountController }),
    shell,
    mode: () => 'cloud',
    serverRows: () => [],
    uploadProject: async () => undefined,
    sync: () => null,
    remoteConflict: () => false,
    openRemote: async () => false,
  });
}

let commits = 0;

async function mount(list: 'double' | 'account' = 'double'): Promise<EditorShellApi> {
  const workspace = doc(project('p1', [box('a', 0, 0), box('b', 300, 0)]), project('p2'));
  let api: EditorShellApi | null = null;
  render(
    // Every commit of the tree, a component's own state updates included.
    <Profiler id="shell" onRender={() => (commits += 1)}>
      <EditorShell
        controllerOptions={{ storage: fakeStorage(workspace), journal: quotaStore(), host: null, edition: 'web', timers: globalThis as unknown as ControllerTimers }}
        cloud={list === 'account' ? account_list(() => api) : undefined}
        onApi={(given) => {
          api = given;
        }}
      />
    </Profiler>,
  );
  await settle();
  if (api === null) throw new Error('no shell api');
  return api;
}

const moveA = (dx: number) => (current: Workspace): Workspace => ({
  ...current,
  projects: current.projects.map((canvas) =>
    canvas.id === 'p1' ? { ...canvas, items: canvas.items.map((item) => (item.id === 'a' ? { ...item, x: item.x + dx } : item)) } : canvas,
  ),
});

const renameP1 = (current: Workspace): Workspace => ({
  ...current,
  projects: current.projects.map((canvas) => (canvas.id === 'p1' ? { ...canvas, name: 'Renamed' } : canvas)),
});

const leftOf = (id: string) => (document.querySelector(`[data-item-id="${id}"]`) as HTMLElement | null)?.style.left;

describe.each(['double', 'account'] as const)('renders per change with the %s canvas list', (list) => {
  it('a drag step renders the moved item but neither the canvas rows, the title menu, the top bar nor search', async () => {
    const api = await mount(list);
    // The first change leaves "saved": the top bar shows that once.
    act(() => api.change(moveA(1)));
    await settle();
    const before = { ...renders };
    const left = leftOf('a');

    for (let step = 0; step < 5; step += 1) {
      act(() => api.change(moveA(2)));
      await settle();
    }

    expect(leftOf('a')).not.toBe(left);
    expect(renders).toEqual(before);
  });

  it('a drag step of a selected item leaves the tool group as it was, whose edit then opens the moved item', async () => {
    const api = await mount(list);
    act(() => api.commands.context.setSelection(['a']));
    await settle();
    const before = renders.tools;
    for (let step = 0; step < 5; step += 1) {
      act(() => api.change(moveA(2)));
      await settle();
    }
    expect(renders.tools).toBe(before);

    // Saving the editor writes the item it opened with: an item of before the drag would undo it.
    fireEvent.click(screen.getByRole('button', { name: '编辑素材' }));
    fireEvent.change(screen.getByLabelText('标题'), { target: { value: 'renamed' } });
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    await settle();
    expect(api.workspace()?.projects[0]?.items[0]).toMatchObject({ id: 'a', x: 10, title: 'renamed' });

    // A lock changes what the group shows.
    act(() => api.commands.commands.toggleLock());
    await settle();
    expect(renders.tools).toBeGreaterThan(before);
    expect(screen.getByRole('button', { name: '编辑素材' })).toHaveProperty('disabled', true);
  });

  it('a pointer drag on the board renders nothing per step, and its drop writes the document once', async () => {
    const api = await mount(list);
    const item = document.querySelector('[data-item-id="a"]') as HTMLElement;
    const pointer = { pointerId: 1, pointerType: 'mouse', isPrimary: true, button: 0, buttons: 1 };
    fireEvent.pointerDown(item, { ...pointer, clientX: 5, clientY: 5 });
    // Past the tap threshold: the gesture is a move from here on, the item in the moved layer.
    fireEvent.pointerMove(item, { ...pointer, clientX: 25, clientY: 5 });
    await settle();
    const start = leftOf('a');
    const document_ = api.workspace();
    const before = commits;
    for (let step = 1; step <= 5; step += 1) {
      fireEvent.pointerMove(item, { ...pointer, clientX: 25 + step * 3, clientY: 5 });
      await settle();
      expect(item.style.translate).toBe(`${20 + step * 3}px 0px`);
    }
    expect(commits - before).toBe(0);
    expect(leftOf('a')).toBe(start);
    expect(item.classList.contains('moving')).toBe(true);
    expect(api.workspace()).toBe(document_);
    fireEvent.pointerUp(item, { ...pointer, buttons: 0, clientX: 40, clientY: 5 });
    await settle();
    expect(api.workspace()?.projects[0]?.items[0]).toMatchObject({ id: 'a', x: 35, y: 0 });
    expect(item.classList.contains('moving')).toBe(false);
    expect(item.style.translate).toBe('');
    expect(leftOf('a')).toBe('35px');
    // One history step: one undo puts it back.
    act(() => api.commands.commands.stepHistory(false));
    await settle();
    expect(api.workspace()?.projects[0]?.items[0]).toMatchObject({ id: 'a', x: 0 });
  });

  it('a rename renders the rows and the title menu that show the name', async () => {
    const api = await mount(list);
    const before = { ...renders };
    act(() => api.change(renameP1));
    await settle();
    expect(renders.rows).toBeGreaterThan(before.rows);
    expect(renders.title).toBeGreaterThan(before.title);
    expect(document.querySelector('.editor-canvas-name')?.textContent).toContain('Renamed');
    expect(document.querySelector('nav')?.textContent).toContain('Renamed');
  });
});
