import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { set_ui_language } from '../frame/i18n/language';
import { LegacyCanvasList, type LegacyCanvasListProps, type LegacyCanvasRow } from './LegacyCanvasList';

const row = (id: string, extra: Partial<LegacyCanvasRow> = {}): LegacyCanvasRow => ({
  id,
  title: `画布${id}`,
  itemCount: 3,
  updatedAt: '2026-03-04T05:06:00.000Z',
  hasCloudCopy: false,
  ...extra,
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

function show(props: Partial<LegacyCanvasListProps> = {}) {
  const all: LegacyCanvasListProps = {
    rows: [row('1'), row('2'), row('3')],
    busy: false,
    onExport: vi.fn(async () => true),
    reason: (error) => `失败：${error instanceof Error ? error.message : String(error)}`,
    ...props,
  };
  return { ...render(<LegacyCanvasList {...all} />), props: all };
}

const button = (name: string) => screen.getByRole('button', { name });
const rowOf = (title: string) => screen.getByText(title).closest('li') as HTMLElement;

beforeEach(() => set_ui_language('zh-CN'));
afterEach(cleanup);

describe('LegacyCanvasList', () => {
  it('shows the choices, slots and rows for the actions it was given', () => {
    show({
      rows: [row('1', { itemCount: 0, hasCloudCopy: true }), row('2')],
      slots: Number.POSITIVE_INFINITY,
      onView: vi.fn(),
      onConvert: vi.fn(),
      onDelete: vi.fn(async () => undefined),
    });
    expect(screen.getByText('转为云画布后可以继续编辑，并在其他设备打开。这台设备上的原画布会保留。')).toBeTruthy();
    expect(screen.getByText('不需要的可以删除。')).toBeTruthy();
    expect(screen.getByText('剩余云画布名额：不限')).toBeTruthy();
    const list = screen.getByRole('list', { name: '本机旧画布' });
    expect(within(list).getAllByRole('listitem')).toHaveLength(2);
    expect(within(rowOf('画布1')).getByText(/^空画布 · /)).toBeTruthy();
    expect(within(rowOf('画布1')).getByText('已转为云画布，这里是保留的原画布')).toBeTruthy();
    expect(within(rowOf('画布2')).getByText(/^3 项内容 · \S/)).toBeTruthy();
    for (const name of ['查看「画布2」', '导出「画布2」', '删除「画布2」']) expect(button(name)).toBeTruthy();
    cleanup();

    show({ rows: [], slots: 2 });
    expect(screen.queryByText('不需要的可以删除。')).toBeNull();
    expect(screen.queryByRole('button', { name: '转为云画布…' })).toBeNull();
    expect(screen.getByText('剩余云画布名额：2')).toBeTruthy();
    expect(screen.getByText('这台设备上没有旧画布了。')).toBeTruthy();
    expect((button('全部导出') as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    ['online with slots', {}, false],
    ['busy', { busy: true }, true],
    ['offline', { online: false }, true],
    ['no slots left', { slots: 0 }, true],
    ['slots unknown', { slots: undefined }, false],
    ['every row converted', { rows: [row('1', { hasCloudCopy: true })] }, true],
  ] as const)('convert button when %s: disabled %s', (_name, props, disabled) => {
    show({ onConvert: vi.fn(), slots: 3, ...props });
    const convert = button('转为云画布…') as HTMLButtonElement;
    expect(convert.disabled).toBe(disabled);
    expect(convert.title).toBe('online' in props ? '当前离线，联网后可以转为云画布。' : '');
  });

  it('exports all in order, marks each row, and stops at the first cancel', async () => {
    const answers = [true, new Error('磁盘已满'), false, true];
    const onExport = vi.fn(async (_row: LegacyCanvasRow) => {
      const answer = answers.shift();
      if (answer instanceof Error) throw answer;
      return answer as boolean;
    });
    show({ rows: [row('1'), row('2'), row('3'), row('4')], onExport });
    await act(async () => fireEvent.click(button('全部导出')));
    expect(onExport.mock.calls.map(([r]) => r.id)).toEqual(['1', '2', '3']);
    expect(within(rowOf('画布1')).getByText('已导出')).toBeTruthy();
    expect(within(rowOf('画布2')).getByText('失败：磁盘已满')).toBeTruthy();
    expect(within(rowOf('画布3')).queryByText('已导出')).toBeNull();
    expect(screen.getByRole('status').textContent).toBe('已导出 1 张，共 4 张。');
  });

  it('runs one action at a time and clears the status line when the next starts', async () => {
    const pending = deferred<boolean>();
    const onExport = vi.fn(async () => true);
    const { rerender, props } = show({ onExport, onView: vi.fn() });
    await act(async () => fireEvent.click(button('全部导出')));
    expect(screen.getByRole('status')).toBeTruthy();

    onExport.mockImplementationOnce(() => pending.promise);
    act(() => fireEvent.click(button('导出「画布1」')));
    expect(screen.queryByRole('status')).toBeNull();
    for (const candidate of screen.getAllByRole('button')) expect((candidate as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(button('导出「画布2」'));
    expect(onExport).toHaveBeenCalledTimes(4);
    await act(async () => pending.resolve(true));
    expect((button('导出「画布2」') as HTMLButtonElement).disabled).toBe(false);

    rerender(<LegacyCanvasList {...props} busy />);
    expect((button('查看「画布1」') as HTMLButtonElement).disabled).toBe(true);
  });

  it('deletes only after the confirmation and shows a failure on the row', async () => {
    const onDelete = vi.fn<(r: LegacyCanvasRow) => Promise<unknown>>(async () => undefined);
    show({ onDelete });
    fireEvent.click(button('删除「画布2」'));
    expect(screen.getByText('删除本机旧画布「画布2」？')).toBeTruthy();
    expect(screen.getByText('删除后无法在苇匣中找回。需要保留的话，请先导出。')).toBeTruthy();
    fireEvent.click(button('取消'));
    expect(screen.queryByText('删除本机旧画布「画布2」？')).toBeNull();
    expect(onDelete).not.toHaveBeenCalled();

    const deletion = deferred<unknown>();
    onDelete.mockImplementationOnce(() => deletion.promise);
    fireEvent.click(button('删除「画布2」'));
    const panel = screen.getByRole('alertdialog');
    act(() => fireEvent.click(within(panel).getByRole('button', { name: '删除画布' })));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(onDelete.mock.calls[0]?.[0].id).toBe('2');
    await act(async () => deletion.reject(new Error('只读文件')));
    expect(within(rowOf('画布2')).getByText('失败：只读文件')).toBeTruthy();
  });
});
