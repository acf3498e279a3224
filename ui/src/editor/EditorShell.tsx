// The main view around the board: it owns the workspace controller, the view state, the
// commands and their messages, and mounts the menus, search, top bar, dialogs and immersive
// mode over them. The board only reports; everything it reports is turned into a canvas
// change here.

import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { Board, type BoardTool } from '../board/Board';
import { boardImageCache } from '../board/MediaView';
import { IS_DESKTOP, IS_DESKTOP_MAC } from '../frame/bridge/transport';
import { on_window_bar_mouse_down, WindowControls } from '../frame/DesktopWindowBar';
import { workspace_mode } from '../frame/bridge/workspaceBridge';
import { TechnicalDetail } from '../frame/i18n/TechnicalDetail';
import { translate } from '../frame/i18n/translate';
import { use_preferences } from '../frame/preferences';
import type { AssetPurpose } from '../host/assetUrl';
import type { Point } from '../model/geometry';
import type { CanvasItem, Project, Workspace } from '../model/types';
import type { LocalChangeRecorder, Ref } from '../storage/workspaceController';
import type { LiveCanvasSupport } from './liveCanvas';
import { assetUrl as storedAssetUrl } from '../storage/storageFacade';
import { mediaKeepList } from '../storage/mediaUsage';
import { browserJournal, useWorkspaceController, type UseWorkspaceController, type WorkspaceControllerOptions } from '../storage/useWorkspaceController';
import { FeedbackDialog } from '../feedback/FeedbackDialog';
import { AddMediaDialog } from './AddMediaDialog';
import { defaultPlacementPoint, errorMessage, findCanvas, type ItemEditorRequest, type ShellMessage } from './commandContext';
import { ContextMenu } from './ContextMenu';
import { createEditorCommands, type EditorCommands } from './editorCommands';
import { useShellMessages } from './editorMessages';
import type { MediaActivity } from './mediaActivity';
import { useEditorShortcuts, type EditorKeyCommand, type PasteAction } from './editorShortcuts';
import { HelpSheet } from './HelpSheet';
import { hostWindowServices, toggleImmersive, toggleWindowPin, windowDragHandler } from './immersive';
import { ItemEditorDialog } from './ItemEditorDialog';
import { canvasMenuEntries, itemMenuEntries, selectionForContext } from './itemMenus';
import { SearchBar } from './SearchBar';
import { SelectionTools } from './SelectionTools';
import { TopBarTools, WindowModeButtons } from './TopBarTools';
import type { CanvasDialog } from './canvases/CanvasDialogs';
import { canvasIdOfRow, type CanvasRow, type CloudController } from './canvases/cloudController';
import { isCanvasDialog, useShellCanvases } from './canvases/useShellCanvases';
import { INTERFACE_VERSION } from './canvases/SettingsDialog';
import { AccountEntry, MountedAccountDialog, type AccountView } from '../cloud/account/AccountMount';
import { open_devices_page } from '../cloud/account/servicePages';
import { useOpenCanvasRequest } from './openCanvasRequest';
import { CanvasSyncNotice } from './CanvasSyncNotice';
import { useUpdateFlow } from '../updates/useUpdateFlow';
import { checkpointWorkspaceData } from '../storage/storageFacade';
import './editorShell.css';
import { useCollectorBridge, type CollectorAction, type CollectorDropRecordIn } from './collectorBridge';
import { isUpdateInstallLocked } from '../updates/installLock';
import X from 'lucide-react/icons/x';

type ShellDialog =
  | { readonly kind: 'item'; readonly request: ItemEditorRequest; readonly colorsOnly: boolean }
  | { readonly kind: 'import' }
  | { readonly kind: 'help' }
  | { readonly kind: 'feedback' }
  | { readonly kind: 'account' }
  | CanvasDialog;

interface ShellMenu {
  readonly x: number;
  readonly y: number;
  readonly world: Point;
  readonly onItem: boolean;
}

/** What a test page may drive: the shell's view state and the moves the canvas list will make. */
export interface EditorShellApi {
  readonly workspace: () => Workspace | null;
  readonly change: (update: (current: Workspace) => Workspace) => void;
  readonly flush: () => Promise<void>;
  readonly transitionScope: UseWorkspaceController['transitionScope'];
  /** Opens another canvas as the canvas list does. */
  readonly openCanvas: (projectId: string) => void;
  /** Shows a message in the shell's message line. */
  readonly notify: (message: ShellMessage) => void;
  readonly view: () => ShellViewState;
  readonly commands: EditorCommands;
  /** Live editing: what a live session received, written as a change from elsewhere. */
  readonly changeRemote?: (update: (current: Workspace) => Workspace) => void;
  /** Live editing: told of every local change before it is saved. */
  readonly localChanges?: Ref<LocalChangeRecorder | null>;
  /** Calls `listener` whenever the save state, a switch or the readiness changed; answers the unsubscribe. */
  readonly onViewChange?: (listener: () => void) => () => void;
}

