// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { ContextMenu, menuPosition, type ContextMenuEntry } from './ContextMenu';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('menuPosition', () => {
  const menu = { width: 200, height: 300 };
  const view = { width: 1000, height: 700 };
  it.each([
    ['room enough', { x: 100, y: 100 }, { left: 100, top: 100 }],
    ['near the bottom-right corner', { x: 990, y: 690 }, { left: 792, top: 392 }],
    ['at the top-left edge', { x: 2, y: -5 }, { left: 8, top: 8 }],
  ])('%s', (_name, point, expected) => {
    expect(menuPosition(point, menu, view)).toEqual(expected);
  });

  it('a menu larger than the window keeps its top-left corner 8 px inside', () => {
    expect(menuPosition({ x: 50, y: 50 }, { width: 2000, height: 2000 }, view)).toEqual({ left: 8, top: 8 });
  });
});

function entries(runs: Record<string, () => void> = {}): ContextMenuEntry[] {
  return [
    { label: 'one', disabled: true, run: runs.one ?? (() => {}) },
    { label: 'two', run: runs.two ?? (() => {}) },
    { label: 'three', disabled: true, run: () => {} },
    { label: 'four', run: runs.four ?? (() => {}) },
    { label: 'five', danger: true, run: () => {} },
  ];
}

describe('ContextMenu', () => {
  it('opened near the bottom-right corner is moved so its whole box stays 8 px inside the window', () => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ width: 180, height: 240 } as DOMRect);
    render(<ContextMenu x={window.innerWidth - 5} y={window.innerHeight - 5} entries={entries()} onClose={() => {}} />);
    const menu = screen.getByRole('menu');
    expect(menu.style.left).toBe(`${window.innerWidth - 180 - 8}px`);
    expect(menu.style.top).toBe(`${window.innerHeight - 240 - 8}px`);
  });

  it('focuses the first enabled entry and moves cyclically over the enabled ones', () => {
    render(<ContextMenu x={10} y={10} entries={entries()} onClose={() => {}} />);
    const focused = () => (document.activeElement as HTMLElement).textContent;
    expect(focused()).toBe('two');
    const menu = screen.getByRole('menu');
    const walk = (key: string) => {
      fireEvent.keyDown(document.activeElement as HTMLElement, { key });
      return focused();
    };
    expect([walk('ArrowDown'), walk('ArrowDown'), walk('ArrowDown')]).toEqual(['four', 'five', 'two']);
    expect([walk('ArrowUp'), walk('ArrowUp')]).toEqual(['five', 'four']);
    expect(menu.contains(document.activeElement)).toBe(true);
  });

  it('runs a chosen entry once and closes; a disabled one does nothing', () => {
    const two = vi.fn();
    const one = vi.fn();
    const onClose = vi.fn();
    render(<ContextMenu x={10} y={10} entries={entries({ one, two })} onClose={onClose} />);
    fireEvent.click(screen.getByText('one'));
    expect(one).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('two'));
    expect(two).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['Escape', () => fireEvent.keyDown(document.activeElement as HTMLElement, { key: 'Escape' })],
    ['Tab', () => fireEvent.keyDown(document.activeElement as HTMLElement, { key: 'Tab' })],
    ['a press outside', () => fireEvent.pointerDown(document.body)],
    ['a context request elsewhere', () => fireEvent.contextMenu(document.body)],
    ['the window losing focus', () => window.dispatchEvent(new FocusEvent('blur'))],
  ])('closes on %s', (_name, act) => {
    const onClose = vi.fn();
    render(<ContextMenu x={10} y={10} entries={entries()} onClose={onClose} />);
    act();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('suppresses its own context menu and stays open for a press inside', () => {
    const onClose = vi.fn();
    render(<ContextMenu x={10} y={10} entries={entries()} onClose={onClose} />);
    fireEvent.pointerDown(screen.getByText('two'));
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    screen.getByText('four').dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(onClose).not.toHaveBeenCalled();
  });
});
