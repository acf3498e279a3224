// The editor's controls on a page of their own, under a recording shell: a right click
// anywhere opens the item menu of a fixed two-item selection at the pointer; the editor's
// keyboard listeners are installed over a search bar, a note heading and a note editor. Every
// chosen entry and every command the keyboard runs is recorded.

import { useState } from 'react';
import { ContextMenu } from '../src/editor/ContextMenu';
import { useEditorShortcuts } from '../src/editor/editorShortcuts';
import { itemMenuEntries, type ItemMenuActions } from '../src/editor/itemMenus';
import { SearchBar } from '../src/editor/SearchBar';
import { DEFAULT_IMMERSIVE_SHORTCUT } from '../src/model/shortcuts';
import type { CanvasItem } from '../src/model/types';

declare global {
  var __plumweftMenus: { chosen: string[]; commands: string[] } | undefined;
}

const ITEMS: CanvasItem[] = ['a', 'b'].map((id, index) => ({
  id,
  type: 'shape',
  shape: 'rectangle',
  title: id === 'a' ? 'cats and dogs' : 'Square',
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

const recordCommand = (name: string) => {
  globalThis.__plumweftMenus?.commands.push(name);
};

export function MenusPage() {
  const [menu, setMenu] = useState<{ x: number; y: number } | undefined>(undefined);
  const [query, setQuery] = useState('');
  globalThis.__plumweftMenus ??= { chosen: [], commands: [] };
  useEditorShortcuts({
    conditions: () => ({
      switching: false,
      localDesktopView: false,
      dialogOpen: false,
      contextMenuOpen: menu !== undefined,
      immersive: false,
      canvasOpen: true,
      hasSelection: true,
      desktop: false,
    }),
    immersiveShortcut: () => DEFAULT_IMMERSIVE_SHORTCUT,
    run: recordCommand,
    toggleImmersive: () => recordCommand('toggleImmersive'),
    paste: (action) => recordCommand(`paste:${action}`),
  });
  return (
    <div
      style={{ position: 'fixed', inset: 0 }}
      onContextMenu={(event) => {
        event.preventDefault();
        setMenu({ x: event.clientX, y: event.clientY });
      }}
    >
      {/* Focusable as the board is, and holding no text, so that a click on it takes the focus
          and places no caret in the note editor beside it. */}
      <div data-testid="menu-surface" tabIndex={0} style={{ position: 'absolute', inset: 0, outline: 'none' }} />
      <button type="button" data-testid="outside" style={{ position: 'absolute', left: 20, top: 20 }}>
        outside
      </button>
      <div style={{ position: 'absolute', left: 20, top: 80 }}>
        <SearchBar
          items={ITEMS}
          query={query}
          onQueryChange={setQuery}
          onPick={(item) => {
            recordCommand(`pick:${item.id}`);
            setQuery('');
          }}
          canUndo={false}
          canRedo={false}
          onUndo={() => {}}
          onRedo={() => {}}
        />
      </div>
      <h1 data-testid="heading" style={{ position: 'absolute', left: 500, top: 60, margin: 0 }}>
        Cats and dogs
      </h1>
      <div data-testid="note-editor" contentEditable suppressContentEditableWarning style={{ position: 'absolute', left: 500, top: 140, width: 200 }}>
        a note
      </div>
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
