import { beforeEach, describe, expect, it, vi } from 'vitest';
import { set_ui_language } from '../frame/i18n/language.ts';
import type { CanvasItem } from '../model/types.ts';
import { createHarness, item, project, type Harness } from './commandHarness.fixtures.ts';
import { EditorHistory, HISTORY_LIMIT } from './editorHistory.ts';
import { NO_LIVE_CANVAS } from './liveCanvas.ts';

beforeEach(() => set_ui_language('zh-CN'));

function moved(items: readonly CanvasItem[], id: string, x: number): CanvasItem[] {
  return items.map((candidate) => (candidate.id === id ? { ...candidate, x } : candidate));
}

function drag(harness: Harness, id: string, moves: number, step = 5): void {
  for (let i = 1; i <= moves; i++) harness.commands.recordChange(moved(harness.items(), id, i * step), i === moves ? true : false);
}

describe('one step per gesture', () => {
  it('a drag of 30 pointer moves is one step; undo restores the start and redo the end', () => {
    const h = createHarness({ projects: [project('a', [item('n1', { x: 0 })])] });
    drag(h, 'n1', 30);
    expect(h.items()[0]!.x).toBe(150);

    h.commands.stepHistory(false);
    expect(h.items()[0]!.x).toBe(0);
    expect(h.history.canUndo('a')).toBe(false);

    h.commands.stepHistory(true);
    expect(h.items()[0]!.x).toBe(150);
    h.commands.stepHistory(true);
    expect(h.items()[0]!.x).toBe(150);
  });

  it('a finished change equal to where it began leaves no step', () => {
    const h = createHarness({ projects: [project('a', [item('n1')])] });
    h.commands.recordChange(moved(h.items(), 'n1', 40), false);
    h.commands.recordChange(moved(h.items(), 'n1', 0), true);
    expect(h.history.canUndo('a')).toBe(false);
  });

  it('undo clears the selection and stamps the canvas', () => {
    const h = createHarness({ projects: [project('a', [item('n1')])] });
    h.commands.recordChange(moved(h.items(), 'n1', 9));
    const stamped = h.canvas().updatedAt;
    h.state.selection = ['n1'];
    h.commands.stepHistory(false);
    expect(h.state.selection).toEqual([]);
    expect(h.canvas().updatedAt > stamped).toBe(true);
  });
});

describe('history per canvas', () => {
  it('undo after switching away and back undoes that canvas only', () => {
    const h = createHarness({ projects: [project('a', [item('a1')]), project('b', [item('b1')])] });
    h.commands.recordChange(moved(h.items(), 'a1', 10));
    h.open('b');
    h.commands.recordChange(moved(h.items(), 'b1', 20));
    h.open('a');

    h.commands.stepHistory(false);
    expect(h.items('a')[0]!.x).toBe(0);
    expect(h.items('b')[0]!.x).toBe(20);

    h.open('b');
    h.commands.stepHistory(false);
    expect(h.items('b')[0]!.x).toBe(0);
  });

  it('a gesture still open when another canvas opens becomes a step of its own canvas', () => {
    const h = createHarness({ projects: [project('a', [item('a1')]), project('b', [item('b1')])] });
    h.commands.recordChange(moved(h.items(), 'a1', 5), false);
    h.commands.recordChange(moved(h.items(), 'a1', 50), false);
    h.open('b');
    expect(h.history.snapshot).toBeNull();
    // A later finished change on b must not take a's gesture start as its base.
    h.commands.recordChange(moved(h.items(), 'b1', 7));
    h.commands.stepHistory(false);
    expect(h.items('b')[0]!.x).toBe(0);

    h.open('a');
    h.commands.stepHistory(false);
    expect(h.items('a')[0]!.x).toBe(0);
  });

  it(`keeps ${HISTORY_LIMIT} steps: the 81st drops the oldest`, () => {
    const h = createHarness({ projects: [project('a', [item('n1', { x: 0 })])] });
    for (let step = 1; step <= HISTORY_LIMIT + 1; step++) h.commands.recordChange(moved(h.items(), 'n1', step));
    for (let i = 0; i < HISTORY_LIMIT + 5; i++) h.commands.stepHistory(false);
    expect(h.items()[0]!.x).toBe(1);
  });

  it('any new change clears the redo stack', () => {
    const h = createHarness({ projects: [project('a', [item('n1')])] });
    h.commands.recordChange(moved(h.items(), 'n1', 1));
    h.commands.recordChange(moved(h.items(), 'n1', 2));
    h.commands.stepHistory(false);
    expect(h.history.canRedo('a')).toBe(true);
    h.commands.recordChange(moved(h.items(), 'n1', 3));
    expect(h.history.canRedo('a')).toBe(false);
    h.commands.stepHistory(true);
    expect(h.items()[0]!.x).toBe(3);
  });

  it('clearing (a generation change) forgets every canvas and the open gesture', () => {
    const h = createHarness({ projects: [project('a', [item('n1')])] });
    h.commands.recordChange(moved(h.items(), 'n1', 1));
    h.commands.recordChange(moved(h.items(), 'n1', 2), false);
    h.history.clear();
    h.commands.stepHistory(false);
    expect(h.items()[0]!.x).toBe(2);
    expect(h.history.snapshot).toBeNull();
  });
});