export interface ShellViewState {
  readonly ready: boolean;
  /** A scope transition (a switch or a reload of the workspace) runs. */
  readonly switching: boolean;
  readonly status: string;
  /** The document came back from the emergency copy, not from storage. */
  readonly recovered: boolean;
  readonly selectedIds: readonly string[];
  readonly tool: BoardTool;
  readonly immersive: boolean;
  readonly pinned: boolean;
  readonly dialog: string | null;
  readonly message: ShellMessage | null;
  readonly generation: number;
}

export interface EditorShellProps {
  readonly controllerOptions?: WorkspaceControllerOptions;
  readonly onApi?: (api: EditorShellApi | null) => void;
  /** The account controller; without one, a double over the open workspace stands in. */
  readonly cloud?: CloudController;
  /** Placed at the sidebar's foot (the account entry). */
  readonly sidebarFooter?: ReactNode;
  /** The account controller's state and operations: the sidebar's account entry and its dialog. */
  readonly account?: AccountView;
  /** Stores the recovery point before a canvas is deleted; the storage's checkpoint unless given. */
  readonly checkpoint?: (workspace: Workspace) => Promise<void>;
  /** Which canvases are live and how edits meet others' changes; none without it. */
  readonly live?: LiveCanvasSupport;
  /** Sharing of cloud canvases, where the account offers it. */
  readonly sharing?: ShellSharing;
}

export interface ShellSharing {
  /** Opens the sharing dialog of a cloud canvas. */
  open(canvasId: string, name: string): void;
  /** Sharing can start now (signed in, online, idle, the account's workspace open). */
  available(): boolean;
  /** The sidebar's group of canvases others shared. */
  readonly collaborations?: ReactNode;
  /** The same canvases as the settings' canvas management lists them. */
  readonly managedCollaborations?: ReactNode;
}

function boardAssetUrl(assetId: string, purpose: AssetPurpose): string | undefined {
  const url = storedAssetUrl(assetId, purpose);
  return url === '' ? undefined : url;
}

// The picture's width over its height, for media items whose file carries no size.
function loadPictureRatio(assetId: string, signal: AbortSignal): Promise<number> {
  return new Promise((resolve, reject) => {
    const url = boardAssetUrl(assetId, 'image');
    if (url === undefined) {
      reject(new Error('Picture unavailable'));
      return;
    }
    const picture = new Image();
    const abort = () => {
      picture.src = '';
      reject(new Error('Aborted'));
    };
    signal.addEventListener('abort', abort, { once: true });
    picture.onload = () => resolve(picture.naturalWidth / picture.naturalHeight);
    picture.onerror = () => reject(new Error('Picture unavailable'));
    picture.src = url;
  });
}

// The browser's file chooser; a cancelled chooser answers no files.
function chooseBrowserFiles(accept: string): Promise<File[]> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.multiple = true;
    input.accept = accept;
    input.addEventListener('change', () => resolve(Array.from(input.files ?? [])), { once: true });
    input.addEventListener('cancel', () => resolve([]), { once: true });
    input.click();
  });
}

function pastedData(event: ClipboardEvent) {
  const data = event.clipboardData;
  return {
    html: data?.getData('text/html') || undefined,
    files: Array.from(data?.files ?? []),
    text: data?.getData('text/plain') || undefined,
  };
}

/** The account a workspace scope key belongs to ("account:<server>:<id>"), or none for the local one. */
export function accountOfScope(scopeKey: string): string | null {
  if (!scopeKey.startsWith('account:')) return null;
  const id = scopeKey.slice(scopeKey.lastIndexOf(':') + 1);
  return id === '' ? null : id;
}

/**
 * Whether the selection tool group shows the same for both selections: the same items with
 * the same kinds, locks and groups. A move or a resize leaves that as it was.
 */
export function sameToolsShown(before: readonly CanvasItem[], after: readonly CanvasItem[]): boolean {
  if (before.length !== after.length) return false;
  return before.every((item, index) => {
    const other = after[index] as CanvasItem;
    return item.id === other.id && item.type === other.type && (item.locked === true) === (other.locked === true) && item.groupId === other.groupId;
  });
}

function findItem(canvas: Project | undefined, id: string): CanvasItem | undefined {
  return canvas?.items.find((item) => item.id === id);
}

/**
 * The selected items in canvas order. A drag changes the canvas on every frame but keeps its
 * order, so the places remembered from the last call usually answer without a pass over it.
 */
export function selectedItemsOf(items: readonly CanvasItem[], ids: readonly string[], places: Map<string, number>): CanvasItem[] {
  if (ids.length === 0) return [];
  const found: { item: CanvasItem; place: number }[] = [];
  for (const id of ids) {
    const place = places.get(id);
    if (place === undefined) return scanSelected(items, ids, places);
    const item = items[place];
    if (item?.id !== id) return scanSelected(items, ids, places);
    found.push({ item, place });
  }
  return found.sort((a, b) => a.place - b.place).map((entry) => entry.item);
}

function scanSelected(items: readonly CanvasItem[], ids: readonly string[], places: Map<string, number>): CanvasItem[] {
  const wanted = new Set(ids);
  places.clear();
  const selected: CanvasItem[] = [];
  items.forEach((item, place) => {
    if (!wanted.has(item.id)) return;
    places.set(item.id, place);
    selected.push(item);
  });
  return selected;
}

