// The item editor dialog over a board, with the toolbar's shape menu and pen, and a themed
// select beside it. A small shell stores what the dialog saves, as the editor shell would,
// and tests drive it through globalThis.__plumweftItemEditor.

import { useEffect, useRef, useState } from 'react';
import { Board, type BoardTool } from '../src/board/Board';
import { ItemEditorDialog } from '../src/editor/ItemEditorDialog';
import { ThemedSelect, type SelectOption } from '../src/editor/ThemedSelect';
import { translate } from '../src/frame/i18n/translate';
import { PEN_DEFAULT, type PenSettings } from '../src/model/pen';
import type { CanvasItem, Project } from '../src/model/types';

interface Editing {
  item: CanvasItem;
  original: CanvasItem | undefined;
  colorsOnly: boolean;
}

export interface ItemEditorPageState {
  items: CanvasItem[];
  tool: BoardTool;
  pen: PenSettings;
  editing: boolean;
  saved: CanvasItem[];
  closes: number;
  language: string;
}

export interface ItemEditorPageHandle {
  load(items: CanvasItem[], tool?: BoardTool): void;
  /** Opens the dialog on one of the loaded items (or on a new draft given whole). */
  edit(item: string | CanvasItem, options?: { original?: CanvasItem; colorsOnly?: boolean }): void;
  state(): ItemEditorPageState;
  /** Which of the select's options are disabled. */
  disableOptions(values: string[]): void;
}

declare global {
  var __plumweftItemEditor: ItemEditorPageHandle | undefined;
}

const LANGUAGES: readonly SelectOption<string>[] = [
  { value: 'zh-CN', label: '简体中文' },
  { value: 'zh-TW', label: '繁體中文' },
  { value: 'en', label: 'English' },
];

function projectOf(items: CanvasItem[]): Project {
  return {
    id: 'canvas-1',
    name: '测试画布',
    createdAt: '2026-01-01T00:00:00.000Z',
    updatedAt: '2026-01-01T00:00:00.000Z',
    viewport: { x: 0, y: 0, zoom: 1 },
    items,
  };
}

const INITIAL: ItemEditorPageState = { items: [], tool: 'select', pen: PEN_DEFAULT, editing: false, saved: [], closes: 0, language: 'zh-CN' };

export function ItemEditorPage() {
  const [state, setState] = useState<ItemEditorPageState>(INITIAL);
  const [editing, setEditing] = useState<Editing | undefined>(undefined);
  const [disabled, setDisabled] = useState<readonly string[]>([]);
  const [selectedIds, setSelectedIds] = useState<string[]>([]);
  const stateRef = useRef(state);
  stateRef.current = { ...state, editing: editing !== undefined };
  // Each opening is a fresh dialog, as the shell mounts one per edit.
  const [opening, setOpening] = useState(0);

  useEffect(() => {
    globalThis.__plumweftItemEditor = {
      load: (items, tool = 'select') => {
        const loaded = { ...INITIAL, items, tool };
        setEditing(undefined);
        setState(loaded);
        // An edit asked for before the page renders again finds the items just loaded.
        stateRef.current = loaded;
      },
      edit: (target, options = {}) => {
        const item = typeof target === 'string' ? stateRef.current.items.find((candidate) => candidate.id === target) : target;
        if (item === undefined) throw new Error(`no item ${String(target)}`);
        setOpening((count) => count + 1);
        setEditing({ item, original: options.original, colorsOnly: options.colorsOnly === true });
      },
      state: () => stateRef.current,
      disableOptions: (values) => setDisabled(values),
    };
    document.body.dataset.itemEditorReady = 'true';
    return () => {
      globalThis.__plumweftItemEditor = undefined;
    };
  }, []);

  const close = () => {
    setEditing(undefined);
    setState((current) => ({ ...current, closes: current.closes + 1 }));
  };
  const save = (item: CanvasItem) => {
    setEditing(undefined);
    setState((current) => ({
      ...current,
      saved: [...current.saved, item],
      items: current.items.some((candidate) => candidate.id === item.id)
        ? current.items.map((candidate) => (candidate.id === item.id ? item : candidate))
        : [...current.items, item],
    }));
  };

  return (
    <div style={{ position: 'fixed', inset: 0 }}>
      <Board
        project={projectOf(state.items)}
        selectedIds={selectedIds}
        onSelectionChange={setSelectedIds}
        onItemsChange={(items) => setState((current) => ({ ...current, items: [...items] }))}
        onViewportChange={() => undefined}
        onCreate={(item) => setState((current) => ({ ...current, items: [...current.items, item] }))}
        onEditItem={(item) => {
          setOpening((count) => count + 1);
          setEditing({ item, original: undefined, colorsOnly: false });
        }}
        assetUrl={() => undefined}
        mediaScope="local"
        tool={state.tool}
        onToolChange={(tool) => setState((current) => ({ ...current, tool }))}
        pen={state.pen}
        onPenChange={(pen) => setState((current) => ({ ...current, pen }))}
      />
      <div style={{ position: 'fixed', top: 12, left: 12, zIndex: 5 }} data-testid="select-host">
        <ThemedSelect
          label={translate('语言')}
          value={state.language}
          options={LANGUAGES.map((option) => ({ ...option, disabled: disabled.includes(option.value) }))}
          onChange={(language) => setState((current) => ({ ...current, language }))}
        />
      </div>
      {editing !== undefined && (
        <ItemEditorDialog
          key={opening}
          item={editing.item}
          {...(editing.original !== undefined ? { original: editing.original } : {})}
          colorsOnly={editing.colorsOnly}
          onSave={save}
          onClose={close}
        />
      )}
    </div>
  );
}
