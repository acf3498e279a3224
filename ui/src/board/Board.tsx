// The canvas board: shows one canvas and turns pointer, wheel, keyboard and
// drop input into changes reported to the editor shell, which owns the document.

import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type DragEvent as ReactDragEvent,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent as ReactMouseEvent,
  type PointerEvent as ReactPointerEvent,
  type ReactElement,
  type ReactNode,
} from 'react';
import { host_transport, IS_DESKTOP, IS_DESKTOP_MAC } from '../frame/bridge/transport.ts';
import { translate } from '../frame/i18n/translate.ts';
import type { ImageNames } from '../frame/preferences.ts';
import { hasDroppableData, readDataTransfer } from '../intake/drop.ts';
import { NATIVE_FILE_DROP_EVENT, parseNativeFileDrop } from '../intake/nativeFileDrop.ts';
import { createDrawnItem } from '../model/canvasFactory.ts';
import { applyGeometry, geometryOf, itemBounds, rectFromPoints, rectsTouch, resizeRect, scaleIntoBounds, type Point, type Rect, type ResizeHandle, type Size } from '../model/geometry.ts';
import { expandToGroups } from '../model/groups.ts';
import { PEN_DEFAULT, type PenSettings } from '../model/pen.ts';
import { createPenPath, pathToSvg } from '../model/penPath.ts';
import { runsOf, toggleListLine } from '../model/richText.ts';
import { truncateToUnits } from '../model/textLimits.ts';
import type { CanvasItem, Project, Viewport } from '../model/types.ts';
import { fitViewport, isItemVisible, screenToWorld, zoomAt } from '../model/viewport.ts';
import { BoardItem, BoardItemContext, BoardScaleContext, isPlainText, type AssetUrlFn, type BoardItemEnv, type BoardScale } from './BoardItem.tsx';
import { ImagePreview, InlineTextEditor, SelectionFrame, Toolbar } from './BoardOverlays.tsx';
import { FarLayer, FarProxies } from './FarLayer.tsx';
import { GRID_IN_WORLD_MIN_ZOOM, gridSpacing, nextGridArea, type GridArea } from './gridArea.ts';
import {
  browserStrokeTest,
  frameCovers,
  hitTest,
  keepsDomForm,
  nextLayerFrame,
  needsVisibleCount,
  nextRenderingMode,
  splitLayers,
  withMovedLayers,
  type FarTheme,
  type Layer,
  type LayerFrame,
  type RenderingMode,
  ZOOM_FAR_COUNT_BROWSER,
  ZOOM_FAR_COUNT_DESKTOP,
} from './farRendering.ts';
import { onThumbnailReady, retryWaitingThumbnails, thumbnailFor } from './thumbnails.ts';
import { onWebVersionsReady } from './webPictureVersions.ts';
import { DRAWING_TOOLS, dragDraft, draftSize, passedTapThreshold, shouldAppendPenPoint, type BoardTool } from './drawing.ts';
import { NATIVE_CANVAS_INPUT_EVENT, parseNativeCanvasInput } from './nativeInput.ts';
import { snapMove, type SnapGuide } from './snap.ts';
import { keepRecent, renderedIndices, sameIndices, SpatialIndex, withKept } from './spatialIndex.ts';
import { WheelDeviceGuess, wheelEffect } from './wheel.ts';
import './board.css';

export type { BoardTool } from './drawing.ts';

export interface CreateOptions {
  readonly select?: boolean;
}

export interface BoardProps {
  readonly project: Project;
  readonly selectedIds: readonly string[];
  readonly onSelectionChange: (ids: string[]) => void;
  readonly onItemsChange: (items: readonly CanvasItem[], commit?: boolean) => void;
  readonly onViewportChange: (viewport: Viewport) => void;
  readonly onCreate: (item: CanvasItem, options?: CreateOptions) => void;
  readonly onEditItem?: (item: CanvasItem) => void;
  readonly onAddText?: (point: Point) => void;
  readonly onImportFiles?: (files: File[], point: Point) => void;
  readonly onDropContent?: (content: readonly unknown[], point: Point) => void;
  /** Desktop: files dropped from another program, by their paths. */
  readonly onImportPaths?: (paths: readonly string[], point: Point) => void;
  readonly onContext?: (windowPoint: Point, worldPoint: Point, item: CanvasItem | undefined) => void;
  readonly onOpenLink?: (item: CanvasItem) => void;
  readonly assetUrl: AssetUrlFn;
  readonly mediaScope?: string;
  readonly tool: BoardTool;
  readonly onToolChange: (tool: BoardTool) => void;
  readonly pen?: PenSettings;
  readonly onPenChange?: (pen: PenSettings) => void;
  readonly snapping?: boolean;
  readonly onSnappingChange?: (on: boolean) => void;
  readonly grid?: boolean;
  readonly imageNames?: ImageNames;
  readonly fitSignal?: number;
  readonly fitOnMount?: boolean;
  readonly focusItemId?: string;
  readonly selectionActions?: ReactNode;
  readonly readOnly?: boolean;
  readonly immersive?: boolean;
  readonly onWindowDrag?: () => void;
  readonly live?: boolean;
  readonly onLiveTextCommit?: (oldItem: CanvasItem, newItem: CanvasItem) => void;
  readonly onGestureConflict?: () => void;
}

type GestureKind = 'pan' | 'resize' | 'draw' | 'move' | 'select';

interface Gesture {
  kind: GestureKind;
  corner: ResizeHandle | undefined;
  bounds: Rect | undefined;
  drawing: CanvasItem | undefined;
  stroke: Point[];
  start: Point;
  startWorld: Point;
  viewport: Viewport;
  items: readonly CanvasItem[];
  ids: string[];
  tapVideo: HTMLVideoElement | undefined;
  tapLine: { id: string; lineStart: number } | undefined;
  originalById: Map<string, CanvasItem>;
  selectedIdSet: Set<string>;
  originalSelection: string[];
  additive: boolean;
  changed: boolean;
  pointerId: number;
  captureElement: Element;
  projectId: string;
  geometry: Map<string, Rect> | undefined;
  lastItems: readonly CanvasItem[] | undefined;
  /** A move's world delta so far: the moving elements show it, the document gets it at the end. */
  moved: Point | undefined;
  snapCandidates: readonly CanvasItem[] | undefined;
}

interface InlineEdit {
  readonly original: CanvasItem;
  readonly text: string;
}

const DEFAULT_SIZE: Size = { width: 1000, height: 700 };
const TITLE_UNITS = 60;
const KEY_RESIZE_STEP = 1;
const KEY_RESIZE_STEP_ALT = 10;
const PROXY_REST_MS = 150;
// Longer than the slowest frames we see, so a slow pan does not drop and rebuild the layer between frames.
const VIEW_REST_MS = 1000;
// Board pixels beyond the cull margin within which a mounted item stays mounted.
const CHURN_MARGIN = 400;
const NO_ITEMS: readonly CanvasItem[] = [];
// While a zoom goes on the far layers scale with the world layer, drawn sharp again once it
// rests this long: longer than a slow frame of the DOM form in the desktop window, so one zoom is not taken for two.
const ZOOM_GESTURE_REST_MS = 250;

// Elements whose own input wins over the board's.
const OWN_INPUT = 'button, input, textarea, select, a[href], video[controls], audio, [contenteditable=""], [contenteditable="true"], .board-toolbar, .board-preview';
const OFF_CANVAS = '.board-toolbar, .board-preview, input, textarea, select, [contenteditable=""], [contenteditable="true"], [role="dialog"], dialog';
const KEYS_IGNORED_IN = 'input, textarea, select, [contenteditable=""], [contenteditable="true"], [role="dialog"], dialog, button, video, audio';

