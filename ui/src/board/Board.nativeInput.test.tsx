// The desktop window on a Mac: wheel events do nothing and the window's native
// canvas input moves the view instead.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Project, Viewport } from '../model/types.ts';

vi.mock('../frame/bridge/transport.ts', async (original) => ({ ...(await original<object>()), IS_DESKTOP_MAC: true }));

const { Board } = await import('./Board.tsx');
const { NATIVE_CANVAS_INPUT_EVENT } = await import('./nativeInput.ts');

const project: Project = {
  id: 'c',
  name: 'c',
  createdAt: '2026-01-01T00:00:00.000Z',
  updatedAt: '2026-01-01T00:00:00.000Z',
  viewport: { x: 0, y: 0, zoom: 1 },
  items: [],
};

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame'] });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function mount() {
  const reported: Viewport[] = [];
  const view = render(
    <Board
      project={project}
      selectedIds={[]}
      tool="select"
      assetUrl={() => undefined}
      onSelectionChange={() => undefined}
      onItemsChange={() => undefined}
      onViewportChange={(viewport) => reported.push(viewport)}
      onCreate={() => undefined}
      onToolChange={() => undefined}
    />,
  );
  const board = view.container.querySelector('.board') as HTMLElement;
  // jsdom lays nothing out: the whole window is the board.
  document.elementFromPoint = () => board;
  return { board, reported };
}

const flush = () => act(() => vi.advanceTimersToNextFrame());

describe('native canvas input on the desktop window of a Mac', () => {
  it('consumes wheel events without effect', () => {
    const { board, reported } = mount();
    const notch = new WheelEvent('wheel', { deltaY: 100, bubbles: true, cancelable: true });
    fireEvent(board, notch);
    flush();
    expect(notch.defaultPrevented).toBe(true);
    expect(reported).toEqual([]);
  });

  it('pans and zooms from the window event, and ignores details that do not check out', () => {
    const { reported } = mount();
    const send = (detail: unknown) => act(() => window.dispatchEvent(new CustomEvent(NATIVE_CANVAS_INPUT_EVENT, { detail })));
    send({ kind: 'pan', dx: 30, dy: -10, x: 5, y: 5 });
    flush();
    expect(reported.at(-1)).toEqual({ x: -30, y: 10, zoom: 1 });
    send({ kind: 'zoom', factor: 2, x: 100, y: 0 });
    flush();
    expect(reported.at(-1)).toEqual({ x: 100 - 130 * 2, y: 0 - -10 * 2, zoom: 2 }); // about the window point
    const count = reported.length;
    send({ kind: 'zoom', factor: -1, x: 100, y: 0 });
    send({ kind: 'pan', dx: Number.NaN, dy: 0, x: 0, y: 0 });
    flush();
    expect(reported).toHaveLength(count);
  });
});
