// The canvas board on a page of its own, inside a small recording shell: the
// shell applies what the board reports, as the editor shell would, and keeps
// every call so that tests can read what the board asked for.

import { memo, useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { assetUrl as hostAssetUrl, type AssetPurpose } from '../src/host/assetUrl';
import { objectAddressFor } from '../src/storage/objectAddresses';
import { IS_DESKTOP } from '../src/frame/bridge/transport';
import { Board, type BoardTool } from '../src/board/Board';
import { boardRenderStats } from '../src/board/BoardItem';
import { farLayerStats } from '../src/board/FarLayer';
import { forceRenderingMode, type RenderingMode } from '../src/board/farRendering';
import type { CanvasItem, Project, Viewport } from '../src/model/types';

interface ShellState {
  project: Project;
  selectedIds: string[];
  tool: BoardTool;
  snapping: boolean;
  readOnly: boolean;
  live: boolean;
  immersive: boolean;
  grid: boolean;
  fitSignal: number;
  focusItemId: string | undefined;
  missingAssets: string[];
  /** On the desktop: the folder whose files the host serves, as the storage facade's media folder. */
  mediaFolder: string | undefined;
  /** Page addresses by asset id (object addresses, as the web edition's store gives them). */
  mediaAddresses: Readonly<Record<string, string>> | undefined;
}

type Call = { name: string } & Record<string, unknown>;

declare global {
  var __plumweftBoard:
    | {
        load(state: Partial<ShellState>): void;
        set(state: Partial<ShellState>): void;
        state(): ShellState;
        calls(): Call[];
        clearCalls(): void;
        fit(): void;
        /** Renders of item components, and of those already mounted. */
        renders(): number;
        rerenders(): number;
        draws(): number;
        /** Milliseconds spent drawing canvas layers. */
        drawTime(): number;
        /** Pins the DOM or the far rendering; undefined lets zoom and count decide. */
        rendering(mode: RenderingMode | undefined): void;
        /** A page address for a file, as the web edition's store makes them. */
        objectAddress(blob: Blob): string;
      }
    | undefined;
}

const EMPTY_PROJECT: Project = {
  id: 'canvas-1',
  name: '测试画布',
  createdAt: '2026-01-01T00:00:00.000Z',
  updatedAt: '2026-01-01T00:00:00.000Z',
  viewport: { x: 0, y: 0, zoom: 1 },
  items: [],
};

const INITIAL: ShellState = {
  project: EMPTY_PROJECT,
  selectedIds: [],
  tool: 'select',
  snapping: false,
  readOnly: false,
  live: false,
  immersive: false,
  grid: true,
  fitSignal: 0,
  focusItemId: undefined,
  missingAssets: [],
  mediaFolder: undefined,
  mediaAddresses: undefined,
};

// The benchmark's baseline: every item a plain box in one transformed layer, no culling.
const plainStats = { itemRenders: 0 };

const PlainBox = memo(function PlainBox({ item, src }: { item: CanvasItem; src: string | undefined }) {
  plainStats.itemRenders += 1;
  const style: CSSProperties = { position: 'absolute', left: item.x, top: item.y, width: item.width, height: item.height, background: '#fff', borderRadius: 7, boxShadow: '0 1px 4px #0002' };
  // The baseline of a board of photographs: each picture's file in a plain element.
  if (src !== undefined) return <img style={{ ...style, objectFit: 'cover' }} src={src} alt="" draggable={false} data-item-id={item.id} />;
  return <div style={style} data-item-id={item.id} />;
});

function plainSource(item: CanvasItem, media: Partial<ShellState>): string | undefined {
  if (item.assetId === undefined || item.type !== 'image') return undefined;
  const stored = media.mediaAddresses?.[item.assetId];
  if (stored !== undefined) return stored;
  if (media.mediaFolder !== undefined) return hostAssetUrl(`${media.mediaFolder}/${item.assetId}`, 'image');
  return undefined;
}

function PlainDomBoard() {
  const [project, setProject] = useState<Project>(EMPTY_PROJECT);
  const [viewport, setViewport] = useState<Viewport>(EMPTY_PROJECT.viewport);
  const [media, setMedia] = useState<Partial<ShellState>>({});
  const board = useRef<HTMLDivElement>(null);
  useEffect(() => {
    globalThis.__plumweftBoard = {
      load: (next) => {
        const shown = next.project ?? EMPTY_PROJECT;
        setMedia({ mediaAddresses: next.mediaAddresses, mediaFolder: next.mediaFolder });
        setProject(shown);
        setViewport(shown.viewport);
      },
      set: () => undefined,
      state: () => ({ ...INITIAL, project: { ...project, viewport } }),
      calls: () => [],
      clearCalls: () => undefined,
      fit: () => undefined,
      renders: () => plainStats.itemRenders,
      rerenders: () => plainStats.itemRenders,
      draws: () => 0,
      drawTime: () => 0,
      rendering: () => undefined,
      objectAddress: objectAddressFor,
    };
    document.body.dataset.boardReady = 'true';
  });
  useEffect(() => {
    const element = board.current;
    if (element === null) return undefined;
    const wheel = (event: WheelEvent) => {
      event.preventDefault();
      setViewport((v) => {
        if (!event.ctrlKey) return { ...v, x: v.x - event.deltaX, y: v.y - event.deltaY };
        const zoom = Math.min(4, Math.max(0.1, v.zoom * Math.exp(-event.deltaY * 0.01)));
        const px = event.clientX;
        const py = event.clientY;
        return { x: px - ((px - v.x) / v.zoom) * zoom, y: py - ((py - v.y) / v.zoom) * zoom, zoom };
      });
    };
    element.addEventListener('wheel', wheel, { passive: false });
    return () => element.removeEventListener('wheel', wheel);
  }, []);
  return (
    <div ref={board} className="board" style={{ position: 'fixed', inset: 0, overflow: 'hidden' }}>
      <div style={{ position: 'absolute', transformOrigin: '0 0', transform: `translate(${viewport.x}px, ${viewport.y}px) scale(${viewport.zoom})` }}>
        {project.items.map((item) => (
          <PlainBox key={item.id} item={item} src={plainSource(item, media)} />
        ))}
      </div>
    </div>
  );
}

export function BoardPage() {
  return new URLSearchParams(location.search).get('baseline') === 'plain' ? <PlainDomBoard /> : <ShellBoardPage />;
}

function ShellBoardPage() {
  const [state, setState] = useState<ShellState>(INITIAL);
  const stateRef = useRef(state);
  stateRef.current = state;
  const calls = useRef<Call[]>([]);
  const record = (name: string, fields: Record<string, unknown> = {}) => calls.current.push({ name, ...fields });

  useEffect(() => {
    globalThis.__plumweftBoard = {
      load: (next) => {
        calls.current = [];
        setState({ ...INITIAL, ...next });
      },
      set: (next) => setState((current) => ({ ...current, ...next })),
      state: () => stateRef.current,
      calls: () => calls.current,
      clearCalls: () => {
        calls.current = [];
      },
      fit: () => setState((current) => ({ ...current, fitSignal: current.fitSignal + 1 })),
      renders: () => boardRenderStats.itemRenders,
      rerenders: () => boardRenderStats.itemRerenders,
      draws: () => farLayerStats.draws,
      drawTime: () => farLayerStats.drawMs,
      rendering: (mode) => {
        forceRenderingMode(mode);
        setState((current) => ({ ...current, project: { ...current.project } }));
      },
      objectAddress: objectAddressFor,
    };
    document.body.dataset.boardReady = 'true';
    return () => {
      globalThis.__plumweftBoard = undefined;
    };
  }, []);

  const updateItems = (items: readonly CanvasItem[]) =>
    setState((current) => ({ ...current, project: { ...current.project, items: [...items] } }));

  const missing = useMemo(() => new Set(state.missingAssets), [state.missingAssets]);
  const folder = state.mediaFolder;
  const addresses = state.mediaAddresses;
  // In a browser the tests answer /harness-media/ themselves; the desktop host serves real files.
  const assetUrl = useMemo(
    () => (assetId: string, purpose: AssetPurpose) => {
      if (missing.has(assetId)) return undefined;
      const stored = addresses?.[assetId];
      if (stored !== undefined) return stored;
      if (IS_DESKTOP && folder !== undefined) return hostAssetUrl(`${folder}/${assetId}`, purpose);
      return `/harness-media/${purpose}/${encodeURIComponent(assetId)}`;
    },
    [missing, folder, addresses],
  );

  return (
    <div style={{ position: 'absolute', inset: 0 }}>
      <Board
        project={state.project}
        selectedIds={state.selectedIds}
        tool={state.tool}
        snapping={state.snapping}
        readOnly={state.readOnly}
        live={state.live}
        immersive={state.immersive}
        grid={state.grid}
        fitSignal={state.fitSignal}
        focusItemId={state.focusItemId}
        assetUrl={assetUrl}
        mediaScope="local"
        onSelectionChange={(ids) => {
          record('selectionChange', { ids });
          setState((current) => ({ ...current, selectedIds: ids }));
        }}
        onItemsChange={(items, commit) => {
          record('itemsChange', { commit: commit !== false });
          updateItems(items);
        }}
        onViewportChange={(viewport: Viewport) => {
          record('viewportChange', { viewport });
          setState((current) => ({ ...current, project: { ...current.project, viewport } }));
        }}
        onCreate={(item, options) => {
          record('create', { item, select: options?.select !== false });
          setState((current) => ({
            ...current,
            project: { ...current.project, items: [...current.project.items, item] },
            selectedIds: options?.select === false ? current.selectedIds : [item.id],
          }));
        }}
        onToolChange={(tool) => {
          record('toolChange', { tool });
          setState((current) => ({ ...current, tool }));
        }}
        onSnappingChange={(snapping) => setState((current) => ({ ...current, snapping }))}
        onEditItem={(item) => record('editItem', { id: item.id })}
        onAddText={(point) => record('addText', { point })}
        onImportFiles={(files, point) => record('importFiles', { names: files.map((file) => file.name), point })}
        onDropContent={(content, point) => record('dropContent', { content, point })}
        onContext={(windowPoint, worldPoint, item) => record('context', { windowPoint, worldPoint, id: item?.id })}
        onOpenLink={(item) => record('openLink', { id: item.id })}
        onLiveTextCommit={(oldItem, newItem) => {
          record('liveTextCommit', { oldItem, newItem });
          const items = stateRef.current.project.items.map((item) => (item.id === newItem.id ? newItem : item));
          updateItems(items);
        }}
        onGestureConflict={() => record('gestureConflict')}
        onWindowDrag={() => record('windowDrag')}
      />
    </div>
  );
}