// The mounted items as one element: a frame that renders the board with the same item
// elements (a pan between mounts) skips them all at once instead of comparing each.
const MountedItems = memo(function MountedItems({ elements }: { elements: readonly ReactElement[] }) {
  return <>{elements}</>;
});

function closestOf(target: EventTarget | null, selector: string): Element | null {
  return target instanceof Element ? target.closest(selector) : null;
}

/** The view as items moved by a world delta see it: where they are drawn, not where they are. */
function viewAgainst(view: Viewport, delta: Point): Viewport {
  return { x: view.x + delta.x * view.zoom, y: view.y + delta.y * view.zoom, zoom: view.zoom };
}

/** The view of a pan that began at `start` on `view`, with the pointer now at `point`. */
function pannedView(view: Viewport, start: Point, point: Point): Viewport {
  return { x: view.x + point.x - start.x, y: view.y + point.y - start.y, zoom: view.zoom };
}

function sameGeometry(a: Rect, b: Rect): boolean {
  return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
}

/** The title a plain text takes from its content. */
export function titleFromText(text: string): string {
  const trimmed = text.trim();
  return trimmed === '' ? translate('文字') : truncateToUnits(trimmed, TITLE_UNITS);
}

function withText(item: CanvasItem, content: string): CanvasItem {
  const { textRuns: _dropped, ...rest } = item;
  return { ...rest, content, title: isPlainText(item) ? titleFromText(content) : item.title };
}

// A drag step sets no state it already has. In the editor shell a step's canvas change renders
// synchronously (the workspace is an external store), apart from the board's own updates in
// the pointer's lane, and React may render once more for a set to the same value before it
// bails out: each step was a second render of the board.
const NO_GUIDES: readonly SnapGuide[] = [];

