import { beforeEach, describe, expect, it, vi } from 'vitest';
import { set_ui_language } from '../frame/i18n/language.ts';
import type { CanvasItem } from '../model/types.ts';
import { createHarness, item, project } from './commandHarness.fixtures.ts';
import { NO_LIVE_CANVAS, live_canvas_support, type LiveCanvasSupport } from './liveCanvas.ts';

beforeEach(() => set_ui_language('zh-CN'));

function board(): CanvasItem[] {
  return [
    item('n1', { x: 0, y: 0 }),
    item('n2', { x: 300, y: 50 }),
    item('n3', { x: 600, y: 0, locked: true }),
  ];
}

describe('commands on the selection', () => {
  it.each([
    ['delete', ['n1', 'n3']],
    ['delete', []],
    ['duplicate', []],
    ['lock', []],
  ] as const)('%s with selection %j changes nothing', (command, selection) => {
    const h = createHarness({ projects: [project('a', board())] });
    const before = h.canvas();
    h.state.selection = [...selection];
    if (command === 'delete') h.commands.deleteSelection();
    if (command === 'duplicate') h.commands.duplicateSelection();
    if (command === 'lock') h.commands.toggleLock();
    expect(h.canvas()).toBe(before);
    expect(h.history.canUndo('a')).toBe(false);
  });

  it('delete removes the selection in one step and clears the selection', () => {
    const h = createHarness({ projects: [project('a', board())] });
    h.state.selection = ['n1', 'n2'];
    h.commands.deleteSelection();
    expect(h.items().map((candidate) => candidate.id)).toEqual(['n3']);
    expect(h.state.selection).toEqual([]);
    h.commands.stepHistory(false);
    expect(h.items()).toHaveLength(3);
  });

  it('duplicate appends the copies on top and selects them', () => {
    const h = createHarness({ projects: [project('a', board())] });
    h.state.selection = ['n2'];
    h.commands.duplicateSelection();
    const copy = h.items()[3]!;
    expect(copy).toMatchObject({ x: 332, y: 82 });
    expect(h.state.selection).toEqual([copy.id]);
  });

  it('lock locks a mixed selection, and unlocks one that is all locked', () => {
    const h = createHarness({ projects: [project('a', board())] });
    h.state.selection = ['n2', 'n3'];
    h.commands.toggleLock();
    expect(h.items().map((candidate) => candidate.locked === true)).toEqual([false, true, true]);
    h.commands.toggleLock();
    expect(h.items().map((candidate) => candidate.locked === true)).toEqual([false, false, false]);
    expect('locked' in h.items()[2]!).toBe(false);
  });

  it('group, align and reorder record a step only when the list is new', () => {
    const h = createHarness({ projects: [project('a', board())] });
    h.state.selection = ['n3'];
    h.commands.reorder('front');
    h.state.selection = ['n2'];
    h.commands.group();
    h.commands.align('left');
    expect(h.history.canUndo('a')).toBe(false);

    h.state.selection = ['n1'];
    h.commands.reorder('front');
    expect(h.items().map((candidate) => candidate.id)).toEqual(['n2', 'n3', 'n1']);
    h.state.selection = ['n1', 'n2'];
    h.commands.align('top');
    expect(h.items().find((candidate) => candidate.id === 'n2')!.y).toBe(0);
    h.commands.group();
    expect(new Set(h.items().filter((c) => c.id !== 'n3').map((c) => c.groupId)).size).toBe(1);
    h.commands.group(true);
    expect(h.items().every((candidate) => candidate.groupId === undefined)).toBe(true);

    for (let i = 0; i < 4; i++) h.commands.stepHistory(false);
    expect(h.items()).toEqual(board());
  });
});

describe('adding items', () => {
  it('selects the added items only on the open canvas, and not when asked not to', () => {
    const h = createHarness();
    h.commands.addItems([item('x')], 'b');
    expect(h.items('b').map((candidate) => candidate.id)).toEqual(['x']);
    expect(h.state.selection).toEqual([]);

    h.commands.createItem(item('y'), { select: false });
    expect(h.state.selection).toEqual([]);
    h.commands.createItem(item('z'));
    expect(h.state.selection).toEqual(['z']);
    expect(h.items('a').map((candidate) => candidate.id)).toEqual(['y', 'z']);
  });

  it('a new note and a new web page open the editor with a draft and add nothing', () => {
    const h = createHarness({ point: { x: 7, y: 8 } });
    h.commands.newNote({ x: 1, y: 2 });
    h.commands.newLink();
    h.commands.newLink({ x: -40, y: 95 });
    const [note, link, clicked] = h.state.editorRequests;
    expect(note).toMatchObject({ isNew: true, projectId: 'a', item: { type: 'text', x: 1, y: 2, content: '', textColor: '#000000', fill: '#ffffff' } });
    expect(link!.item).toMatchObject({ type: 'link', title: '', url: '', x: 7, y: 8, width: 320, height: 300, content: '' });
    expect(clicked!.item).toMatchObject({ type: 'link', x: -40, y: 95 });
    expect(link!.item).not.toHaveProperty('textColor');
    expect(link!.item).not.toHaveProperty('fill');
    expect(h.items()).toEqual([]);
  });

  it('a locked item does not open the editor', () => {
    const h = createHarness();
    h.commands.editItem(item('n', { locked: true }));
    expect(h.state.editorRequests).toEqual([]);
  });
});

