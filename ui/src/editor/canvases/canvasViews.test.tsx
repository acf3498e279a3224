// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { set_ui_language, PREFERENCES_KEY } from '../../frame/i18n/language';
import type { CanvasActions } from './canvasActions';
import { CanvasManager, filterCanvasRows } from './CanvasManager';
import { CanvasNameDialog } from './CanvasNameDialog';
import { cloudOver, row } from './canvasRowFixtures';
import type { CanvasRow, CloudController } from './cloudController';
import { SettingsDialog, nextTab, settingsPages } from './SettingsDialog';

beforeEach(() => {
  set_ui_language('zh-CN');
  localStorage.clear();
  localStorage.setItem(PREFERENCES_KEY, JSON.stringify({ language: 'zh-CN' }));
  Object.defineProperty(navigator, 'platform', { value: 'Linux x86_64', configurable: true });
});
afterEach(cleanup);

const noActions: CanvasActions = {
  openRow: async () => true,
  rename: async () => true,
  createCanvas: async () => true,
  deleteOpenCanvas: async () => true,
  deleteRow: async () => true,
  exportCanvas: async () => true,
  importCanvas: async () => true,
  openWelcome: async () => true,
};

describe('canvas manager', () => {
  const rows = [row('a', { title: 'Trip Moodboard' }), row('b', { title: 'trip notes' }), row('c', { title: 'Work' })];

  it('filters by the trimmed, lower-cased query', () => {
    expect(filterCanvasRows(rows, '  TRIP ').map((r) => r.id)).toEqual(['a', 'b']);
    expect(filterCanvasRows(rows, '   ').map((r) => r.id)).toEqual(['a', 'b', 'c']);
    render(<CanvasManager cloud={cloudOver(rows)} actions={noActions} desktop isIdle={() => true} onOpened={() => undefined} />);
    fireEvent.change(screen.getByLabelText('搜索画布'), { target: { value: 'zzz' } });
    expect(screen.getByText('没有符合条件的画布。')).toBeTruthy();
  });

  it('a batch delete of three stopped after the first: one success, two not started, none left selected', async () => {
    let releaseFirst: () => void = () => undefined;
    const toggleCanvas = vi.fn(
      (id: string) => new Promise<boolean>((resolve) => {
        releaseFirst = () => resolve(true);
        if (id !== 'a') resolve(true);
      }),
    );
    render(<CanvasManager cloud={cloudOver(rows, { toggleCanvas })} actions={noActions} desktop isIdle={() => true} onOpened={() => undefined} />);
    fireEvent.click(screen.getByLabelText('全选'));
    expect(screen.getByText('已选 3 项')).toBeTruthy();
    fireEvent.click(within(screen.getByRole('toolbar', { name: '批量操作' })).getByText('删除'));
    const dialog = screen.getByRole('dialog', { name: '删除 3 张画布？' });
    fireEvent.click(within(dialog).getByText('删除画布'));
    await screen.findByText('正在删除：第 1 项，共 3 项 · Trip Moodboard');
    fireEvent.click(screen.getByText('中止'));
    await act(async () => releaseFirst());
    await screen.findByText('删除完成：成功 1 项，失败 0 项');
    expect(screen.getByText('已中止，2 项未开始。')).toBeTruthy();
    expect(toggleCanvas).toHaveBeenCalledTimes(1);
    expect(toggleCanvas).toHaveBeenCalledWith('a', false, true);
    expect(screen.getByText('勾选画布后可以批量处理。')).toBeTruthy();
  });

  it('keeps only the failed rows selected and lists their reasons', async () => {
    const toggleCanvas = vi.fn(async (id: string) => id !== 'b');
    render(<CanvasManager cloud={cloudOver(rows, { toggleCanvas })} actions={noActions} desktop isIdle={() => true} onOpened={() => undefined} />);
    fireEvent.click(screen.getByLabelText('全选'));
    fireEvent.click(within(screen.getByRole('toolbar', { name: '批量操作' })).getByText('删除'));
    fireEvent.click(within(screen.getByRole('dialog')).getByText('删除画布'));
    await screen.findByText('删除完成：成功 2 项，失败 1 项');
    expect(screen.getByText('trip notes：操作未完成，本机内容已保留。请检查网络后重试。')).toBeTruthy();
    expect(screen.getByText('已选 1 项')).toBeTruthy();
    expect((screen.getByLabelText('选择「trip notes」') as HTMLInputElement).checked).toBe(true);
  });

  it('keeps the selection of rows that are still listed after an update', () => {
    const view = render(<CanvasManager cloud={cloudOver(rows)} actions={noActions} desktop isIdle={() => true} onOpened={() => undefined} />);
    fireEvent.click(screen.getByLabelText('选择「Work」'));
    fireEvent.click(screen.getByLabelText('选择「trip notes」'));
    view.rerender(<CanvasManager cloud={cloudOver([rows[0] as CanvasRow, rows[2] as CanvasRow])} actions={noActions} desktop isIdle={() => true} onOpened={() => undefined} />);
    expect(screen.getByText('已选 1 项')).toBeTruthy();
    expect((screen.getByLabelText('选择「Work」') as HTMLInputElement).checked).toBe(true);
  });

  it('renames in place: Enter commits the trimmed name, an unchanged one does nothing', async () => {
    const rename = vi.fn(async () => true);
    render(<CanvasManager cloud={cloudOver(rows)} actions={{ ...noActions, rename }} desktop isIdle={() => true} onOpened={() => undefined} />);
    fireEvent.click(screen.getByLabelText('重命名「Work」'));
    fireEvent.keyDown(screen.getByLabelText('画布名称'), { key: 'Enter' });
    fireEvent.click(screen.getByLabelText('重命名「Work」'));
    fireEvent.change(screen.getByLabelText('画布名称'), { target: { value: '  Job  ' } });
    fireEvent.keyDown(screen.getByLabelText('画布名称'), { key: 'Enter' });
    await vi.waitFor(() => expect(rename).toHaveBeenCalledTimes(1));
    expect(rename).toHaveBeenCalledWith(expect.objectContaining({ id: 'c' }), 'c', 'Job', { throwOnFailure: true });
  });
});