// The media counter and busy text, rendering again whenever either changes.
function useMediaActivity(media: MediaActivity): { pending: number; busyText: string | undefined } {
  const subscribe = useCallback((listener: () => void) => media.subscribe(listener), [media]);
  useSyncExternalStore(subscribe, () => `${media.pending}|${media.busy?.text ?? ''}`);
  return { pending: media.pending, busyText: media.busy?.text };
}

const EMPTY_ITEMS: readonly CanvasItem[] = [];

// The web edition has no collector: the same hook order, nothing done.
const useCollectorBridgeOnDesktop: typeof useCollectorBridge = IS_DESKTOP ? useCollectorBridge : () => undefined;

function activeCanvasOf(workspace: Workspace | null): Project | undefined {
  return findCanvas(workspace, workspace?.activeProjectId ?? null);
}

export function EditorShell({ controllerOptions, onApi, cloud, sidebarFooter, checkpoint, account, live, sharing }: EditorShellProps) {
  const controller = useWorkspaceController(controllerOptions);
  const { preferences, dark, updatePreferences } = use_preferences();
  const messages = useShellMessages();
  const [selectedIds, setSelectedIdsState] = useState<readonly string[]>([]);
  const [tool, setTool] = useState<BoardTool>('select');
  const [query, setQuery] = useState('');
  const [dialog, setDialog] = useState<ShellDialog | null>(null);
  const [menu, setMenu] = useState<ShellMenu | null>(null);
  const [alignmentOpen, setAlignmentOpen] = useState(false);
  const [immersive, setImmersive] = useState(false);
  const [pinned, setPinned] = useState(false);
  const [fitSignal, setFitSignal] = useState(0);
  const [focusItemId, setFocusItemId] = useState<string | undefined>(undefined);
  const [clampBanner, setClampBanner] = useState(false);
  const boardArea = useRef<HTMLDivElement>(null);

  const [titleMenuOpen, setTitleMenuOpen] = useState(false);
  const latest = useRef({ controller, selectedIds, dialog, menu, titleMenuOpen, immersive, pinned, tool });
  latest.current = { controller, selectedIds, dialog, menu, titleMenuOpen, immersive, pinned, tool };
  const selection = useRef<readonly string[]>(selectedIds);

  const setSelection = useCallback((ids: readonly string[]) => {
    selection.current = ids;
    setSelectedIdsState(ids);
  }, []);

  const editsBlocked = () => IS_DESKTOP && workspace_mode() === 'local';

  // The update flow's hold, read by the close question and the link previews.
  const updateHold = useRef({ locked: false, running: false });
  const commandsRef = useRef<EditorCommands | null>(null);
  commandsRef.current ??= createEditorCommands({
    workspace: () => latest.current.controller.current.current,
    change: (update) => latest.current.controller.change(update),
    flush: () => latest.current.controller.flush(),
    activeCanvasId: () => latest.current.controller.current.current?.activeProjectId ?? null,
    selection: () => selection.current,
    setSelection: (ids) => setSelection(ids),
    showMessage: (message) => messages.show(message),
    defaultPoint: () => {
      const rect = boardArea.current?.getBoundingClientRect();
      const measured = rect !== undefined && rect.width > 0 ? { width: rect.width, height: rect.height } : undefined;
      const viewport = activeCanvasOf(latest.current.controller.current.current)?.viewport;
      return defaultPlacementPoint(viewport, measured, { width: window.innerWidth, height: window.innerHeight });
    },
    openItemEditor: (request) => setDialog({ kind: 'item', request, colorsOnly: false }),
    closeItemEditor: () => setDialog((open) => (open?.kind === 'item' ? null : open)),
    closeImportDialog: () => setDialog((open) => (open?.kind === 'import' ? null : open)),
    chooseBrowserFiles,
    loadPictureRatio,
    isDesktop: IS_DESKTOP,
    editsBlocked,
    previewsPaused: () => latest.current.controller.switching || editsBlocked() || updateHold.current.running,
    ...(live ? { live } : {}),
  });
  const editor = commandsRef.current;
  const { commands } = editor;
  const { pending, busyText } = useMediaActivity(editor.media);
  const mediaBusy = pending > 0 || busyText !== undefined;

  const workspace = controller.workspace;
  const project = activeCanvasOf(workspace);
  const blocked = editsBlocked();

  // Stable (`messages` itself is a new object each render): the window controls re-read the
  // window's state whenever their error handler changes, and the bars keep their elements.
  const showNotice = messages.show;
  const showError = useCallback((error: unknown) => showNotice(errorMessage(error)), [showNotice]);
  const showWindowError = useCallback((text: string) => showNotice({ message: text, error: true }), [showNotice]);

  // Made again only when it shows something new, so that the sidebar keeps its element.
  const accountBusy = mediaBusy || controller.switching;
  const footer = useMemo(
    () => sidebarFooter ?? (account && <AccountEntry account={account} viewBusy={accountBusy} onOpen={() => setDialog({ kind: 'account' })} />),
    [sidebarFooter, account, accountBusy],
  );
  const onHelp = useCallback(() => setDialog({ kind: 'help' }), []);

  const updates = useUpdateFlow({
    desktop: IS_DESKTOP,
    workspaceLoaded: controller.workspace !== null,
    immersive,
    mayStart: () => editor.mayStartUpdate(),
    save: () => editor.saveBeforeUpdate(checkpoint ?? checkpointWorkspaceData),
  });
  updateHold.current = { locked: updates.locked, running: updates.running };

  const canvases = useShellCanvases({
    cloud,
    controller,
    desktop: IS_DESKTOP,
    cloudMode: workspace_mode() === 'cloud',
    dialog: isCanvasDialog(dialog) ? dialog : null,
    titleMenuOpen,
    setTitleMenuOpen,
    setDialog,
    showMessage: messages.show,
    mediaBusy: () => editor.media.pending > 0 || editor.media.busy !== undefined,
    closeGesture: () => commands.closeOpenGesture(),
    afterOpen: () => closeCanvasView(),
    clearSelection: () => setSelection([]),
    onHelp,
    checkpoint,
    updates: updates.settings,
    sidebarFooter: footer,
    onManageDevices: account && (() => open_devices_page()),
    // Feedback is sent signed in; the account view, when there is one, has the last word on that.
    onFeedback: account?.state.signedIn === false ? undefined : () => setDialog({ kind: 'feedback' }),
    mediaKeep: () =>
      mediaKeepList({ workspace: controller.current.current, journal: browserJournal(), history: editor.history.assetIds() }),
    ...(sharing ? { onShareRow: (row: CanvasRow) => sharing.open(canvasIdOfRow(row), row.title), collaborations: sharing.collaborations, managedCollaborations: sharing.managedCollaborations } : {}),
  });
  useOpenCanvasRequest({
    cloud: canvases.cloud,
    accountChecked: account?.state.checked ?? true,
    switching: controller.switching,
    mediaBusy: mediaBusy || canvases.busy !== null,
    openCanvas: canvases.actions.openRow,
    showError: (text) => messages.show({ message: translate(text), error: true }),
    showAccountPanel: () => setDialog({ kind: 'account' }),
  });

  // ---- the collector window ----------------------------------------------------------------

  const onCollectorDrop = useCallback(
    (record: CollectorDropRecordIn) =>
      commands.collectFromCollector(
        record.content,
        () => latest.current.controller.scopeKey,
        () => (latest.current.controller.switching || isUpdateInstallLocked() ? '请等待画布准备就绪后再拖入素材。' : undefined),
      ),
    [commands],
  );
  const onCollectorError = useCallback((text: string) => showNotice({ message: text, error: true }), [showNotice]);
  const onCollectorAction = useCallback(
    (action: CollectorAction) => {
      if (action === 'hide') updatePreferences({ floatingCollector: false });
      else setDialog((open) => open ?? { kind: 'settings', page: 'general' });
    },
    [updatePreferences],
  );
  useCollectorBridgeOnDesktop(preferences.floatingCollector, onCollectorDrop, onCollectorError, project?.name ?? '', onCollectorAction);

  // ---- lifecycle ---------------------------------------------------------------------------

  // A switch of account or workspace: nothing of the old canvases' view applies.
  const generation = controller.generation;
  useEffect(() => {
    commands.resetForGeneration();
    setQuery('');
    setMenu(null);
    setAlignmentOpen(false);
    setFocusItemId(undefined);
    setTool('select');
  }, [generation, commands]);

  // Pictures cached for another account must not show in this one.
  const scopeKey = controller.scopeKey;
  useEffect(() => {
    if (scopeKey !== '') boardImageCache.accountChanged(accountOfScope(scopeKey));
  }, [scopeKey]);

  // The controller asks before the window closes.
  useEffect(() => {
    const canClose = controller.canClose;
    canClose.current = () => {
      const decision = editor.closeDecision(updateHold.current.locked);
      if (!decision.allowed && decision.message !== undefined) messages.show({ message: decision.message, error: true });
      return decision.allowed;
    };
    return () => {
      canClose.current = () => true;
    };
  }, [controller.canClose, editor, messages]);

  // Link previews look at every change, and start again when a pause ends. The steps of a
  // running gesture only move what is there: the gesture's end looks once.
  const switching = controller.switching;
  useEffect(() => {
    if (editor.history.snapshot === null) editor.previews.schedule();
  }, [workspace, switching, blocked, editor]);

  // The controller reports when saving had to shorten content; the banner stays until closed.
  useEffect(() => {
    const fitted = controller.onContentFitted;
    fitted.current = () => setClampBanner(true);
    return () => {
      fitted.current = null;
    };
  }, [controller.onContentFitted]);

  // Files dragged anywhere but onto the board are refused, so the browser never opens them.
  useEffect(() => {
    const outsideBoard = (event: DragEvent) => {
      if (event.defaultPrevented) return false;
      const board = boardArea.current?.querySelector('.board');
      return !(event.target instanceof Node && board?.contains(event.target));
    };
    const onDragOver = (event: DragEvent) => {
      if (!outsideBoard(event)) return;
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = 'none';
    };
    const onDrop = (event: DragEvent) => {
      if (outsideBoard(event)) event.preventDefault();
    };
    window.addEventListener('dragover', onDragOver);
    window.addEventListener('drop', onDrop);
    return () => {
      window.removeEventListener('dragover', onDragOver);
      window.removeEventListener('drop', onDrop);
    };
  }, []);

  // ---- view commands -----------------------------------------------------------------------

  // What belongs to the canvas on show ends when another one opens.
  function closeCanvasView() {
    setSelection([]);
    setMenu(null);
    setAlignmentOpen(false);
    setQuery('');
  }

  const openCanvas = useCallback(
    (projectId: string) => {
      commands.closeOpenGesture();
      closeCanvasView();
      latest.current.controller.change((current) =>
        current.projects.some((candidate) => candidate.id === projectId) ? { ...current, activeProjectId: projectId } : current,
      );
    },
    [commands, setSelection],
  );

  const toggleImmersiveMode = useCallback(() => {
    const next = toggleImmersive(latest.current.immersive, {
      clearSelection: () => setSelection([]),
      selectTool: () => setTool('select'),
      closeTitleMenu: () => setTitleMenuOpen(false),
      closeContextMenu: () => setMenu(null),
      closeAlignment: () => setAlignmentOpen(false),
      clearSearch: () => setQuery(''),
    });
    setImmersive(next);
  }, [setSelection]);

  const windowServices = useMemo(() => hostWindowServices(IS_DESKTOP), []);
  const togglePin = useCallback(() => {
    void toggleWindowPin(latest.current.pinned, windowServices, {
      showMessage: (text) => showNotice({ message: text }),
      showError,
    }).then(setPinned);
  }, [windowServices, showNotice, showError]);
  const onWindowDrag = useMemo(() => windowDragHandler(windowServices, showError), [windowServices, showError]);

  const selectAll = () => setSelection(project?.items.map((item) => item.id) ?? []);

  const runKey = (command: EditorKeyCommand) => {
    switch (command) {
      case 'copySelection':
        return void commands.copySelection();
      case 'pasteClipboard':
        return void commands.pasteFromClipboard();
      case 'undo':
        return commands.stepHistory(false);
      case 'redo':
        return commands.stepHistory(true);
      case 'saveNow':
        return void commands.saveNow();
      case 'selectAll':
        return selectAll();
      case 'group':
        return commands.group();
      case 'ungroup':
        return commands.group(true);
      case 'duplicate':
        return commands.duplicateSelection();
      case 'bringForward':
        return commands.reorder('forward');
      case 'bringToFront':
        return commands.reorder('front');
      case 'sendBackward':
        return commands.reorder('backward');
      case 'sendToBack':
        return commands.reorder('back');
      case 'deleteSelection':
        return commands.deleteSelection();
      case 'escape':
        setSelection([]);
        setAlignmentOpen(false);
        return setTool('select');
      case 'selectTool':
        return setTool('select');
      case 'handTool':
        return setTool('hand');
      case 'textTool':
        return setTool('text');
      case 'rectangleTool':
        return setTool('rectangle');
      case 'arrowTool':
        return setTool('arrow');
      case 'fitView':
        return setFitSignal((count) => count + 1);
    }
  };

  const paste = (action: PasteAction, event: ClipboardEvent) => {
    if (action === 'systemClipboard') void commands.pasteFromClipboard();
    else void commands.pasteEvent(pastedData(event));
  };

  useEditorShortcuts({
    conditions: () => ({
      switching: latest.current.controller.switching,
      localDesktopView: editsBlocked(),
      dialogOpen: latest.current.dialog !== null,
      // The title menu is a menu like the context menu: the canvas keys wait while it is open.
      contextMenuOpen: latest.current.menu !== null || latest.current.titleMenuOpen,
      immersive: latest.current.immersive,
      canvasOpen: activeCanvasOf(latest.current.controller.current.current) !== undefined,
      hasSelection: selection.current.length > 0,
      desktop: IS_DESKTOP,
    }),
    immersiveShortcut: () => preferences.immersiveShortcut,
    run: runKey,
    toggleImmersive: toggleImmersiveMode,
    paste,
  });

  // ---- board callbacks (stable, so that a change re-renders only the items it touched) ------

  const onContext = useCallback(
    (windowPoint: Point, worldPoint: Point, item: CanvasItem | undefined) => {
      const items = activeCanvasOf(latest.current.controller.current.current)?.items ?? [];
      setSelection(selectionForContext(items, selection.current, item));
      setAlignmentOpen(false);
      setMenu({ x: windowPoint.x, y: windowPoint.y, world: worldPoint, onItem: item !== undefined });
    },
    [setSelection],
  );
  const onOpenLink = useCallback((item: CanvasItem) => void commands.openLink(item), [commands]);
  const onSelectionChange = useCallback((ids: string[]) => setSelection(ids), [setSelection]);
  const onImportFiles = useCallback((files: File[], point: Point) => void commands.importMedia(files, point), [commands]);
  const onDropContent = useCallback((content: readonly unknown[], point: Point) => void commands.collectDropped(content, point), [commands]);
  const onImportPaths = useCallback((paths: readonly string[], point: Point) => void commands.importDroppedPaths(paths, point), [commands]);
  const onPenChange = useCallback((pen: typeof preferences.pen) => updatePreferences({ pen }), [updatePreferences]);
  const onSnappingChange = useCallback((snapping: boolean) => updatePreferences({ snapping }), [updatePreferences]);

  // Whoever drives the shell from outside learns that it settled without rendering with it:
  // the main view around it does not render when a save ends.
  const viewListeners = useRef(new Set<() => void>());
  useEffect(() => {
    for (const listener of [...viewListeners.current]) listener();
  }, [controller.status, controller.switching, controller.ready]);

  useEffect(() => {
    if (onApi === undefined) return undefined;
    onApi({
      workspace: () => latest.current.controller.current.current,
      change: (update) => latest.current.controller.change(update),
      changeRemote: (update) => latest.current.controller.change(update, 'remote'),
      localChanges: latest.current.controller.onLocalChange,
      onViewChange: (listener) => {
        viewListeners.current.add(listener);
        return () => viewListeners.current.delete(listener);
      },
      flush: () => latest.current.controller.flush(),
      transitionScope: (switcher, preferredActiveId, extraCanvas) =>
        latest.current.controller.transitionScope(switcher, preferredActiveId, extraCanvas),
      openCanvas,
      notify: showNotice,
      view: () => {
        const now = latest.current;
        return {
          ready: now.controller.ready,
          switching: now.controller.switching,
          status: now.controller.status,
          recovered: now.controller.recovered,
          selectedIds: now.selectedIds,
          tool: now.tool,
          immersive: now.immersive,
          pinned: now.pinned,
          dialog: now.dialog?.kind ?? null,
          message: messageRef.current,
          generation: now.controller.generation,
        };
      },
      commands: editor,
    });
    return () => onApi(null);
  }, [onApi, openCanvas, editor, showNotice]);
  const messageRef = useRef(messages.message);
  messageRef.current = messages.message;

  // ---- rendering ---------------------------------------------------------------------------

  const items = project?.items ?? [];
  // The tool group reads only the selection; the board always selects whole groups, so the
  // selected items alone give the same units, without a pass over a large canvas per change.
  const selectedPlaces = useRef(new Map<string, number>());
  const selectedItems = useMemo(() => selectedItemsOf(items, selectedIds, selectedPlaces.current), [items, selectedIds]);
  const menuEntries =
    menu === null
      ? []
      : menu.onItem
        ? itemMenuEntries(items, selectedIds, {
            edit: commands.editItem,
            refreshLinkPreview: (links) => links.forEach((link) => commands.refreshLinkPreview(link)),
            copy: () => void commands.copySelection(),
            download: () => void commands.downloadOriginals(),
            duplicate: commands.duplicateSelection,
            group: () => commands.group(),
            ungroup: () => commands.group(true),
            openAlignment: () => setAlignmentOpen(true),
            setLocked: () => commands.toggleLock(),
            reorder: commands.reorder,
            remove: commands.deleteSelection,
          })
        : canvasMenuEntries(menu.world, {
            addText: commands.newNote,
            addLink: commands.newLink,
            create: commands.createItem,
            pasteClipboard: () => void commands.pasteFromClipboard(),
          });

  // The tool group is made again only when what it shows changes, not on each step of a drag
  // (the board renders it in its toolbar). Its items may then be of an earlier step: the item
  // buttons act on the item as the canvas holds it when pressed.
  const toolItems = useRef(selectedItems);
  if (!sameToolsShown(toolItems.current, selectedItems)) toolItems.current = selectedItems;
  const toolsShown = toolItems.current;
  const toolHandlers = useMemo(() => {
    const currentItem = (item: CanvasItem) => findItem(activeCanvasOf(latest.current.controller.current.current), item.id);
    return {
      onEdit: (item: CanvasItem) => {
        const now = currentItem(item);
        if (now !== undefined) commands.editItem(now);
      },
      onEditColors: (item: CanvasItem) => {
        const canvas = activeCanvasOf(latest.current.controller.current.current);
        const now = findItem(canvas, item.id);
        if (canvas === undefined || now === undefined || now.locked === true) return;
        setDialog({ kind: 'item', request: { item: now, original: now, projectId: canvas.id, isNew: false }, colorsOnly: true });
      },
      onCopy: () => void commands.copySelection(),
      onGroup: () => commands.group(),
      onUngroup: () => commands.group(true),
      onSetLocked: () => commands.toggleLock(),
    };
  }, [commands]);
  const selectionActions: ReactNode = useMemo(
    () =>
      immersive ? undefined : (
        <SelectionTools
          items={toolsShown}
          selectedIds={selectedIds}
          alignmentOpen={alignmentOpen}
          onAlignmentOpenChange={setAlignmentOpen}
          {...toolHandlers}
          onAlign={commands.align}
          onReorder={commands.reorder}
          onDelete={commands.deleteSelection}
        />
      ),
    [immersive, toolsShown, selectedIds, alignmentOpen, toolHandlers, commands],
  );

  const windowModeButtons = (floating: boolean) => (
    <WindowModeButtons
      immersive={immersive}
      immersiveShortcut={preferences.immersiveShortcut}
      onToggleImmersive={toggleImmersiveMode}
      pinned={pinned}
      onTogglePin={togglePin}
      floating={floating}
    />
  );

  // The main window is frameless: its own bars carry the window's controls (not on a Mac,
  // whose controls the system draws).
  const windowControls = IS_DESKTOP && !IS_DESKTOP_MAC ? <WindowControls onError={showWindowError} /> : null;

  const canvasBusy = canvases.busy === null ? undefined : translate(canvases.busy);
  const busyIndicator = switching ? translate('正在打开画布…') : (canvasBusy ?? busyText);
  const canvasId = project?.id;
  // The desktop's local workspace holds the older local canvases: they are only viewed, and
  // only once opened from the list; until then no canvas of the account is open.
  const legacyProject = blocked && project !== undefined && canvases.openedFromList(project.id) ? project : undefined;
  const editable = blocked ? undefined : project;

  // The bars keep their elements through a change that only moves items (a drag's steps):
  // their handlers are stable, and search looks at the items only while a query is typed.
  const browserCloudCanvasId = !IS_DESKTOP && workspace_mode() === 'cloud' ? canvasId : undefined;
  const saveError = controller.saveError;
  const cloudRows = canvases.cloud.state.canvases;
  const syncStatus = canvasId === undefined ? null : (cloudRows.find((row) => row.kind === 'cloud' && row.id === canvasId)?.status ?? null);
  const syncActionsDisabled = canvases.busy !== null || canvases.cloud.state.activity !== null || !canvases.cloud.state.online;
  const topBarTools = useMemo(
    () => (
      <TopBarTools
        saveStatus={controller.status}
        saveWriting={controller.writing}
        saveError={saveError || undefined}
        onSaveNow={() => void commands.saveNow()}
        syncStatus={syncStatus}
        busy={mediaBusy}
        onAddMedia={() => setDialog({ kind: 'import' })}
        shownTheme={dark ? 'dark' : 'light'}
        onThemeChange={(theme) => updatePreferences({ theme })}
        onSettings={() => setDialog({ kind: 'settings', page: 'general' })}
        immersive={immersive}
        immersiveShortcut={preferences.immersiveShortcut}
        onToggleImmersive={toggleImmersiveMode}
        pinned={pinned}
        onTogglePin={togglePin}
        desktop={IS_DESKTOP}
        floatingCollector={preferences.floatingCollector}
        onFloatingCollectorChange={(floatingCollector) => updatePreferences({ floatingCollector })}
        cloudCanvasId={browserCloudCanvasId}
        showMessage={(text) => showNotice({ message: text })}
      />
    ),
    [controller.status, controller.writing, saveError, syncStatus, mediaBusy, dark, immersive, preferences.immersiveShortcut, preferences.floatingCollector, pinned, browserCloudCanvasId, commands, updatePreferences, toggleImmersiveMode, togglePin, showNotice],
  );
  const searchedItems = query === '' ? EMPTY_ITEMS : items;
  const editableId = editable?.id;
  const canUndo = editableId !== undefined && editor.history.canUndo(editableId);
  const canRedo = editableId !== undefined && editor.history.canRedo(editableId);
  // The open cloud canvas's share button, while sharing can start.
  const shareId = sharing && workspace_mode() === 'cloud' && sharing.available() ? project?.id : undefined;
  const shareName = project?.name ?? '';
  const shareButton = useMemo(
    () =>
      shareId === undefined || !sharing ? undefined : (
        <button type="button" className="search-share" onClick={() => sharing.open(shareId, shareName)}>
          {translate('分享画布')}
        </button>
      ),
    [shareId, shareName, sharing],
  );
  const searchBar = useMemo(
    () => (
      <SearchBar
        items={searchedItems}
        query={query}
        onQueryChange={setQuery}
        onPick={(item, ids) => {
          setSelection(ids);
          setFocusItemId(undefined);
          // A new value each pick, so that picking the same item again still focuses it.
          queueMicrotask(() => setFocusItemId(item.id));
          setQuery('');
        }}
        canUndo={canUndo}
        canRedo={canRedo}
        onUndo={() => commands.stepHistory(false)}
        onRedo={() => commands.stepHistory(true)}
        share={shareButton}
      />
    ),
    [searchedItems, query, canUndo, canRedo, setSelection, commands, shareButton],
  );

  // A board gesture that changes items (a move, a resize) is under way: see editorControls.css.
  const gestureOpen = editor.history.snapshot !== null;
  const shellClass = `editor-shell${immersive ? ' immersive' : ''}${gestureOpen ? ' board-gesture' : ''}`;

  return (
    <div className={shellClass} data-testid="editor-shell">
      {!immersive && canvases.sidebar}
      <div className="editor-main">
        {!immersive && legacyProject === undefined && (
          <header className="editor-top-bar" onMouseDown={on_window_bar_mouse_down}>
            <div className="editor-canvas-name">{editable !== undefined && canvases.titleMenu(editable)}</div>
            {topBarTools}
            {windowControls}
          </header>
        )}
        <div className="editor-banners">
          {updates.notice}
          {clampBanner && (
            <div className="editor-banner" role="status">
              <span>{translate('部分内容超出保存限制，已缩短文字或将长网址转为笔记，请检查内容。')}</span>
              <button type="button" className="icon-button" aria-label={translate('关闭')} onClick={() => setClampBanner(false)}>
                <X size={16} />
              </button>
            </div>
          )}
          {controller.recovered && (
            <div className="editor-banner" role="status">
              <span>{translate('已恢复上次可用的画布状态。')}</span>
              <button type="button" className="icon-button" aria-label={translate('关闭恢复提示')} onClick={controller.dismissRecovery}>
                <X size={16} />
              </button>
            </div>
          )}
          {controller.saveError !== '' && (
            <div className="editor-banner error" role="alert">
              <span>{translate('保存失败，请保持窗口打开并重试。')}</span>
              <TechnicalDetail detail={controller.saveError} />
            </div>
          )}
          {editable !== undefined && (
            <CanvasSyncNotice
              canvasId={editable.id}
              status={syncStatus}
              actions={canvases.cloud.syncActions}
              disabled={syncActionsDisabled}
              onSignIn={() => setDialog({ kind: 'account' })}
              showMessage={showNotice}
            />
          )}
          {busyIndicator !== undefined && (
            <div className="editor-busy" role="status" aria-live="polite">
              <span className="spinner" aria-hidden="true" />
              {busyIndicator}
            </div>
          )}
        </div>
        <div className="editor-board" ref={boardArea}>
          {/* Inside the board, so that the banners above push it down instead of running under it. */}
          {!immersive && editable !== undefined && (
            <div className="editor-search">
              {searchBar}
            </div>
          )}
          {legacyProject !== undefined && canvases.legacyView(legacyProject, windowControls)}
          {editable === undefined && legacyProject === undefined && canvases.emptyView()}
          {editable !== undefined && (
            <Board
              project={editable}
              selectedIds={selectedIds}
              onSelectionChange={onSelectionChange}
              onItemsChange={commands.recordChange}
              onViewportChange={commands.setViewport}
              onCreate={commands.createItem}
              onEditItem={commands.editItem}
              onAddText={commands.newNote}
              onImportFiles={onImportFiles}
              onDropContent={onDropContent}
              onImportPaths={IS_DESKTOP ? onImportPaths : undefined}
              onOpenLink={onOpenLink}
              onContext={onContext}
              assetUrl={boardAssetUrl}
              mediaScope={controller.scopeKey}
              // While the workspace changes, the controller takes no edit: a gesture then only pans,
              // so nothing is shown as moved that the change would silently drop.
              tool={immersive || switching ? 'hand' : tool}
              onToolChange={setTool}
              pen={preferences.pen}
              onPenChange={onPenChange}
              snapping={preferences.snapping}
              onSnappingChange={onSnappingChange}
              grid={preferences.grid}
              imageNames={preferences.imageNames}
              fitSignal={fitSignal}
              focusItemId={focusItemId}
              selectionActions={selectionActions}
              immersive={immersive}
              onWindowDrag={immersive ? onWindowDrag : undefined}
              live={editor.context.live.isLive(editable.id)}
              onLiveTextCommit={commands.liveTextCommit}
              onGestureConflict={commands.gestureConflict}
            />
          )}
          {immersive && windowModeButtons(true)}
        </div>
      </div>
      {messages.message !== null && (
        <div className={messages.message.error === true ? 'editor-message error' : 'editor-message'} role={messages.message.error === true ? 'alert' : 'status'}>
          <span>{messages.message.message}</span>
          {messages.message.error === true && <TechnicalDetail detail={messages.message.detail} />}
        </div>
      )}
      {menu !== null && (
        <ContextMenu key={`${menu.x},${menu.y}`} x={menu.x} y={menu.y} entries={menuEntries} onClose={() => setMenu(null)} />
      )}
      {dialog?.kind === 'item' && (
        <ItemEditorDialog
          key={dialog.request.item.id}
          item={dialog.request.item}
          original={dialog.request.original}
          colorsOnly={dialog.colorsOnly}
          onSave={(edited) => commands.saveEditedItem(dialog.request.original, edited, dialog.request.projectId, dialog.request.isNew)}
          onClose={() => setDialog(null)}
          onTextCut={() => setClampBanner(true)}
        />
      )}
      {dialog?.kind === 'import' && (
        <AddMediaDialog
          busy={mediaBusy}
          onImport={(files) => void commands.importMedia(files)}
          onAddLink={() => commands.newLink()}
          onAddText={() => commands.newNote()}
          onClose={() => setDialog(null)}
        />
      )}
      {canvases.dialogs}
      {updates.dialog}
      {dialog?.kind === 'account' && account && (
        <MountedAccountDialog
          account={account}
          version={INTERFACE_VERSION}
          desktop={IS_DESKTOP}
          onClose={() => setDialog(null)}
          onSettings={() => setDialog({ kind: 'settings', page: 'general' })}
          onManageCanvases={() => setDialog({ kind: 'settings', page: 'canvases' })}
          onOpenRow={(row) => void canvases.actions.openRow(row)}
        />
      )}
      {dialog?.kind === 'help' && (
        <HelpSheet
          desktop={IS_DESKTOP}
          immersiveShortcut={preferences.immersiveShortcut}
          onClose={() => setDialog(null)}
          onCollectClipboard={() => void commands.pasteFromClipboard()}
          feedbackAvailable={canvases.cloud.state.signedIn && account?.state.signedIn !== false}
        />
      )}
      {dialog?.kind === 'feedback' && <FeedbackDialog onClose={() => setDialog(null)} />}
    </div>
  );
}

export default EditorShell;