describe('saving from the item editor', () => {
  const opened = item('l1', { type: 'link', url: 'https://a.example/', title: 'a.example' });

  it('a new item is added; the editor closes unless asked to stay open', () => {
    const h = createHarness();
    h.commands.saveEditedItem(item('new'), item('new', { content: 'hi' }), 'a', true, true);
    expect(h.items()).toHaveLength(1);
    expect(h.state.editorClosed).toBe(0);
    h.commands.saveEditedItem(item('new2'), item('new2'), 'a', true);
    expect(h.state.editorClosed).toBe(1);
  });

  it('carries over a preview that arrived while the editor was open', () => {
    const arrived = { ...opened, title: 'Page title', linkTitle: 'Page title', linkPreviewUrl: 'https://a.example/', assetId: 'p.png' };
    const h = createHarness({ projects: [project('a', [arrived])] });
    h.commands.saveEditedItem(opened, { ...opened, content: 'my note' }, 'a', false);
    expect(h.items()[0]).toMatchObject({ title: 'Page title', content: 'my note', assetId: 'p.png', linkPreviewUrl: 'https://a.example/' });
  });

  it('an item deleted meanwhile on an ordinary canvas is not brought back', () => {
    const h = createHarness();
    h.commands.saveEditedItem(opened, { ...opened, content: 'x' }, 'a', false);
    expect(h.items()).toEqual([]);
  });

  function liveDouble(conflict: boolean): LiveCanvasSupport {
    return {
      ...NO_LIVE_CANVAS,
      isLive: () => true,
      mergeItemFields: vi.fn((_before, edited, latest) => ({ item: { ...latest, content: edited.content }, conflict })),
    };
  }

  it('on a live canvas a conflict is reported once; the second save writes the merge', () => {
    const latest = { ...opened, content: 'theirs', title: 'Renamed' };
    const h = createHarness({ projects: [project('a', [latest])], live: liveDouble(true) });
    const edited = { ...opened, content: 'mine' };
    h.commands.saveEditedItem(opened, edited, 'a', false, true);
    expect(h.items()[0]).toBe(latest);
    expect(h.lastMessage()).toEqual({ message: '这张卡片已在另一端更改。再次保存将采用你编辑的字段。', error: true });
    expect(h.state.editorRequests.at(-1)).toMatchObject({ item: edited, original: opened });

    h.commands.saveEditedItem(opened, edited, 'a', false);
    expect(h.items()[0]).toMatchObject({ content: 'mine', title: 'Renamed' });
    expect(h.state.messages).toHaveLength(1);
  });

  it('on a live canvas an item deleted elsewhere is kept as a new card on the second save', () => {
    const h = createHarness({ projects: [project('a', [])], live: liveDouble(false) });
    const edited = { ...opened, content: 'draft' };
    h.commands.saveEditedItem(opened, edited, 'a', false);
    expect(h.items()).toEqual([]);
    expect(h.lastMessage()).toEqual({ message: '这张卡片已在另一端删除。再次保存可将草稿保留为新卡片。', error: true });

    h.commands.saveEditedItem(opened, edited, 'a', false);
    const added = h.items()[0]!;
    expect(added).toMatchObject({ content: 'draft', type: 'link' });
    expect(added.id).not.toBe(opened.id);
    expect(added.createdAt).not.toBe(opened.createdAt);
  });

  it('on a live canvas a merge without conflict is written at once', () => {
    const h = createHarness({ projects: [project('a', [opened])], live: liveDouble(false) });
    h.commands.saveEditedItem(opened, { ...opened, content: 'mine' }, 'a', false);
    expect(h.items()[0]!.content).toBe('mine');
    expect(h.state.messages).toEqual([]);
  });
});

describe('text written on a live canvas', () => {
  it('merges with the latest item, keeping what others changed, as one history step', () => {
    const opened = item('t', { content: 'old', x: 0 });
    const latest = { ...opened, x: 40 };
    const h = createHarness({ projects: [project('a', [latest])], live: live_canvas_support(() => true) });
    h.commands.liveTextCommit(opened, { ...opened, content: 'new' });
    expect(h.items()[0]).toMatchObject({ content: 'new', x: 40 });
    h.commands.stepHistory(false);
    expect(h.items()[0]).toMatchObject({ content: 'old', x: 40 });
  });

  it('writes nothing when the item was deleted elsewhere', () => {
    const opened = item('t', { content: 'old' });
    const h = createHarness({ projects: [project('a', [])], live: live_canvas_support(() => true) });
    h.commands.liveTextCommit(opened, { ...opened, content: 'new' });
    expect(h.items()).toEqual([]);
  });
});

describe('messages', () => {
  it('save now reports success, or the failure as an error with its detail', async () => {
    const flush = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error('disk on fire'));
    const h = createHarness({ flush });
    await h.commands.saveNow();
    expect(h.lastMessage()).toEqual({ message: '画布已保存' });
    await h.commands.saveNow();
    expect(h.lastMessage()).toEqual({ message: '操作未完成，请重试。', detail: 'disk on fire', error: true });
  });

  it('opening a link that a shared canvas stored as a script address opens nothing', async () => {
    const windowOpen = vi.spyOn(window, 'open').mockReturnValue(null);
    const h = createHarness();
    await h.commands.openLink(item('l', { type: 'link', url: 'javascript:alert(document.cookie)' }));
    expect(windowOpen).not.toHaveBeenCalled();
    expect(h.lastMessage()).toEqual({ message: '无法打开链接', error: true });
    await h.commands.openLink(item('l', { type: 'link', url: 'example.com' }));
    expect(windowOpen).toHaveBeenCalledWith('https://example.com/', '_blank', 'noopener,noreferrer');
    windowOpen.mockRestore();
  });

  it('a gesture conflict on a live canvas shows its error', () => {
    const h = createHarness();
    h.commands.gestureConflict();
    expect(h.lastMessage()).toEqual({ message: '所选卡片已在另一端更改，请重新拖动。', error: true });
  });
});
