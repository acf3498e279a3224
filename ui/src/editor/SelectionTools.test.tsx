// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { set_ui_language } from '../frame/i18n/language';
import { box } from '../model/testing/canvasFixtures';
import type { CanvasItem } from '../model/types';
import { SelectionTools, type SelectionToolsProps } from './SelectionTools';

beforeEach(() => {
  set_ui_language('zh-CN');
  Object.defineProperty(navigator, 'platform', { value: 'Linux x86_64', configurable: true });
});
afterEach(cleanup);

const ITEMS: CanvasItem[] = [
  box('a', 0, 0),
  box('b', 20, 0),
  box('c', 40, 0),
  box('note', 60, 0, 10, 10, { type: 'text', shape: undefined }),
  box('g1', 80, 0, 10, 10, { groupId: 'G' }),
  box('g2', 100, 0, 10, 10, { groupId: 'G' }),
  box('locked', 120, 0, 10, 10, { locked: true }),
  box('locked2', 140, 0, 10, 10, { locked: true }),
];

type Handlers = Omit<SelectionToolsProps, 'items' | 'selectedIds' | 'alignmentOpen' | 'onAlignmentOpenChange'>;

function handlers(): Handlers {
  return {
    onEdit: vi.fn(),
    onEditColors: vi.fn(),
    onCopy: vi.fn(),
    onGroup: vi.fn(),
    onUngroup: vi.fn(),
    onAlign: vi.fn(),
    onSetLocked: vi.fn(),
    onReorder: vi.fn(),
    onDelete: vi.fn(),
  };
}

function Harness({ ids, run }: { ids: string[]; run: Handlers }) {
  const [alignmentOpen, setAlignmentOpen] = useState(false);
  return (
    <div>
      <SelectionTools items={ITEMS} selectedIds={ids} alignmentOpen={alignmentOpen} onAlignmentOpenChange={setAlignmentOpen} {...run} />
      <button type="button">elsewhere</button>
    </div>
  );
}

const tool = (name: string) => screen.queryByRole('button', { name });
const state = (name: string) => {
  const button = tool(name);
  return button === null ? 'absent' : (button as HTMLButtonElement).disabled ? 'off' : 'on';
};

describe('SelectionTools', () => {
  it('shows nothing without a selection', () => {
    const { container } = render(<Harness ids={[]} run={handlers()} />);
    expect(container.querySelector('.selection-tools')).toBeNull();
  });

  it.each([
    ['a single shape', ['a'], { 编辑素材: 'on', 颜色与透明度: 'on', 复制素材: 'on', 编组: 'absent', 对齐选项: 'absent', 锁定素材: 'on', 图层顺序: 'on', '删除所选（可撤销）': 'on' }],
    ['a single note', ['note'], { 编辑素材: 'on', 颜色与透明度: 'absent' }],
    ['a single locked shape', ['locked'], { 编辑素材: 'off', 颜色与透明度: 'off', 解锁素材: 'on', 图层顺序: 'off', '删除所选（可撤销）': 'off' }],
    ['two loose items', ['a', 'b'], { 编辑素材: 'absent', 编组: 'on', 取消编组: 'absent', 对齐选项: 'on' }],
    ['one group (one unit)', ['g1', 'g2'], { 编组: 'off', 取消编组: 'on', 对齐选项: 'off' }],
    ['a locked item among others', ['a', 'locked'], { 编组: 'off', 对齐选项: 'off', 锁定素材: 'on', 图层顺序: 'on', '删除所选（可撤销）': 'off' }],
    ['every item locked', ['locked', 'locked2'], { 解锁素材: 'on', 图层顺序: 'off' }],
  ])('%s', (_name, ids, expected) => {
    render(<Harness ids={ids} run={handlers()} />);
    expect(Object.fromEntries(Object.keys(expected).map((name) => [name, state(name)]))).toEqual(expected);
  });

  it('titles the group button with its formatted shortcut', () => {
    render(<Harness ids={['a', 'b']} run={handlers()} />);
    expect(tool('编组')?.title).toBe('编组 · Ctrl + G');
    expect(tool('对齐选项')?.title).toBe('对齐');
  });

  it('the lock switch unlocks only when every selected item is locked', () => {
    const run = handlers();
    const view = render(<Harness ids={['a', 'locked']} run={run} />);
    fireEvent.click(tool('锁定素材') as HTMLElement);
    view.rerender(<Harness ids={['locked', 'locked2']} run={run} />);
    fireEvent.click(tool('解锁素材') as HTMLElement);
    expect(vi.mocked(run.onSetLocked).mock.calls).toEqual([[true], [false]]);
  });

  it('the alignment pop-over enables the distribution moves from three units and closes after a choice', () => {
    const run = handlers();
    const view = render(<Harness ids={['a', 'b']} run={run} />);
    fireEvent.click(tool('对齐选项') as HTMLElement);
    const enabled = () =>
      screen.getAllByRole('menuitem').map((item) => `${item.textContent}:${(item as HTMLButtonElement).disabled ? 'off' : 'on'}`);
    expect(enabled()).toEqual([
      '左对齐:on', '水平居中:on', '右对齐:on', '顶对齐:on', '垂直居中:on', '底对齐:on', '水平等距:off', '垂直等距:off',
    ]);
    view.rerender(<Harness ids={['a', 'b', 'g1', 'g2']} run={run} />);
    expect(enabled().slice(6)).toEqual(['水平等距:on', '垂直等距:on']);
    fireEvent.click(screen.getByText('垂直等距'));
    expect(run.onAlign).toHaveBeenCalledWith('vertical');
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('the alignment pop-over closes on a press outside, and its button toggles it', () => {
    render(<Harness ids={['a', 'b']} run={handlers()} />);
    fireEvent.click(tool('对齐选项') as HTMLElement);
    fireEvent.pointerDown(screen.getByText('elsewhere'));
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.pointerDown(tool('对齐选项') as HTMLElement);
    fireEvent.click(tool('对齐选项') as HTMLElement);
    expect(screen.getByRole('menu')).toBeTruthy();
    fireEvent.pointerDown(tool('对齐选项') as HTMLElement);
    fireEvent.click(tool('对齐选项') as HTMLElement);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('the layer menu shows each move with its formatted shortcut and runs it', () => {
    const run = handlers();
    render(<Harness ids={['a']} run={run} />);
    fireEvent.click(tool('图层顺序') as HTMLElement);
    expect(screen.getAllByRole('menuitem').map((item) => item.textContent)).toEqual([
      '置于顶层Ctrl + Shift + ]',
      '上移一层Ctrl + ]',
      '下移一层Ctrl + [',
      '置于底层Ctrl + Shift + [',
    ]);
    fireEvent.click(screen.getByText('下移一层'));
    expect(run.onReorder).toHaveBeenCalledWith('backward');
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('edit and colours open the item editor for the one item', () => {
    const run = handlers();
    render(<Harness ids={['a']} run={run} />);
    fireEvent.click(tool('颜色与透明度') as HTMLElement);
    fireEvent.click(tool('编辑素材') as HTMLElement);
    expect(run.onEditColors).toHaveBeenCalledWith(ITEMS[0]);
    expect(run.onEdit).toHaveBeenCalledWith(ITEMS[0]);
  });
});
