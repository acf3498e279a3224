// The editor's context menu on a page of its own: a right click anywhere opens the item menu
// of a fixed two-item selection at the pointer, and every chosen entry is recorded.

import { useState } from 'react';
import { ContextMenu } from '../src/editor/ContextMenu';
import { itemMenuEntries, type ItemMenuActions } from '../src/editor/itemMenus';
import type { CanvasItem } from '../src/model/types';

declare global {
  var __plumweftMenus: { chosen: string[] } | undefined;
}

const ITEMS: CanvasItem[] = ['a', 'b'].map((id, index) => ({
  id,
  type: 'shape',
  shape: 'rectangle',
  title: id,
  createdAt: '2026-01-01T00:00:00.000Z',
  x: index * 200,
  y: 0,
  width: 160,
  height: 120,
}));

const record = (name: string) => () => {
  globalThis.__plumweftMenus?.chosen.push(name);
};

const ACTIONS: ItemMenuActions = {
  edit: record('edit'),
  refreshLinkPreview: record('refreshLinkPreview'),
  copy: record('copy'),
  download: record('download'),
  duplicate: record('duplicate'),
  group: record('group'),
  ungroup: record('ungroup'),
  openAlignment: record('openAlignment'),
  setLocked: (locked) => record(locked ? 'lock' : 'unlock')(),
  reorder: (mode) => record(`reorder:${mode}`)(),
  remove: record('remove'),
};

export function MenusPage() {
  const [menu, setMenu] = useState<{ x: number; y: number } | undefined>(undefined);
  globalThis.__plumweftMenus ??= { chosen: [] };
  return (
    <div
      data-testid="menu-surface"
      style={{ position: 'fixed', inset: 0 }}
      onContextMenu={(event) => {
        event.preventDefault();
        setMenu({ x: event.clientX, y: event.clientY });
      }}
    >
      <button type="button" data-testid="outside" style={{ position: 'absolute', left: 20, top: 20 }}>
        outside
      </button>
      {menu !== undefined && (
        <ContextMenu
          key={`${menu.x},${menu.y}`}
          x={menu.x}
          y={menu.y}
          entries={itemMenuEntries(ITEMS, ['a', 'b'], ACTIONS)}
          onClose={() => setMenu(undefined)}
        />
      )}
    </div>
  );
}
