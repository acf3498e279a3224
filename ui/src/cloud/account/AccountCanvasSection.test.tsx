// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PREFERENCES_KEY, set_ui_language, type UiLanguage } from '../../frame/i18n/language';
import { INITIAL_ACCOUNT_STATE } from '../controller/accountState';
import { AccountCanvasSection, type AccountCanvasesView, type Checkpoint } from './AccountCanvasSection';
import { MountedAccountDialog, type AccountOperations } from './AccountMount';
import type { AccountCanvasRow } from './accountCanvasRules';

function language(value: UiLanguage) {
  set_ui_language(value);
  localStorage.setItem(PREFERENCES_KEY, JSON.stringify({ language: value }));
}

beforeEach(() => language('zh-CN'));
afterEach(cleanup);

const row = (fields: Partial<AccountCanvasRow> = {}): AccountCanvasRow => ({
  id: 'c1',
  kind: 'cloud',
  origin: 'account',
  title: 'Board',
  itemCount: 1,
  active: false,
  cached: true,
  paused: false,
  updatedAt: Date.UTC(2026, 0, 2, 3, 4),
  status: 'live',
  live: true,
  hasHistory: true,
  ...fields,
});

function view(fields: Partial<AccountCanvasesView> = {}, kept: Map<string, Checkpoint[]> = new Map()): AccountCanvasesView {
  return {
    rows: [row()],
    desktop: false,
    historyShown: true,
    canRemove: true,
    limitReached: false,
    conflict: false,
    refreshing: false,
    history: (id) => kept.get(id) ?? null,
    refresh: vi.fn(),
    loadHistory: vi.fn(async () => undefined),
    openCheckpoint: vi.fn(async () => undefined),
    remove: vi.fn(async () => undefined),
    resolveConflict: vi.fn(async () => undefined),
    ...fields,
  };
}

