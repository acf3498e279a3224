// Files dragged onto the desktop window from another program arrive as the host's event with
// the drop point in the page; the board hands their paths on at the world point under it.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { set_host_transport } from '../frame/bridge/transport.ts';
import { fake_host, type FakeHost } from '../frame/testing/fakeHost.ts';
import { NATIVE_FILE_DROP_EVENT } from '../intake/nativeFileDrop.ts';
import type { Project } from '../model/types.ts';
import { Board } from './Board.tsx';

const project: Project = {
  id: 'c',
  name: 'c',
  createdAt: '2026-01-01T00:00:00.000Z',
  updatedAt: '2026-01-01T00:00:00.000Z',
  viewport: { x: 100, y: -40, zoom: 2 },
  items: [],
};

let host: FakeHost;
beforeEach(() => {
  host = fake_host();
  set_host_transport(host);
});
afterEach(() => {
  cleanup();
  set_host_transport(null);
});

function mount({ readOnly = false, onImportPaths = vi.fn() } = {}) {
  const view = render(
    <Board
      project={project}
      selectedIds={[]}
      tool="select"
      readOnly={readOnly}
      assetUrl={() => undefined}
      onSelectionChange={() => undefined}
      onItemsChange={() => undefined}
      onViewportChange={() => undefined}
      onCreate={() => undefined}
      onToolChange={() => undefined}
      onImportPaths={onImportPaths}
    />,
  );
  const board = view.container.querySelector('.board') as HTMLElement;
  return { board, onImportPaths, unmount: view.unmount };
}

const drop = (payload: unknown) => act(() => host.fire(NATIVE_FILE_DROP_EVENT, payload));

describe('files dropped from another program', () => {
  it('go to the world point under the drop, only when dropped on the board', () => {
    const { board, onImportPaths } = mount();
    let under: Element | null = board;
    document.elementFromPoint = () => under;
    drop({ paths: ['/home/u/a.png', '/home/u/clip.mp4'], x: 300, y: 160 });
    expect(onImportPaths).toHaveBeenCalledWith(['/home/u/a.png', '/home/u/clip.mp4'], { x: 100, y: 100 });

    under = document.body;
    drop({ paths: ['/home/u/b.png'], x: 300, y: 160 });
    drop({ paths: ['relative.png'], x: 300, y: 160 });
    expect(onImportPaths).toHaveBeenCalledTimes(1);
  });

  it('are refused by a read-only board, and no longer heard once the board is gone', () => {
    const readOnly = mount({ readOnly: true });
    document.elementFromPoint = () => readOnly.board;
    drop({ paths: ['/home/u/a.png'], x: 1, y: 1 });
    expect(readOnly.onImportPaths).not.toHaveBeenCalled();
    readOnly.unmount();
    expect(host.listeners.get(NATIVE_FILE_DROP_EVENT)?.size ?? 0).toBe(0);
  });
});
