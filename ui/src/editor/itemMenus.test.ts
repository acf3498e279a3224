import { beforeEach, describe, expect, it, vi } from 'vitest';
import { set_ui_language } from '../frame/i18n/language';
import { box } from '../model/testing/canvasFixtures';
import type { CanvasItem } from '../model/types';
import type { ContextMenuEntry } from './ContextMenu';
import { canvasMenuEntries, itemMenuEntries, selectionForContext, type ItemMenuActions } from './itemMenus';

beforeEach(() => set_ui_language('zh-CN'));

const image = (id: string, extra: Partial<CanvasItem> = {}) => box(id, 0, 0, 10, 10, { type: 'image', assetId: `${id}.png`, ...extra });
const link = (id: string) => box(id, 0, 0, 10, 10, { type: 'link', url: 'https://example.org/' });

// a, b loose; g1 and g2 grouped together; locked one; two pictures and a link.
const ITEMS: CanvasItem[] = [
  box('a', 0, 0),
  box('b', 20, 0),
  box('g1', 40, 0, 10, 10, { groupId: 'G' }),
  box('g2', 60, 0, 10, 10, { groupId: 'G' }),
  box('locked', 80, 0, 10, 10, { locked: true }),
  box('locked2', 100, 0, 10, 10, { locked: true }),
  image('pic'),
  image('clip', { type: 'video' }),
  image('unstored', { assetId: undefined }),
  link('web'),
];

function actions(): ItemMenuActions {
  return {
    edit: vi.fn(),
    refreshLinkPreview: vi.fn(),
    copy: vi.fn(),
    download: vi.fn(),
    duplicate: vi.fn(),
    group: vi.fn(),
    ungroup: vi.fn(),
    openAlignment: vi.fn(),
    setLocked: vi.fn(),
    reorder: vi.fn(),
    remove: vi.fn(),
  };
}

const summary = (entries: ContextMenuEntry[]) =>
  Object.fromEntries(entries.map((entry) => [entry.label, entry.disabled === true ? 'off' : 'on']));

describe('itemMenuEntries', () => {
  it('lists the entries in order, the delete entry marked dangerous', () => {
    const entries = itemMenuEntries(ITEMS, ['a'], actions());
    expect(entries.map((entry) => entry.label)).toEqual([
      '编辑', '复制', '创建副本', '编组', '取消编组', '对齐…', '锁定', '置于顶层', '上移一层', '下移一层', '置于底层', '删除',
    ]);
    expect(entries.filter((entry) => entry.danger === true).map((entry) => entry.label)).toEqual(['删除']);
  });

  it.each([
    ['one loose item', ['a'], { 编辑: 'on', 编组: 'off', 取消编组: 'off', '对齐…': 'off', 锁定: 'on', 删除: 'on' }],
    ['two loose items', ['a', 'b'], { 编辑: 'off', 编组: 'on', '对齐…': 'on', 取消编组: 'off' }],
    ['one group is one unit', ['g1', 'g2'], { 编组: 'off', '对齐…': 'off', 取消编组: 'on' }],
    ['a group and a loose item', ['a', 'g1', 'g2'], { 编组: 'on', 取消编组: 'on' }],
    ['one locked item', ['locked'], { 编辑: 'off', 解锁: 'on', 删除: 'off' }],
    ['a locked item among others', ['a', 'b', 'locked'], { 编组: 'off', '对齐…': 'off', 锁定: 'on', 删除: 'off' }],
    ['a locked item in a group', ['g1', 'g2', 'locked'], { 取消编组: 'off' }],
    ['every item locked', ['locked', 'locked2'], { 解锁: 'on' }],
  ])('%s', (_name, ids, expected) => {
    expect(summary(itemMenuEntries(ITEMS, ids, actions()))).toMatchObject(expected);
  });

  it.each([
    ['stored picture and video', ['pic', 'clip'], true],
    ['a picture not stored', ['pic', 'unstored'], false],
    ['a picture and a shape', ['pic', 'a'], false],
  ])('download with %s: offered %s', (_name, ids, offered) => {
    expect(itemMenuEntries(ITEMS, ids, actions()).some((entry) => entry.label === '下载')).toBe(offered);
  });

  it('offers the preview refresh for links only and runs it on them', () => {
    const run = actions();
    const entries = itemMenuEntries(ITEMS, ['web'], run);
    entries.find((entry) => entry.label === '刷新网页预览')?.run();
    expect(run.refreshLinkPreview).toHaveBeenCalledWith([ITEMS[9]]);
    expect(itemMenuEntries(ITEMS, ['web', 'a'], run).some((entry) => entry.label === '刷新网页预览')).toBe(false);
  });

  it('runs the chosen command with its argument', () => {
    const run = actions();
    const entries = itemMenuEntries(ITEMS, ['a'], run);
    const choose = (label: string) => entries.find((entry) => entry.label === label)?.run();
    choose('编辑');
    choose('锁定');
    choose('下移一层');
    choose('置于顶层');
    expect(run.edit).toHaveBeenCalledWith(ITEMS[0]);
    expect(run.setLocked).toHaveBeenCalledWith(true);
    expect(vi.mocked(run.reorder).mock.calls).toEqual([['backward'], ['front']]);
    itemMenuEntries(ITEMS, ['locked'], run).find((entry) => entry.label === '解锁')?.run();
    expect(run.setLocked).toHaveBeenLastCalledWith(false);
  });
});

describe('selectionForContext', () => {
  it.each([
    ['an unselected item becomes the selection with its group', ['a'], 'g2', ['g1', 'g2']],
    ['a selected item keeps the selection', ['a', 'b'], 'b', ['a', 'b']],
    ['the empty canvas clears it', ['a'], undefined, []],
  ])('%s', (_name, selected, target, expected) => {
    const item = ITEMS.find((candidate) => candidate.id === target);
    expect(selectionForContext(ITEMS, selected, item)).toEqual(expected);
  });
});

describe('canvasMenuEntries', () => {
  it('adds a rectangle and an arrow of their menu sizes at the world point', () => {
    const create = vi.fn();
    const addText = vi.fn();
    const entries = canvasMenuEntries({ x: -40, y: 300 }, { addText, addLink: vi.fn(), create, pasteClipboard: vi.fn() });
    expect(entries.map((entry) => entry.label)).toEqual(['添加文字', '添加矩形', '添加箭头', '添加网页', '粘贴']);
    entries[1]?.run();
    entries[2]?.run();
    entries[0]?.run();
    expect(create.mock.calls.map(([item]) => [item.type, item.shape, item.x, item.y, item.width, item.height])).toEqual([
      ['shape', 'rectangle', -40, 300, 180, 120],
      ['shape', 'arrow', -40, 300, 180, 24],
    ]);
    expect(addText).toHaveBeenCalledWith({ x: -40, y: 300 });
  });
});