export function Board(props: BoardProps) {
  const { project, selectedIds, tool } = props;
  const readOnly = props.readOnly === true;
  const immersive = props.immersive === true;
  const live = props.live === true;
  const items = project.items;

  const latest = useRef(props);
  latest.current = props;
  const boardRef = useRef<HTMLDivElement>(null);

  // ---- size and viewport ----
  const [size, setSize] = useState<Size>(DEFAULT_SIZE);
  const sizeRef = useRef<Size>(DEFAULT_SIZE);
  const [view, setView] = useState<Viewport>(project.viewport);
  const viewRef = useRef<Viewport>(project.viewport);
  const reported = useRef<Viewport>(project.viewport);
  const frame = useRef<number | undefined>(undefined);

  useLayoutEffect(() => {
    const element = boardRef.current;
    if (element === null) return undefined;
    const measure = () => {
      const next = { width: element.clientWidth || DEFAULT_SIZE.width, height: element.clientHeight || DEFAULT_SIZE.height };
      if (next.width === sizeRef.current.width && next.height === sizeRef.current.height) return;
      sizeRef.current = next;
      setSize(next);
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  // A viewport from outside replaces the handler's own, unless it is the echo of one reported.
  useEffect(() => {
    if (project.viewport === reported.current) return;
    reported.current = project.viewport;
    viewRef.current = project.viewport;
    setView(project.viewport);
  }, [project.viewport]);

  useEffect(() => () => {
    if (frame.current !== undefined) cancelAnimationFrame(frame.current);
  }, []);

  const restTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(restTimer.current), []);
  const markMoving = useCallback(() => {
    boardRef.current?.classList.add('view-moving');
    clearTimeout(restTimer.current);
    restTimer.current = setTimeout(() => boardRef.current?.classList.remove('view-moving'), VIEW_REST_MS);
  }, []);

  // Several events within one frame accumulate; the shell hears once per frame.
  const moveView = useCallback((next: Viewport) => {
    viewRef.current = next;
    if (frame.current !== undefined) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = undefined;
      const shown = viewRef.current;
      reported.current = shown;
      markMoving();
      setView(shown);
      latest.current.onViewportChange(shown);
    });
  }, [markMoving]);

  const boardPoint = useCallback((clientX: number, clientY: number): Point => {
    const rect = boardRef.current?.getBoundingClientRect();
    return { x: clientX - (rect?.left ?? 0), y: clientY - (rect?.top ?? 0) };
  }, []);

  // ---- board state ----
  const [spaceHeld, setSpaceHeld] = useState(false);
  const spaceRef = useRef(false);
  const [panning, setPanning] = useState(false);
  const [guides, setGuidesState] = useState<readonly SnapGuide[]>(NO_GUIDES);
  const guidesSet = useRef<readonly SnapGuide[]>(NO_GUIDES);
  const setGuides = useCallback((next: readonly SnapGuide[]) => {
    if (next === guidesSet.current || (next.length === 0 && guidesSet.current.length === 0)) return;
    guidesSet.current = next;
    setGuidesState(next);
  }, []);
  const [marquee, setMarquee] = useState<Rect | undefined>(undefined);
  const [dropTarget, setDropTarget] = useState(false);
  const dropCount = useRef(0);
  const [drawingPreview, setDrawingPreview] = useState<CanvasItem | undefined>(undefined);
  const [penPreview, setPenPreview] = useState<readonly Point[] | undefined>(undefined);
  const [liveGeometry, setLiveGeometry] = useState<ReadonlyMap<string, Rect> | undefined>(undefined);
  // A move shifts the elements that show its items (their far layer, or each mounted item, and
  // the selection frame) as they are, marked "moving": the steps render nothing, and the far
  // layers and the document change once, at the end. The ids are set at the move's first step.
  const [movedIds, setMovedIds] = useState<ReadonlySet<string> | undefined>(undefined);
  const moveDelta = useRef<Point>({ x: 0, y: 0 });
  const movingElements = useRef<readonly HTMLElement[]>([]);
  const [, setMovedFrameNeeded] = useState(0);
  const [inlineEdit, setInlineEdit] = useState<InlineEdit | undefined>(undefined);
  const inlineRef = useRef<InlineEdit | undefined>(undefined);
  inlineRef.current = inlineEdit;
  const [previewId, setPreviewId] = useState<string | undefined>(undefined);
  const gesture = useRef<Gesture | undefined>(undefined);

  const itemsById = useMemo(() => new Map(items.map((item) => [item.id, item])), [items]);
  const ids = useMemo(() => items.map((item) => item.id), [items]);
  const index = useMemo(() => new SpatialIndex(items), [items]);
  const selectedSet = useMemo(() => new Set(selectedIds), [selectedIds]);

  // ---- what is mounted, and in which form ----
  // Moved items stay mounted when the selection changes under the move (an Escape); a move of
  // the selection itself keeps the same set, so that its start culls and draws nothing again.
  const movedOutside = useMemo(
    () => (movedIds !== undefined && [...movedIds].some((id) => !selectedSet.has(id)) ? movedIds : undefined),
    [movedIds, selectedSet],
  );
  const keep = useMemo(() => {
    const set = new Set(selectedIds);
    if (inlineEdit !== undefined) set.add(inlineEdit.original.id);
    if (movedOutside !== undefined) for (const id of movedOutside) set.add(id);
    return set;
  }, [selectedIds, inlineEdit, movedOutside]);
  const modeRef = useRef<RenderingMode>('dom');
  const recentRef = useRef<ReadonlySet<string>>(new Set());
  // The rendering mode follows what is visible, not what is kept mounted to avoid churn.
  // Zoomed far out in the far rendering the mode stays whatever is visible, and the
  // drawn layers hold every visible item: nothing is culled there on each frame of a pan.
  // A zoom is continuous from its second step within the rest time of the one before; until it
  // rests, the zoom-dependent sizes wait, and with many items in view it is drawn far.
  const zoomGesture = useRef({ zoom: view.zoom, at: Number.NEGATIVE_INFINITY, active: false });
  const [, setZoomSettled] = useState(0);
  if (view.zoom !== zoomGesture.current.zoom) {
    const now = performance.now();
    // Once going on, only the rest timer ends it: a step after a long frame is still part of it.
    const { at, active } = zoomGesture.current;
    zoomGesture.current = { zoom: view.zoom, at: now, active: active || now - at < ZOOM_GESTURE_REST_MS };
  }
  const zooming = zoomGesture.current.active;
  useEffect(() => {
    if (!zoomGesture.current.active) return undefined;
    let timer: ReturnType<typeof setTimeout>;
    const settle = () => {
      // A step that came in during a long frame waits for the next frame: the zoom goes on.
      if (frame.current !== undefined) {
        timer = setTimeout(settle, ZOOM_GESTURE_REST_MS);
        return;
      }
      zoomGesture.current = { ...zoomGesture.current, active: false };
      setZoomSettled((n) => n + 1);
    };
    timer = setTimeout(settle, ZOOM_GESTURE_REST_MS);
    return () => clearTimeout(timer);
  }, [view.zoom]);
  const culls = needsVisibleCount(modeRef.current, view.zoom, zooming);
  // The same set as the frame before is the same array, so a pan that mounts nothing renders no item list.
  const renderedBefore = useRef<readonly number[]>([]);
  const [rendered, visibleCount] = useMemo(() => {
    if (!culls) return [[], 0] as const;
    const base = renderedIndices(index, ids, view, size, keep);
    const kept = modeRef.current === 'dom' ? keepRecent(index, base, ids, recentRef.current, view, size, CHURN_MARGIN) : base;
    return [sameIndices(kept, renderedBefore.current) ? renderedBefore.current : kept, base.length] as const;
  }, [culls, index, ids, view, size, keep]);
  renderedBefore.current = rendered;
  useEffect(() => {
    recentRef.current = modeRef.current === 'dom' ? new Set(rendered.map((i) => ids[i] as string)) : new Set();
  }, [rendered, ids]);
  const withLive = useCallback(
    (indices: readonly number[]) =>
      indices.map((i) => {
        const item = items[i] as CanvasItem;
        const rect = liveGeometry?.get(item.id);
        return rect === undefined || item.locked === true ? item : { ...item, ...rect };
      }),
    [items, liveGeometry],
  );
  const renderedItems = useMemo(() => withLive(rendered), [withLive, rendered]);
  const mode = nextRenderingMode(modeRef.current, view.zoom, visibleCount, zooming ? (IS_DESKTOP ? ZOOM_FAR_COUNT_DESKTOP : ZOOM_FAR_COUNT_BROWSER) : undefined);
  modeRef.current = mode;
  const far = mode === 'far';

  // The far layers are drawn over the view and a margin around it, with what lies there,
  // so that a pan within the margin changes nothing they are given.
  const farFrameRef = useRef<LayerFrame | undefined>(undefined);
  const farFrame = far ? nextLayerFrame(farFrameRef.current, view, size, Math.min(2, globalThis.devicePixelRatio || 1), !zooming) : undefined;
  farFrameRef.current = farFrame;
  const drawnIndices = useMemo(() => (farFrame === undefined ? [] : withKept(index.inArea(farFrame.area), ids, keep)), [farFrame, index, ids, keep]);
  const drawnArea = useMemo(() => withLive(drawnIndices), [withLive, drawnIndices]);
  // A moved layer keeps the frame it was drawn in while that covers the view as its items see it,
  // however far they are taken; a step that leaves it asks for a new frame, and a drawing.
  const movedFrameRef = useRef<LayerFrame | undefined>(undefined);
  const movedFrame =
    farFrame !== undefined && movedIds !== undefined
      ? nextLayerFrame(movedFrameRef.current ?? farFrame, viewAgainst(view, moveDelta.current), size, Math.min(2, globalThis.devicePixelRatio || 1), !zooming)
      : undefined;
  movedFrameRef.current = movedFrame;
  const layersRef = useRef<readonly Layer[]>([]);
  // Hits in the far rendering are found among the drawn items: every item under a point in view is one of them.
  const renderedRef = useRef(renderedItems);
  renderedRef.current = far ? drawnArea : renderedItems;
  const farRef = useRef(far);
  farRef.current = far;

  // In the far rendering the items under the pointer are found from their geometry.
  const itemAt = useCallback((target: EventTarget | null, clientX: number, clientY: number): CanvasItem | undefined => {
    if (farRef.current) {
      const rect = boardRef.current?.getBoundingClientRect();
      const point = screenToWorld({ x: clientX - (rect?.left ?? 0), y: clientY - (rect?.top ?? 0) }, viewRef.current);
      return hitTest(renderedRef.current, point, viewRef.current.zoom, browserStrokeTest);
    }
    const element = closestOf(target, '[data-item-id]');
    if (element === null) return undefined;
    const id = element.getAttribute('data-item-id') ?? '';
    return renderedRef.current.find((item) => item.id === id) ?? latest.current.project.items.find((item) => item.id === id);
  }, []);

  // ---- reporting helpers ----
  const reportItems = useCallback((next: readonly CanvasItem[], commit: boolean) => {
    latest.current.onItemsChange(next, commit);
  }, []);

  const commitText = useCallback((original: CanvasItem, next: CanvasItem) => {
    const current = latest.current;
    if (current.live === true) {
      current.onLiveTextCommit?.(original, next);
      return;
    }
    reportItems(
      current.project.items.map((item) => (item.id === next.id ? next : item)),
      true,
    );
  }, [reportItems]);

  const endInlineEdit = useCallback(
    (write: boolean) => {
      const edit = inlineRef.current;
      if (edit === undefined) return;
      inlineRef.current = undefined;
      setInlineEdit(undefined);
      if (!write || edit.text === (edit.original.content ?? '')) return;
      const current = latest.current.project.items.find((item) => item.id === edit.original.id) ?? edit.original;
      commitText(current, withText(current, edit.text));
    },
    [commitText],
  );

  const toggleLine = useCallback(
    (id: string, lineStart: number) => {
      const item = latest.current.project.items.find((candidate) => candidate.id === id);
      if (item === undefined || item.locked === true) return;
      const value = toggleListLine({ content: item.content ?? '', textRuns: runsOf(item) }, lineStart);
      if (value === undefined) return;
      const next: CanvasItem = { ...item, content: value.content, textRuns: [...value.textRuns] };
      if (isPlainText(item)) next.title = titleFromText(value.content);
      commitText(item, next);
    },
    [commitText],
  );

  // ---- canvas change resets every transient state ----
  const resetTransient = useCallback(() => {
    const g = gesture.current;
    gesture.current = undefined;
    if (g !== undefined && g.captureElement.hasPointerCapture?.(g.pointerId)) g.captureElement.releasePointerCapture(g.pointerId);
    setPanning(false);
    setGuides(NO_GUIDES);
    setMarquee(undefined);
    setDrawingPreview(undefined);
    setPenPreview(undefined);
    setLiveGeometry(undefined);
    setMovedIds(undefined);
    inlineRef.current = undefined;
    setInlineEdit(undefined);
    dropCount.current = 0;
    setDropTarget(false);
  }, []);
  const shownProject = useRef(project.id);
  useEffect(() => {
    if (shownProject.current === project.id) return;
    shownProject.current = project.id;
    resetTransient();
  }, [project.id, resetTransient]);

  // A live canvas may lose the edited item to another editor: keep what was typed.
  useEffect(() => {
    const edit = inlineRef.current;
    if (!live || edit === undefined || itemsById.has(edit.original.id)) return;
    inlineRef.current = undefined;
    setInlineEdit(undefined);
    if (edit.text !== (edit.original.content ?? '')) commitText(edit.original, withText(edit.original, edit.text));
  }, [live, itemsById, commitText]);

  // ---- fitting ----
  const fit = useCallback(
    (subset?: readonly CanvasItem[]) => {
      const current = latest.current;
      const chosen = subset ?? (current.selectedIds.length > 0 ? current.project.items.filter((item) => current.selectedIds.includes(item.id)) : current.project.items);
      const next = fitViewport(chosen, sizeRef.current.width, sizeRef.current.height);
      moveView(next);
    },
    [moveView],
  );
  const fitSeen = useRef<{ value: number | undefined } | undefined>(undefined);
  useEffect(() => {
    const first = fitSeen.current === undefined;
    const changed = !first && fitSeen.current?.value !== props.fitSignal;
    fitSeen.current = { value: props.fitSignal };
    if ((first && props.fitOnMount === true) || changed) fit();
  }, [props.fitSignal, props.fitOnMount, fit]);
  useEffect(() => {
    if (props.focusItemId === undefined) return;
    const item = latest.current.project.items.find((candidate) => candidate.id === props.focusItemId);
    if (item !== undefined) fit([item]);
  }, [props.focusItemId, fit]);

  // ---- pointer input ----
  const worldOf = (point: Point, viewport: Viewport = viewRef.current) => screenToWorld(point, viewport);

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 && event.button !== 1) return;
    if (gesture.current !== undefined) return;
    const target = event.target;
    const control = closestOf(target, '[data-line-start]');
    if (control === null && closestOf(target, OWN_INPUT) !== null) return;
    const board = boardRef.current;
    if (board === null) return;
    const handleElement = closestOf(target, '[data-handle]');
    const found = handleElement === null ? itemAt(target, event.clientX, event.clientY) : undefined;
    const pressed = found === undefined ? undefined : itemsById.get(found.id);
    const pressedVideo =
      pressed?.type === 'video' ? (board.querySelector(`[data-item-id="${CSS.escape(pressed.id)}"] video`) as HTMLVideoElement | null) ?? undefined : undefined;
    if (immersive && props.onWindowDrag !== undefined && event.button === 0 && !spaceRef.current && pressed?.type !== 'video') {
      props.onWindowDrag();
      return;
    }
    event.preventDefault();
    board.focus({ preventScroll: true });
    const handle = handleElement?.getAttribute('data-handle') as ResizeHandle | null | undefined;
    const pan = readOnly || event.button === 1 || spaceRef.current || tool === 'hand';
    const resize = !pan && handle != null;
    const draw = !pan && !resize && tool !== 'select';
    const additive = event.shiftKey || event.metaKey || event.ctrlKey;

    let selection = selectedIds.slice();
    if (!pan && !draw && pressed !== undefined && !resize) {
      const group = expandToGroups(items, [pressed.id]);
      if (additive) {
        const was = selectedSet.has(pressed.id);
        const groupSet = new Set(group);
        selection = was ? selection.filter((id) => !groupSet.has(id)) : expandToGroups(items, [...selection, ...group]);
      } else if (!selectedSet.has(pressed.id)) {
        selection = group;
      }
    } else if (!pan && !resize && !draw && pressed === undefined && !additive) {
      selection = [];
    }
    if (selection.length !== selectedIds.length || selection.some((id, i) => id !== selectedIds[i])) props.onSelectionChange(selection);

    const start = boardPoint(event.clientX, event.clientY);
    const viewport = viewRef.current;
    const startWorld = worldOf(start, viewport);
    const kind: GestureKind = pan ? 'pan' : resize ? 'resize' : draw ? 'draw' : pressed !== undefined ? 'move' : 'select';
    let drawing: CanvasItem | undefined;
    const stroke: Point[] = [];
    if (kind === 'draw') {
      if (tool === 'pen') stroke.push(startWorld);
      else if (DRAWING_TOOLS.includes(tool)) {
        const shape = tool as Exclude<BoardTool, 'select' | 'hand' | 'pen'>;
        drawing = createDrawnItem(shape, { ...startWorld, ...draftSize(shape) });
      }
    }
    const selectedIdSet = new Set(selection);
    const selectedItems = items.filter((item) => selectedIdSet.has(item.id));
    const captureElement = board;
    gesture.current = {
      kind,
      corner: resize ? (handle ?? undefined) : undefined,
      bounds: itemBounds(selectedItems),
      drawing,
      stroke,
      start,
      startWorld,
      viewport,
      items,
      ids: selectedItems.map((item) => item.id),
      tapVideo: kind === 'move' && !additive && !event.altKey ? pressedVideo : undefined,
      tapLine:
        control !== null && pressed !== undefined ? { id: pressed.id, lineStart: Number(control.getAttribute('data-line-start')) } : undefined,
      originalById: new Map(selectedItems.map((item) => [item.id, item])),
      selectedIdSet,
      originalSelection: additive ? selectedIds.slice() : [],
      additive,
      changed: false,
      pointerId: event.pointerId,
      captureElement,
      projectId: project.id,
      geometry: undefined,
      lastItems: undefined,
      moved: undefined,
      snapCandidates: undefined,
    };
    if (drawing !== undefined) setDrawingPreview(drawing);
    if (kind === 'draw' && tool === 'pen') setPenPreview(stroke.slice());
    try {
      captureElement.setPointerCapture(event.pointerId);
    } catch {
      // A pointer that is already gone ends the gesture on its own.
    }
    if (pan) setPanning(true);
  };

  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    const g = gesture.current;
    const current = latest.current;
    if (g === undefined && farRef.current) showHoverCursor(event);
    if (g === undefined || event.pointerId !== g.pointerId || g.projectId !== current.project.id) return;
    if (g.kind === 'draw' && g.drawing === undefined) {
      const samples = typeof event.nativeEvent.getCoalescedEvents === 'function' ? event.nativeEvent.getCoalescedEvents() : [];
      const points = samples.length > 0 ? samples : [event.nativeEvent];
      for (const sample of points) {
        const world = worldOf(boardPoint(sample.clientX, sample.clientY), g.viewport);
        if (shouldAppendPenPoint(g.stroke[g.stroke.length - 1], world, g.viewport.zoom)) g.stroke.push(world);
      }
      setPenPreview(g.stroke.slice());
      return;
    }
    const point = boardPoint(event.clientX, event.clientY);
    if (!g.changed) {
      if (!passedTapThreshold(g.start, point)) return;
      g.changed = true;
      g.tapVideo = undefined;
      g.tapLine = undefined;
    }
    if (g.kind === 'pan') {
      moveView(pannedView(g.viewport, g.start, point));
      return;
    }
    const dx = point.x - g.start.x;
    const dy = point.y - g.start.y;
    if (g.kind === 'draw' && g.drawing !== undefined) {
      const draft = dragDraft(g.drawing, g.startWorld, worldOf(point, g.viewport), event.shiftKey);
      g.drawing = draft;
      setDrawingPreview(draft);
      return;
    }
    if (g.kind === 'select') {
      const box = rectFromPoints(g.start, point);
      setMarquee(box);
      const worldBox = rectFromPoints(worldOf(g.start, g.viewport), worldOf(point, g.viewport));
      const touched = current.project.items.filter((item) => rectsTouch(item, worldBox)).map((item) => item.id);
      const next = expandToGroups(current.project.items, [...g.originalSelection, ...touched]);
      const before = current.selectedIds;
      if (next.length !== before.length || next.some((id, i) => id !== before[i])) current.onSelectionChange(next);
      return;
    }
    moveOrResize(g, dx / g.viewport.zoom, dy / g.viewport.zoom, event.shiftKey, event.altKey);
  };

  // Canvas layers take no pointer input, so the cursor over a drawn item is set here.
  const showHoverCursor = (event: ReactPointerEvent<HTMLDivElement>) => {
    const board = boardRef.current;
    if (board === null) return;
    const over = closestOf(event.target, OWN_INPUT) === null ? itemAt(event.target, event.clientX, event.clientY) : undefined;
    board.classList.toggle('over-item', over !== undefined && over.locked !== true);
    board.classList.toggle('over-locked', over?.locked === true);
  };

  const moveOrResize = (g: Gesture, dxWorld: number, dyWorld: number, shift: boolean, alt: boolean) => {
    const current = latest.current;
    const moving = g.ids.map((id) => g.originalById.get(id)).filter((item): item is CanvasItem => item !== undefined);
    if (moving.length === 0 || moving.some((item) => item.locked === true) || g.bounds === undefined) return;
    const geometry = new Map<string, Rect>();
    if (g.kind === 'move') {
      let dx = dxWorld;
      let dy = dyWorld;
      if (current.snapping === true && !alt) {
        g.snapCandidates ??= g.items.filter((item) => !g.selectedIdSet.has(item.id));
        const snapped = snapMove(g.bounds, g.snapCandidates, dx, dy, g.viewport.zoom);
        dx = snapped.dx;
        dy = snapped.dy;
        setGuides(snapped.guides);
      } else {
        setGuides(NO_GUIDES);
      }
      showMove(g, moving, { x: dx, y: dy });
      return;
    } else if (g.kind === 'resize' && g.corner !== undefined) {
      const to = resizeRect(g.bounds, g.corner, dxWorld, dyWorld, shift);
      for (const item of moving) {
        const mapped = scaleIntoBounds(item, g.bounds, to);
        geometry.set(item.id, { x: mapped.x, y: mapped.y, width: mapped.width, height: mapped.height });
      }
    }
    if (current.live === true) {
      g.geometry = geometry;
      setLiveGeometry(geometry);
      return;
    }
    const next = current.project.items.map((item) => {
      const rect = geometry.get(item.id);
      return rect === undefined || item.locked === true || sameGeometry(item, rect) ? item : { ...item, ...rect };
    });
    g.lastItems = next;
    reportItems(next, false);
  };

  // A shift on each moving element, not a variable they inherit from the world layer: that would
  // restyle every mounted item at each step. The moving elements are marked at the first step.
  const showMove = (g: Gesture, moving: readonly CanvasItem[], delta: Point) => {
    moveDelta.current = delta;
    for (const element of movingElements.current) element.style.translate = `${delta.x}px ${delta.y}px`;
    if (g.moved === undefined) setMovedIds(new Set(moving.map((item) => item.id)));
    g.moved = delta;
    const frame = movedFrameRef.current;
    if (frame !== undefined && !frameCovers(frame, viewAgainst(viewRef.current, delta), sizeRef.current)) setMovedFrameNeeded((n) => n + 1);
  };

  const movedGeometry = (g: Gesture, delta: Point): Map<string, Rect> => {
    const geometry = new Map<string, Rect>();
    for (const id of g.ids) {
      const item = g.originalById.get(id);
      if (item !== undefined) geometry.set(id, { x: item.x + delta.x, y: item.y + delta.y, width: item.width, height: item.height });
    }
    return geometry;
  };

  const finishGesture = (event: ReactPointerEvent<HTMLDivElement> | PointerEvent, cancelled: boolean) => {
    const g = gesture.current;
    if (g === undefined || event.pointerId !== g.pointerId) return;
    gesture.current = undefined;
    const current = latest.current;
    const sameCanvas = g.projectId === current.project.id;
    if (!cancelled && sameCanvas && g.tapVideo !== undefined && !g.changed) {
      if (g.tapVideo.paused) void g.tapVideo.play().catch(() => undefined);
      else g.tapVideo.pause();
    }
    if (!cancelled && sameCanvas && g.tapLine !== undefined) toggleLine(g.tapLine.id, g.tapLine.lineStart);
    if (!cancelled && sameCanvas && g.kind === 'pan') {
      // The release may come where no move was reported (moves merged on a busy page): the view ends under it.
      const point = boardPoint(event.clientX, event.clientY);
      if (g.changed || passedTapThreshold(g.start, point)) moveView(pannedView(g.viewport, g.start, point));
    }
    setGuides(NO_GUIDES);
    if (g.kind === 'draw' && g.drawing === undefined) {
      setPenPreview(undefined);
      if (!cancelled && sameCanvas) {
        const path = createPenPath(g.stroke, current.pen ?? PEN_DEFAULT, g.viewport.zoom);
        if (path !== undefined) current.onCreate(path, { select: false });
      }
    } else if (g.kind === 'draw' && g.drawing !== undefined) {
      setDrawingPreview(undefined);
      if (!cancelled && sameCanvas) {
        const draft = g.drawing;
        current.onCreate(draft);
        current.onToolChange('select');
        if (isPlainText(draft)) {
          const edit = { original: draft, text: '' };
          inlineRef.current = edit;
          setInlineEdit(edit);
        }
      }
    }
    if (g.geometry !== undefined) {
      setLiveGeometry(undefined);
      if (!cancelled && sameCanvas) commitLiveGeometry(g, g.geometry);
    }
    if (g.lastItems !== undefined && sameCanvas) reportItems(applyGeometry(current.project.items, geometryOf(g.lastItems, g.ids)), true);
    if (g.moved !== undefined) {
      // Cleared in the same render as the document takes the drop, so no frame shows them moved twice.
      setMovedIds(undefined);
      const geometry = movedGeometry(g, g.moved);
      if (current.live === true) {
        if (!cancelled && sameCanvas) commitLiveGeometry(g, geometry);
      } else if (sameCanvas) {
        keepMovedDrawing(g.moved);
        reportItems(applyGeometry(current.project.items, geometry), true);
      }
    }
    if (g.captureElement.hasPointerCapture?.(g.pointerId)) g.captureElement.releasePointerCapture(g.pointerId);
    setMarquee(undefined);
    setPanning(false);
  };

  // When every drawn layer moved, the layers are drawn next in the frame they were moved in,
  // moved with them: the drop then draws nothing again (a whole large canvas, at its drop).
  const keepMovedDrawing = (delta: Point) => {
    const frame = movedFrameRef.current;
    if (!farRef.current || frame === undefined || (delta.x === 0 && delta.y === 0)) return;
    if (!layersRef.current.every((layer) => layer.kind === 'dom' || layer.moving === true)) return;
    if (!frameCovers(frame, viewAgainst(viewRef.current, delta), sizeRef.current)) return;
    farFrameRef.current = { ...frame, area: { ...frame.area, x: frame.area.x + delta.x, y: frame.area.y + delta.y } };
  };

  const commitLiveGeometry = (g: Gesture, geometry: ReadonlyMap<string, Rect>) => {
    const current = latest.current;
    const byId = new Map(current.project.items.map((item) => [item.id, item]));
    const fields: (keyof Rect)[] = g.kind === 'move' ? ['x', 'y'] : ['x', 'y', 'width', 'height'];
    for (const id of geometry.keys()) {
      const now = byId.get(id);
      const before = g.originalById.get(id);
      if (now === undefined || before === undefined || now.locked === true || fields.some((field) => now[field] !== before[field])) {
        current.onGestureConflict?.();
        return;
      }
    }
    const next = current.project.items.map((item) => {
      const rect = geometry.get(item.id);
      return rect === undefined ? item : { ...item, ...rect };
    });
    reportItems(next, true);
  };

  const onLostPointerCapture = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (gesture.current !== undefined) finishGesture(event, true);
  };

  // ---- wheel, gestures and native input ----
  const device = useRef(new WheelDeviceGuess());
  const pinching = useRef<{ scale: number } | undefined>(undefined);
  useEffect(() => {
    const board = boardRef.current;
    if (board === null) return undefined;
    const onCanvas = (target: EventTarget | null) => target instanceof Node && board.contains(target) && closestOf(target, OFF_CANVAS) === null;
    const zoomBy = (factor: number, point: Point) => moveView(zoomAt(viewRef.current, point, viewRef.current.zoom * factor));
    const panBy = (dx: number, dy: number) => moveView({ ...viewRef.current, x: viewRef.current.x - dx, y: viewRef.current.y - dy });
    const onWheel = (event: WheelEvent) => {
      if (!onCanvas(event.target)) return;
      event.preventDefault();
      if (IS_DESKTOP_MAC) return;
      if (event.ctrlKey && pinching.current !== undefined) return;
      const effect = wheelEffect(event, device.current.guess(event));
      if (effect.kind === 'zoom') zoomBy(effect.factor, boardPoint(event.clientX, event.clientY));
      else panBy(effect.dx, effect.dy);
    };
    type GestureLike = Event & { scale?: number; clientX?: number; clientY?: number };
    const gestureStart = (event: Event) => {
      event.preventDefault();
      pinching.current = { scale: 1 };
    };
    const gestureChange = (event: GestureLike) => {
      const pinch = pinching.current;
      if (pinch === undefined || typeof event.scale !== 'number' || !(event.scale > 0)) return;
      event.preventDefault();
      const point =
        typeof event.clientX === 'number' && typeof event.clientY === 'number'
          ? boardPoint(event.clientX, event.clientY)
          : { x: sizeRef.current.width / 2, y: sizeRef.current.height / 2 };
      zoomBy(event.scale / pinch.scale, point);
      pinch.scale = event.scale;
    };
    const gestureEnd = () => {
      pinching.current = undefined;
    };
    board.addEventListener('wheel', onWheel, { passive: false });
    board.addEventListener('gesturestart', gestureStart);
    board.addEventListener('gesturechange', gestureChange as EventListener);
    board.addEventListener('gestureend', gestureEnd);
    const onNative = (event: Event) => {
      const input = parseNativeCanvasInput((event as CustomEvent).detail);
      if (input === undefined || !onCanvas(document.elementFromPoint(input.x, input.y))) return;
      const point = boardPoint(input.x, input.y);
      if (input.kind === 'zoom') zoomBy(input.factor, point);
      else panBy(input.dx, input.dy);
    };
    if (IS_DESKTOP_MAC) window.addEventListener(NATIVE_CANVAS_INPUT_EVENT, onNative);
    return () => {
      board.removeEventListener('wheel', onWheel);
      board.removeEventListener('gesturestart', gestureStart);
      board.removeEventListener('gesturechange', gestureChange as EventListener);
      board.removeEventListener('gestureend', gestureEnd);
      if (IS_DESKTOP_MAC) window.removeEventListener(NATIVE_CANVAS_INPUT_EVENT, onNative);
    };
  }, [moveView, boardPoint]);

  // ---- keys ----
  useEffect(() => {
    const ignored = (event: KeyboardEvent) => closestOf(event.target, KEYS_IGNORED_IN) !== null;
    const setSpace = (held: boolean) => {
      if (spaceRef.current === held) return;
      spaceRef.current = held;
      setSpaceHeld(held);
    };
    const down = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        setPreviewId(undefined);
      }
      if (ignored(event)) return;
      if (event.code === 'Space') {
        setSpace(true);
        if (boardRef.current?.contains(document.activeElement) === true) event.preventDefault();
        return;
      }
      if (event.ctrlKey || event.metaKey || event.altKey) return;
      const focused = boardRef.current !== null && boardRef.current.contains(document.activeElement);
      if (!focused) return;
      const key = event.key.toLowerCase();
      if (key === 'v') latest.current.onToolChange('select');
      else if (key === 'h') latest.current.onToolChange('hand');
    };
    const up = (event: KeyboardEvent) => {
      if (event.code === 'Space') setSpace(false);
    };
    const blur = () => setSpace(false);
    window.addEventListener('keydown', down);
    window.addEventListener('keyup', up);
    window.addEventListener('blur', blur);
    return () => {
      window.removeEventListener('keydown', down);
      window.removeEventListener('keyup', up);
      window.removeEventListener('blur', blur);
    };
  }, []);

  const onHandleKey = (corner: ResizeHandle, event: ReactKeyboardEvent<HTMLDivElement>) => {
    const steps: Record<string, [number, number]> = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
    const step = steps[event.key];
    if (step === undefined) return;
    event.preventDefault();
    event.stopPropagation();
    const selected = items.filter((item) => selectedSet.has(item.id));
    const bounds = itemBounds(selected);
    if (bounds === undefined || selected.some((item) => item.locked === true)) return;
    const amount = event.altKey ? KEY_RESIZE_STEP_ALT : KEY_RESIZE_STEP;
    const to = resizeRect(bounds, corner, step[0] * amount, step[1] * amount, event.shiftKey);
    reportItems(
      items.map((item) => (selectedSet.has(item.id) ? scaleIntoBounds(item, bounds, to) : item)),
      true,
    );
  };

  // ---- other pointer input ----
  // Clicks after a captured press are aimed at the board itself: look at what is under the pointer.
  const pointTarget = (event: ReactMouseEvent<HTMLDivElement>): EventTarget | null =>
    event.target === boardRef.current ? (document.elementFromPoint(event.clientX, event.clientY) ?? event.target) : event.target;

  const onDoubleClick = (event: ReactMouseEvent<HTMLDivElement>) => {
    const target = pointTarget(event);
    if (immersive || closestOf(target, OWN_INPUT) !== null) return;
    const item = itemAt(target, event.clientX, event.clientY);
    if (item === undefined) {
      if (!readOnly) props.onAddText?.(worldOf(boardPoint(event.clientX, event.clientY)));
      return;
    }
    if (item.type === 'video') return;
    if (item.type === 'image') {
      setPreviewId(item.id);
      return;
    }
    if (readOnly) return;
    window.getSelection()?.removeAllRanges();
    props.onEditItem?.(item);
  };

  const onContextMenu = (event: ReactMouseEvent<HTMLDivElement>) => {
    const target = pointTarget(event);
    if (immersive || closestOf(target, 'input, textarea, .board-toolbar, .board-preview') !== null) return;
    event.preventDefault();
    const item = itemAt(target, event.clientX, event.clientY);
    props.onContext?.({ x: event.clientX, y: event.clientY }, worldOf(boardPoint(event.clientX, event.clientY)), item);
  };

  const onDragEnter = (event: ReactDragEvent<HTMLDivElement>) => {
    if (!hasDroppableData(event.dataTransfer)) return;
    event.preventDefault();
    dropCount.current += 1;
    setDropTarget(true);
  };
  const onDragOver = (event: ReactDragEvent<HTMLDivElement>) => {
    if (!hasDroppableData(event.dataTransfer)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = readOnly ? 'none' : 'copy';
  };
  const onDragLeave = () => {
    if (dropCount.current === 0) return;
    dropCount.current -= 1;
    if (dropCount.current === 0) setDropTarget(false);
  };
  const onDrop = (event: ReactDragEvent<HTMLDivElement>) => {
    if (!hasDroppableData(event.dataTransfer)) return;
    event.preventDefault();
    dropCount.current = 0;
    setDropTarget(false);
    if (readOnly) return;
    const point = worldOf(boardPoint(event.clientX, event.clientY));
    const files = Array.from(event.dataTransfer.files ?? []);
    if (files.length > 0) {
      props.onImportFiles?.(files, point);
      return;
    }
    const content = readDataTransfer(event.dataTransfer);
    if (content.length > 0) props.onDropContent?.(content, point);
  };

  // Files from another program reach the desktop window as a host event, not as a drop.
  const takesPaths = props.onImportPaths !== undefined;
  useEffect(() => {
    if (!takesPaths) return undefined;
    let transport: ReturnType<typeof host_transport>;
    try {
      transport = host_transport();
    } catch {
      return undefined;  // the web edition: browsers hand the page the files themselves
    }
    return transport.listen(NATIVE_FILE_DROP_EVENT, (payload) => {
      const drop = parseNativeFileDrop(payload);
      const board = boardRef.current;
      const current = latest.current;
      if (drop === undefined || board === null || current.readOnly === true) return;
      const target = document.elementFromPoint(drop.x, drop.y);
      if (target === null || !board.contains(target)) return;
      current.onImportPaths?.(drop.paths, worldOf(boardPoint(drop.x, drop.y)));
    });
  }, [takesPaths, boardPoint]);

  // ---- zoom-dependent sizes ----
  // Frames, handles, hit strokes and guides keep their screen size through --inv-zoom on the
  // world layer. Every item inherits it, so each change restyles them all: a single zoom step
  // sets it at once, a continuous zoom only once it rests, the sizes scaling with the world meanwhile.
  const worldRef = useRef<HTMLDivElement>(null);
  // After each render of a move the marked elements are found again (a zoom may mount others),
  // and an element no longer marked loses its shift.
  useLayoutEffect(() => {
    const world = worldRef.current;
    const marked = movedIds === undefined || world === null ? [] : Array.from(world.querySelectorAll<HTMLElement>(':scope > .moving'));
    const keeps = new Set(marked);
    for (const element of movingElements.current) if (!keeps.has(element)) element.style.translate = '';
    movingElements.current = marked;
    const delta = moveDelta.current;
    for (const element of marked) element.style.translate = `${delta.x}px ${delta.y}px`;
  });
  const styledZoom = useRef<number | undefined>(undefined);
  // Pictures choose their version by the same rule: once at a single step, when a continuous zoom rests.
  const [scale, setScale] = useState<BoardScale>(() => ({ zoom: view.zoom, pixelRatio: globalThis.devicePixelRatio || 1 }));
  useLayoutEffect(() => {
    if (zooming || styledZoom.current === view.zoom) return;
    styledZoom.current = view.zoom;
    worldRef.current?.style.setProperty('--inv-zoom', String(1 / view.zoom));
    const pixelRatio = globalThis.devicePixelRatio || 1;
    setScale((last) => (last.zoom === view.zoom && last.pixelRatio === pixelRatio ? last : { zoom: view.zoom, pixelRatio }));
  }, [view.zoom, zooming]);

  // ---- far rendering: pictures and colours ----
  const [thumbnailVersion, setThumbnailVersion] = useState(0);
  useEffect(() => (far ? onThumbnailReady(() => setThumbnailVersion((n) => n + 1)) : undefined), [far]);
  useEffect(() => (far ? onWebVersionsReady(retryWaitingThumbnails) : undefined), [far]);
  const scope = props.mediaScope ?? '';
  const assetUrl = props.assetUrl;
  // Read when a layer is drawn, for the order thumbnails load in: not a reason to draw again.
  const viewCentre = useRef({ x: 0, y: 0 });
  viewCentre.current = { x: (size.width / 2 - view.x) / view.zoom, y: (size.height / 2 - view.y) / view.zoom };
  const thumbnail = useCallback(
    (item: CanvasItem) => {
      if (item.assetId === undefined) return undefined;
      const centre = viewCentre.current;
      const distance = Math.hypot(item.x + item.width / 2 - centre.x, item.y + item.height / 2 - centre.y);
      return thumbnailFor(scope, item.assetId, assetUrl(item.assetId, 'image') || undefined, distance);
    },
    [scope, assetUrl],
  );
  const readTheme = useCallback((): FarTheme => {
    const style = boardRef.current === null ? undefined : getComputedStyle(boardRef.current);
    const read = (name: string, fallback: string) => style?.getPropertyValue(name).trim() || fallback;
    return {
      surface: read('--surface', '#ffffff'),
      media: read('--media', '#e6ece8'),
      accent: read('--accent', '#23834f'),
      text: read('--text', '#252a27'),
      notes: {
        white: read('--surface', '#ffffff'),
        yellow: read('--note-yellow', '#fff9df'),
        blue: read('--note-blue', '#edf3ff'),
        green: read('--note-green', '#edf7f0'),
        pink: read('--note-pink', '#fff0f2'),
      },
    };
  }, []);

  // ---- rendering ----
  const listsEditable = tool === 'select' && !readOnly && !immersive;
  const shown = (item: CanvasItem): CanvasItem => {
    const rect = liveGeometry?.get(item.id);
    return rect === undefined || item.locked === true ? item : { ...item, ...rect };
  };

  const renderDomItem = useCallback((item: CanvasItem) => {
    const editing = inlineEdit !== undefined && inlineEdit.original.id === item.id;
    return (
      <BoardItem
        key={item.id}
        item={item}
        selected={selectedSet.has(item.id)}
        moving={movedIds?.has(item.id) === true}
        listsEditable={listsEditable}
        editor={
          editing ? (
            <InlineTextEditor
              text={inlineEdit.text}
              fontSize={item.fontSize ?? 24}
              onChange={(text) => {
                const edit = { original: inlineEdit.original, text };
                inlineRef.current = edit;
                setInlineEdit(edit);
              }}
              onCommit={() => endInlineEdit(true)}
              onCancel={() => endInlineEdit(false)}
            />
          ) : undefined
        }
      />
    );
  }, [inlineEdit, selectedSet, movedIds, listsEditable, endInlineEdit]);
  const domItems = useMemo(() => (far ? [] : renderedItems.map(renderDomItem)), [far, renderedItems, renderDomItem]);

  const editedId = inlineEdit?.original.id;
  const drawnLayers = useMemo(() => (far ? splitLayers(drawnArea, editedId) : []), [far, drawnArea, editedId]);
  const layers = useMemo(() => withMovedLayers(drawnLayers, movedIds), [drawnLayers, movedIds]);
  layersRef.current = layers;
  // The accessible names follow the drawn items in view once the view rests, not on every frame of a pan or zoom.
  const [proxied, setProxied] = useState<readonly CanvasItem[]>(NO_ITEMS);
  useEffect(() => {
    if (!far) {
      // Read, not a dependency: it is set here only.
      if (proxied !== NO_ITEMS) setProxied(NO_ITEMS);
      return undefined;
    }
    const timer = setTimeout(() => setProxied(drawnArea.filter((item) => !keepsDomForm(item, editedId) && isItemVisible(item, view, size))), PROXY_REST_MS);
    return () => clearTimeout(timer);
  }, [far, drawnArea, editedId, view, size]);

  const itemEnv: BoardItemEnv = useMemo(
    () => ({ assetUrl: props.assetUrl, mediaScope: props.mediaScope ?? '', openLink: (item: CanvasItem) => latest.current.onOpenLink?.(item) }),
    [props.assetUrl, props.mediaScope],
  );

  // Kept across frames of a pan: it walks every item.
  const selectedShown = useMemo(() => items.filter((item) => selectedSet.has(item.id)).map(shown), [items, selectedSet, liveGeometry]);
  const selectedBounds = useMemo(() => itemBounds(selectedShown), [selectedShown]);
  // During a move the frame moves with the items; a selection changed under the move has no frame until it ends.
  const frameMoves = movedIds !== undefined;
  const frameFollows = !frameMoves || selectedIds.every((id) => movedIds.has(id));
  const frameBounds = inlineEdit === undefined && !immersive && !readOnly && frameFollows ? selectedBounds : undefined;
  const handles = selectedShown.every((item) => item.locked !== true);

  // The grid goes into the world layer only where that layer is painted at about the view's
  // own scale: zoomed out, a moving world layer is painted at its unscaled size, and the
  // grid over it would paint many times the view (a frame of a second at zoom 0.1).
  const gridRef = useRef<GridArea | undefined>(undefined);
  const worldGrid = !far && view.zoom >= GRID_IN_WORLD_MIN_ZOOM ? nextGridArea(gridRef.current, view, size, !zooming) : undefined;
  gridRef.current = worldGrid;
  const gridStyle: (CSSProperties & Record<'--grid-dot', string>) | undefined = worldGrid && {
    left: worldGrid.x,
    top: worldGrid.y,
    width: worldGrid.width,
    height: worldGrid.height,
    backgroundSize: `${worldGrid.step}px ${worldGrid.step}px`,
    '--grid-dot': `${worldGrid.dot}px`,
  };
  const spacing = gridSpacing(view.zoom);
  const boardStyle: CSSProperties | undefined = worldGrid
    ? undefined
    : {
        backgroundSize: `${spacing}px ${spacing}px`,
        backgroundPosition: `${((view.x % spacing) + spacing) % spacing}px ${((view.y % spacing) + spacing) % spacing}px`,
      };
  const worldStyle: CSSProperties = { transform: `translate(${view.x}px, ${view.y}px) scale(${view.zoom})` };

  const classes = ['board', `names-${props.imageNames ?? 'hover'}`];
  if (props.grid === false) classes.push('no-grid');
  if (tool !== 'select' && tool !== 'hand' && !readOnly) classes.push('drawing');
  if (tool === 'hand' || spaceHeld || readOnly) classes.push('tool-hand');
  if (panning) classes.push('panning');
  if (dropTarget) classes.push('drop-target');
  if (far) classes.push('far');
  if (worldGrid === undefined) classes.push('grid-on-board');

  const previewItem = previewId === undefined ? undefined : itemsById.get(previewId);
  const previewAddress = previewItem?.assetId === undefined ? undefined : props.assetUrl(previewItem.assetId, 'image') || undefined;

  return (
    <BoardItemContext.Provider value={itemEnv}>
    <BoardScaleContext.Provider value={scale}>
      <div
        ref={boardRef}
        className={classes.join(' ')}
        style={boardStyle}
        tabIndex={0}
        role="application"
        aria-label={translate('{v0}的自由画布', { v0: project.name })}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={(event) => finishGesture(event, false)}
        onPointerCancel={(event) => finishGesture(event, true)}
        onLostPointerCapture={onLostPointerCapture}
        onDoubleClick={onDoubleClick}
        onContextMenu={onContextMenu}
        onDragEnter={onDragEnter}
        onDragOver={onDragOver}
        onDragLeave={onDragLeave}
        onDrop={onDrop}
      >
        <div ref={worldRef} className="board-world" style={worldStyle}>
          {gridStyle !== undefined && <div className="board-grid" style={gridStyle} />}
          {far
            ? layers.map((layer, n) =>
                layer.kind === 'dom' ? (
                  renderDomItem(layer.item)
                ) : (
                  <FarLayer
                    key={`layer-${n}`}
                    items={layer.items}
                    selected={selectedSet}
                    frame={layer.moving === true ? (movedFrame ?? (farFrame as LayerFrame)) : (farFrame as LayerFrame)}
                    moving={layer.moving === true}
                    theme={readTheme}
                    thumbnail={thumbnail}
                    thumbnailVersion={thumbnailVersion}
                  />
                ),
              )
            : <MountedItems elements={domItems} />}
          {guides.map((guide, i) => (
            <div
              key={i}
              className="snap-guide"
              style={
                guide.axis === 'x'
                  ? { left: guide.position, top: guide.from, width: 'var(--line)', height: guide.to - guide.from }
                  : { top: guide.position, left: guide.from, height: 'var(--line)', width: guide.to - guide.from }
              }
            />
          ))}
          {penPreview !== undefined && (
            <svg className="pen-preview" width={1} height={1} aria-hidden="true">
              <path
                d={pathToSvg(penPreview)}
                fill="none"
                stroke={(props.pen ?? PEN_DEFAULT).color}
                strokeOpacity={(props.pen ?? PEN_DEFAULT).opacity}
                strokeWidth={(props.pen ?? PEN_DEFAULT).width}
                strokeLinecap="round"
                strokeLinejoin="round"
              />
            </svg>
          )}
          {drawingPreview !== undefined && (
            <div className="draw-preview" style={{ left: drawingPreview.x, top: drawingPreview.y, width: drawingPreview.width, height: drawingPreview.height }}>
              {drawingPreview.type === 'shape' && <BoardItem item={{ ...drawingPreview, x: 0, y: 0 }} selected={false} listsEditable={false} />}
            </div>
          )}
          {frameBounds !== undefined && <SelectionFrame bounds={frameBounds} handles={handles} moving={frameMoves} onHandleKey={onHandleKey} />}
        </div>
        {far && <FarProxies items={proxied} />}
        {items.length === 0 && <div className="board-empty">{translate(readOnly ? '画布暂时没有内容' : '拖入或粘贴素材')}</div>}
        {marquee !== undefined && <div className="board-marquee" style={{ left: marquee.x, top: marquee.y, width: marquee.width, height: marquee.height }} />}
        {dropTarget && <div className="board-drop">{translate('松开以添加素材')}</div>}
        {!immersive && (
          <Toolbar
            tool={tool}
            readOnly={readOnly}
            zoom={view.zoom}
            snapping={props.snapping === true}
            hasSelection={selectedIds.length > 0}
            selectionActions={props.selectionActions}
            onTool={(next) => props.onToolChange(next)}
            pen={props.pen ?? PEN_DEFAULT}
            onPenChange={(pen) => props.onPenChange?.(pen)}
            onSnapping={(on) => props.onSnappingChange?.(on)}
            onZoomBy={(factor) => moveView(zoomAt(viewRef.current, { x: sizeRef.current.width / 2, y: sizeRef.current.height / 2 }, viewRef.current.zoom * factor))}
            onZoomReset={() => moveView(zoomAt(viewRef.current, { x: sizeRef.current.width / 2, y: sizeRef.current.height / 2 }, 1))}
            onFit={() => fit()}
          />
        )}
        {previewItem !== undefined && <ImagePreview item={previewItem} address={previewAddress} onClose={() => setPreviewId(undefined)} />}
      </div>
    </BoardScaleContext.Provider>
    </BoardItemContext.Provider>
  );
}