describe('name dialog', () => {
  it('does nothing for a name of only spaces and stays open', () => {
    const onSubmit = vi.fn(async () => true);
    const onClose = vi.fn();
    render(<CanvasNameDialog kind="rename" initialName="Old" onSubmit={onSubmit} onClose={onClose} />);
    fireEvent.change(screen.getByLabelText('画布名称'), { target: { value: '   ' } });
    fireEvent.submit(screen.getByLabelText('画布名称').closest('form') as HTMLFormElement);
    expect(onSubmit).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
  });

  it('shows the refusal and disables creation', () => {
    render(<CanvasNameDialog kind="new" initialName="" refusal="当前离线，联网后才能新建或导入画布。" onSubmit={async () => true} onClose={() => undefined} />);
    expect(screen.getByText('当前离线，联网后才能新建或导入画布。')).toBeTruthy();
    expect((screen.getByText('创建画布') as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('settings', () => {
  const stored = () => JSON.parse(localStorage.getItem(PREFERENCES_KEY) ?? '{}');

  it('lists pages by what is supplied and moves between tabs cyclically', () => {
    const pages = settingsPages({ desktop: false, manager: null, legacy: undefined, updates: undefined });
    expect(pages).toEqual(['general', 'canvases', 'shortcuts']);
    expect(nextTab(pages, 'shortcuts', 'ArrowDown')).toBe('general');
    expect(nextTab(pages, 'general', 'ArrowLeft')).toBe('shortcuts');
    expect(nextTab(pages, 'general', 'ArrowRight')).toBe('canvases');
    expect(nextTab(pages, 'general', 'Enter')).toBeUndefined();
  });

  it('opens general for an unknown page and writes a preference at once', () => {
    render(<SettingsDialog initialPage="nonsense" desktop={false} signedIn onClose={() => undefined} />);
    expect(screen.getByRole('tab', { selected: true }).textContent).toBe('通用');
    fireEvent.click(screen.getByLabelText('画布网点'));
    expect(stored().grid).toBe(false);
    fireEvent.change(screen.getByRole('slider'), { target: { value: '30' } });
    expect(stored().backgroundOpacity).toBeCloseTo(0.7);
  });

  it('records a shortcut: Ctrl+Z conflicts and keeps the old one, a modifier alone keeps recording, an allowed one is stored', () => {
    render(<SettingsDialog initialPage="shortcuts" desktop={false} signedIn onClose={() => undefined} />);
    const recorder = screen.getByLabelText('沉浸模式快捷键');
    expect(recorder.textContent).toBe('Ctrl + Shift + F');
    fireEvent.click(recorder);
    expect(recorder.textContent).toBe('按下快捷键…');
    fireEvent.keyDown(recorder, { key: 'z', code: 'KeyZ', ctrlKey: true });
    expect(screen.getByRole('alert').textContent).toBe('请使用其他组合键，避免与已有快捷键冲突。');
    expect(stored().immersiveShortcut ?? 'Mod+Shift+KeyF').toBe('Mod+Shift+KeyF');
    fireEvent.keyDown(recorder, { key: 'Control', code: 'ControlLeft', ctrlKey: true });
    expect(recorder.textContent).toBe('按下快捷键…');
    fireEvent.keyDown(recorder, { key: 'K', code: 'KeyK', ctrlKey: true, shiftKey: true });
    expect(recorder.textContent).toBe('Ctrl + Shift + K');
    expect(stored().immersiveShortcut).toBe('Mod+Shift+KeyK');
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.click(screen.getByText('恢复默认'));
    expect(stored().immersiveShortcut).toBe('Mod+Shift+KeyF');
  });

  it('reads autostart on the desktop page, sets it, and reports a failed write', async () => {
    const write = vi.fn().mockResolvedValueOnce(true).mockRejectedValueOnce('autostart_failed');
    render(<SettingsDialog initialPage="background" desktop signedIn onClose={() => undefined} autostart={{ read: async () => false, write }} trayShown={async () => true} />);
    const toggle = screen.getByRole('switch', { name: '开机启动' }) as HTMLInputElement;
    await vi.waitFor(() => expect(toggle.disabled).toBe(false));
    fireEvent.click(toggle);
    await vi.waitFor(() => expect(toggle.checked).toBe(true));
    expect(write).toHaveBeenLastCalledWith(true);
    await vi.waitFor(() => expect(toggle.disabled).toBe(false));
    fireEvent.click(toggle);
    await screen.findByText('无法更新开机启动设置，请在系统设置中检查。');
    expect(toggle.checked).toBe(true);
  });

  // The close button quits where no tray shows the icon; the note says what it does there.
  it.each([
    ['a tray shows the icon', async () => true, '点叉会保存并进入后台。通过托盘打开或退出苇匣。'],
    ['no tray shows it', async () => false, '这个桌面没有显示托盘图标，点叉会保存并退出苇匣。'],
    ['the host cannot tell', async () => Promise.reject(new Error('unavailable')), null],
  ])('says what the close button does when %s', async (_, trayShown, note) => {
    const autostart = { read: async () => false, write: async () => false };
    render(<SettingsDialog initialPage="background" desktop signedIn onClose={() => undefined} autostart={autostart} trayShown={trayShown} />);
    await vi.waitFor(() => expect((screen.getByRole('switch', { name: '开机启动' }) as HTMLInputElement).disabled).toBe(false));
    const notes = () => [...document.querySelectorAll('.settings-note')].map((element) => element.textContent);
    if (note !== null) await vi.waitFor(() => expect(notes()).toContain(note));
    expect(notes().filter((text) => text?.includes('点叉'))).toEqual(note === null ? [] : [note]);
  });
});