function show(given: AccountCanvasesView, { busy = false, online = true } = {}) {
  const onOpen = vi.fn();
  const onManage = vi.fn();
  const result = render(<AccountCanvasSection view={given} busy={busy} online={online} onManageCanvases={onManage} onOpen={onOpen} />);
  return { ...result, onOpen, onManage };
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

describe('the canvas sync section', () => {
  it('loads the history when expanded, lists the checkpoints and opens one as a copy', async () => {
    const kept = new Map<string, Checkpoint[]>();
    let finish: () => void = () => undefined;
    const given = view(
      {
        loadHistory: vi.fn(
          () =>
            new Promise<void>((resolve) => {
              finish = resolve;
            }),
        ),
      },
      kept,
    );
    show(given);
    fireEvent.click(button('「Board」的云端历史'));
    expect(given.loadHistory).toHaveBeenCalledWith('c1');
    expect(screen.getByText('正在读取历史…')).toBeTruthy();
    expect(screen.getByText(/^更新于 /)).toBeTruthy();
    kept.set('c1', [
      { seq: 4, createdAt: 1_767_000_000 },
      { seq: 9, createdAt: 1_767_100_000 },
    ]);
    await act(async () => finish());
    const restore = screen.getAllByRole('button', { name: '恢复为副本' });
    expect(restore).toHaveLength(2);
    fireEvent.click(restore[1]!);
    expect(given.openCheckpoint).toHaveBeenCalledWith(9, 'c1');
    fireEvent.click(button('「Board」的云端历史'));
    expect(screen.queryByRole('button', { name: '恢复为副本' })).toBeNull();
  });

  it.each([
    ['a failed load', view({ loadHistory: vi.fn(async () => Promise.reject(new Error('down'))) }), '历史暂不可用，请稍后重新展开。'],
    ['a room without checkpoints', view({}, new Map([['c1', []]])), '这张画布还没有保存的云端历史。'],
    ['a canvas without a room', view({ rows: [row({ hasHistory: false, live: false, status: 'synced' })] }), '这张画布还没有保存的云端历史。'],
  ])('says so for %s', async (_name, given, text) => {
    show(given);
    fireEvent.click(button('「Board」的云端历史'));
    await screen.findByText(text);
  });

  it('never asks for the history of a canvas without a room', () => {
    const given = view({ rows: [row({ hasHistory: false })] });
    show(given);
    fireEvent.click(button('「Board」的云端历史'));
    expect(given.loadHistory).not.toHaveBeenCalled();
  });

  it('asks before deleting a cloud canvas, and deletes only on confirmation', async () => {
    const given = view();
    show(given);
    fireEvent.click(button('删除云画布'));
    const question = screen.getByRole('alertdialog');
    expect(question.textContent).toContain('永久删除「Board」及其专属附件？此操作无法撤销。');
    fireEvent.click(screen.getByRole('button', { name: '取消' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(given.remove).not.toHaveBeenCalled();
    fireEvent.click(button('删除云画布'));
    const confirm = screen.getAllByRole('button', { name: '删除云画布' }).at(-1)!;
    fireEvent.click(confirm);
    await waitFor(() => expect(given.remove).toHaveBeenCalledWith('c1'));
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('opens a row, refreshes the list and offers the open canvas its conflict way out', () => {
    const given = view({ rows: [row({ active: true, status: 'conflict' }), row({ id: 'c2', title: 'Other' })] });
    const { onOpen } = show(given);
    fireEvent.click(button('打开「Other」'));
    expect(onOpen).toHaveBeenCalledWith(expect.objectContaining({ id: 'c2' }));
    fireEvent.click(button('刷新列表'));
    expect(given.refresh).toHaveBeenCalled();
    fireEvent.click(button('保留本机副本并取得云端版本'));
    expect(given.resolveConflict).toHaveBeenCalled();
  });

  it('disables what needs the service while offline, and every action while busy', () => {
    show(view({ rows: [row({ cached: false })] }), { online: false });
    for (const name of ['刷新列表', '打开「Board」', '「Board」的云端历史', '删除云画布']) expect(button(name).disabled, name).toBe(true);
    cleanup();
    show(view({ rows: [row({ cached: true })] }), { busy: true });
    for (const name of ['刷新列表', '打开「Board」', '「Board」的云端历史', '删除云画布']) expect(button(name).disabled, name).toBe(true);
  });

  it.each([
    [false, '网页版仅使用云画布。内容会同步到你的账号，也可以导出画布包。'],
    [true, '画布保存在你的云端账号，可以在其他设备上继续编辑，也可以导出画布包。'],
  ])('desktop %s: the edition line', (desktop, line) => {
    show(view({ desktop }));
    expect(screen.getByText(line)).toBeTruthy();
  });

  it('shows the limit note and the empty list', () => {
    show(view({ rows: [], limitReached: true }));
    expect(screen.getByText('当前空间还没有画布。')).toBeTruthy();
    expect(screen.getByText('云画布数量已达到账号上限，请删除不再需要的云画布后重试。')).toBeTruthy();
  });

  it('spins the refresh button while the list refreshes', () => {
    show(view({ refreshing: true }), { busy: true });
    expect(button('刷新列表').getAttribute('aria-busy')).toBe('true');
  });

  it.each([
    ['en', 'Canvas sync', 'Restore as copy'],
    ['zh-TW', '畫布同步', '還原為副本'],
  ] as const)('speaks %s', async (lang, heading, restore) => {
    language(lang);
    show(view({}, new Map([['c1', [{ seq: 1, createdAt: 1_767_000_000 }]]])));
    expect(screen.getByRole('heading').textContent).toBe(heading);
    expect(screen.queryByText('画布同步')).toBeNull();
    fireEvent.click(screen.getAllByRole('button')[2]!);
    expect(await screen.findByRole('button', { name: restore })).toBeTruthy();
  });
});

describe('the canvas management section', () => {
  it('opens the settings page and offers the conflict way out when there is one', () => {
    const given = view({ rows: null, conflict: true });
    const { onManage } = show(given, { online: true });
    fireEvent.click(button('管理画布'));
    expect(onManage).toHaveBeenCalled();
    expect(screen.getByText('在设置中打开、重命名、导出或删除画布，也可以批量处理。')).toBeTruthy();
    fireEvent.click(button('保留本机副本并取得云端版本'));
    expect(given.resolveConflict).toHaveBeenCalled();
    cleanup();
    show(view({ rows: null, conflict: true }), { online: false });
    expect(button('保留本机副本并取得云端版本').disabled).toBe(true);
  });
});

describe('the canvas part in the mounted account dialog', () => {
  const operations = {} as AccountOperations;
  const state = { ...INITIAL_ACCOUNT_STATE, available: true, signedIn: true };

  it('gives way to the canvas opened from it, and reaches the canvas management page', () => {
    const order: string[] = [];
    const onManage = vi.fn();
    render(
      <MountedAccountDialog
        account={{ state, operations, canvases: view() }}
        version="1"
        desktop={false}
        onClose={() => order.push('closed')}
        onSettings={vi.fn()}
        onOpenRow={(opened) => order.push(`opened ${opened.id}`)}
      />,
    );
    fireEvent.click(button('打开「Board」'));
    expect(order).toEqual(['closed', 'opened c1']);
    cleanup();
    render(
      <MountedAccountDialog account={{ state, operations, canvases: view({ rows: null }) }} version="1" desktop={false} onClose={vi.fn()} onSettings={vi.fn()} onManageCanvases={onManage} />,
    );
    fireEvent.click(button('管理画布'));
    expect(onManage).toHaveBeenCalled();
  });

  it('shows no canvas part while signed out', () => {
    render(<MountedAccountDialog account={{ state: { ...state, signedIn: false }, operations, canvases: view() }} version="1" desktop={false} onClose={vi.fn()} onSettings={vi.fn()} />);
    expect(screen.queryByText('画布同步')).toBeNull();
  });
});
