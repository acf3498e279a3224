// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { set_ui_language } from '../../frame/i18n/language';
import { openCanvasDeleteQuestion } from './CanvasConfirmDialog';
import { rowDisabled } from './CanvasRowList';
import { CanvasSidebar, type CanvasSidebarProps } from './CanvasSidebar';
import { row } from './canvasRowFixtures';
import { workspaceCloudDouble } from './workspaceCloudDouble';
import { conversionBlock } from './LegacyCanvasView';
import { dropTarget, edgeScroll, type RowBox } from './rowReorder';

beforeEach(() => set_ui_language('zh-CN'));
afterEach(cleanup);

describe('drag geometry', () => {
  const list = { left: 0, right: 200, top: 100, bottom: 400 };
  const boxes: RowBox[] = [
    { id: 'a', kind: 'cloud', top: 110, bottom: 140 },
    { id: 'b', kind: 'cloud', top: 140, bottom: 170 },
    { id: 'l', kind: 'local', top: 170, bottom: 200 },
  ];

  it.each([
    ['the upper half of a row places before it', 'a', 50, 145, { targetId: 'b', placement: 'before', blocked: false }],
    ['the lower half places after it', 'a', 50, 165, { targetId: 'b', placement: 'after', blocked: false }],
    ['a row of another kind blocks', 'a', 50, 180, { targetId: null, placement: 'before', blocked: true }],
    ['36 px above the group still reaches the nearest row', 'b', 50, 75, { targetId: 'a', placement: 'before', blocked: false }],
    ['further away is no target', 'b', 50, 70, { targetId: null, placement: 'after', blocked: true }],
    ['outside the list horizontally is no target', 'a', 250, 145, { targetId: null, placement: 'after', blocked: true }],
    ['over the dragged row itself moves nothing', 'a', 50, 115, { targetId: null, placement: 'before', blocked: false }],
  ] as const)('%s', (_, moved, x, y, expected) => expect(dropTarget(x, y, boxes, list, moved, 'cloud')).toEqual(expected));

  it('scrolls 12 px within 24 px of either edge', () => {
    expect([edgeScroll(110, list), edgeScroll(250, list), edgeScroll(390, list)]).toEqual([-12, 0, 12]);
  });
});

describe('row rules', () => {
  const state = (patch: object) => ({ ...workspaceCloudDouble(null, () => undefined).state, ...patch });

  it.each([
    ['an idle online row', row('a'), {}, false],
    ['during an account activity', row('a'), { activity: 'sync' }, true],
    ['the active row during an activity', row('a', { active: true }), { activity: 'sync' }, false],
    ['not cached while offline', row('a', { cached: false }), { online: false }, true],
    ['cached while offline', row('a'), { online: false }, false],
  ] as const)('%s: disabled %s', (_, r, patch, expected) => expect(rowDisabled(r, state(patch))).toBe(expected));

  it('asks without a backup promise in the cloud workspace', () => {
    expect(openCanvasDeleteQuestion('Trip', false)).toBe('删除「Trip」？可从备份恢复。');
    expect(openCanvasDeleteQuestion('Trip', true)).toBe('删除「Trip」？删除后无法从备份恢复。');
    set_ui_language('en');
    expect(openCanvasDeleteQuestion('Trip', true)).not.toMatch(/restore it from a backup/);
  });

  it.each([
    ['already converted', { converted: true, online: false }, true, '已转为云画布，这里是保留的原画布'],
    ['offline', { online: false }, true, '当前离线，联网后可以转为云画布。'],
    ['at the limit', { limitReason: 'full' }, true, 'full'],
    ['busy', { busy: true }, true, null],
    ['free', {}, false, null],
  ] as const)('conversion %s', (_, patch, disabled, reason) => {
    expect(conversionBlock({ converted: false, busy: false, online: true, limitReason: null, ...patch })).toEqual({ disabled, reason });
  });
});

describe('sidebar', () => {
  function props(patch: Partial<CanvasSidebarProps> = {}): CanvasSidebarProps {
    return {
      cloud: workspaceCloudDouble(
        { schemaVersion: 2, activeProjectId: 'a', projects: [{ id: 'a', name: 'Trip', createdAt: '', updatedAt: '', viewport: { x: 0, y: 0, zoom: 1 }, items: [] }] },
        () => undefined,
      ),
      desktop: true,
      channel: null,
      collapsed: false,
      onToggleCollapsed: vi.fn(),
      narrow: false,
      overlayOpen: false,
      onOverlayChange: vi.fn(),
      openCanvasIds: new Set(['a']),
      onOpenRow: vi.fn(),
      onRenameRow: vi.fn(),
      onDeleteRow: vi.fn(),
      onNewCanvas: vi.fn(),
      onImport: vi.fn(),
      onHelp: vi.fn(),
      onBeforeLeave: async () => undefined,
      ...patch,
    };
  }

  it.each([
    ['test', true],
    ['stable', false],
  ])('the desktop brand with channel %s shows the test badge: %s', (channel, shown) => {
    render(<CanvasSidebar {...props({ channel })} />);
    expect(screen.getByText('苇匣')).toBeTruthy();
    expect(screen.queryByText('测试版') !== null).toBe(shown);
  });

  it('the browser brand links home and says 网页版', () => {
    render(<CanvasSidebar {...props({ desktop: false })} />);
    const link = screen.getByRole('link');
    expect(link.getAttribute('href')).toMatch(/^https:\/\//);
    expect(link.textContent).toContain('网页版');
  });

  it('a row: click opens, double-click renames, the item count is blank for 0, the menu offers rename and delete', () => {
    const p = props();
    render(<CanvasSidebar {...p} />);
    const button = screen.getByRole('button', { name: /Trip/ });
    expect(button.getAttribute('aria-current')).toBe('page');
    expect(button.querySelector('.canvas-row-count')?.textContent).toBe('');
    fireEvent.click(button);
    expect(p.onOpenRow).toHaveBeenCalledWith(expect.objectContaining({ id: 'a' }));
    fireEvent.doubleClick(button);
    expect(p.onRenameRow).toHaveBeenCalledWith(expect.objectContaining({ id: 'a' }));
    fireEvent.contextMenu(button, { clientX: 10, clientY: 10 });
    expect(screen.getAllByRole('menuitem').map((item) => item.textContent)).toEqual(['重命名画布', '删除画布']);
  });

  it('the column button flips the preference; a narrow window opens the overlay instead', () => {
    const p = props();
    const view = render(<CanvasSidebar {...p} />);
    fireEvent.click(screen.getByRole('button', { name: '收起画布栏' }));
    expect(p.onToggleCollapsed).toHaveBeenCalled();
    view.rerender(<CanvasSidebar {...p} narrow />);
    expect(screen.queryByRole('navigation')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '展开画布栏' }));
    expect(p.onOverlayChange).toHaveBeenCalledWith(true);
    expect(p.onToggleCollapsed).toHaveBeenCalledTimes(1);
  });
});