describe('the local desktop view and live canvases', () => {
  it('applies no change, and records none, while edits are blocked', () => {
    const h = createHarness({ projects: [project('a', [item('n1')])] });
    h.state.editsBlocked = true;
    h.commands.recordChange(moved(h.items(), 'n1', 30));
    expect(h.items()[0]!.x).toBe(0);
    h.state.editsBlocked = false;
    expect(h.history.canUndo('a')).toBe(false);
  });

  it('undo on a live canvas re-applies the step on top of changes made by others', () => {
    const mergeUndoStep = vi.fn((current, _expected, desired) => ({
      ...current,
      items: current.items.map((candidate: CanvasItem) =>
        candidate.id === 'mine' ? desired.items.find((d: CanvasItem) => d.id === 'mine') : candidate,
      ),
    }));
    const h = createHarness({
      projects: [project('a', [item('mine'), item('theirs')])],
      live: { ...NO_LIVE_CANVAS, isLive: (id) => id === 'a', mergeUndoStep },
    });
    h.commands.recordChange(moved(h.items(), 'mine', 40));
    // Someone else moves their item; that change arrives without a history step.
    h.context.change((ws) => ({
      ...ws,
      projects: ws.projects.map((p) => ({ ...p, items: moved(p.items, 'theirs', 99) })),
    }));
    h.commands.stepHistory(false);
    expect(mergeUndoStep).toHaveBeenCalledOnce();
    expect(h.items().map((candidate) => candidate.x)).toEqual([0, 99]);
    // The redo entry holds the merged state as its start.
    h.commands.stepHistory(true);
    expect(mergeUndoStep).toHaveBeenCalledTimes(2);
  });
});

const picture = (id: string, assetId: string): CanvasItem => item(id, { type: 'image', assetId });

describe('EditorHistory.assetIds', () => {
  it('names what an undo, a redo or the open gesture could bring back', () => {
    const history = new EditorHistory();
    const deleted = [picture('i1', 'deleted.png')];
    history.record('p1', deleted, [], true);
    history.record('p2', [picture('i2', 'redone.png')], [picture('i2', 'redone.png'), picture('i3', 'added.png')], true);
    expect(history.step('p2', [picture('i2', 'redone.png'), picture('i3', 'added.png')], false)).toBeDefined();
    history.record('p3', [picture('i4', 'gesture.png')], [], false);
    expect([...history.assetIds()].sort()).toEqual(['added.png', 'deleted.png', 'gesture.png', 'redone.png']);
    history.clear();
    expect(history.assetIds().size).toBe(0);
  });
});
