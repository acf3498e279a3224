// The page a share link opens in the browser: the shared canvas on the editor's board, live
// for a signed-in editor and watched for everyone else, with the header that says which of
// the two it is and how far the edits got.

import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { Board, type BoardTool } from '../board/Board';
import type { AssetPurpose } from '../host/assetUrl';
import { remember_share_return } from '../cloud/sharing/shareReturn';
import { defaultPlacementPoint } from '../editor/commandContext';
import { ItemEditorDialog } from '../editor/ItemEditorDialog';
import { UI_LANGUAGES, type UiLanguage } from '../frame/i18n/language';
import { translate } from '../frame/i18n/translate';
import { open_external_url } from '../frame/openExternal';
import { use_preferences } from '../frame/preferences';
import { asDropContent } from '../editor/mediaCommands';
import { LiveSession } from '../live/session';
import { SharedCanvasClient } from '../live/sharedCanvasClient';
import { merge_item_fields } from '../live/ops';
import { createLinkItem, createTextNote } from '../model/canvasFactory';
import type { Point } from '../model/geometry';
import type { CanvasItem } from '../model/types';
import { GESTURE_CONFLICT, SharedCanvasState, asks_before_leaving, status_label } from './sharedCanvasState';
import './sharedCanvas.css';

const LANGUAGE_NAMES: Readonly<Record<UiLanguage, string>> = { 'zh-CN': '简体中文', 'zh-TW': '繁體中文', en: 'English' };
const MEDIA_ACCEPT = 'image/*,video/*,audio/*';
const LINK_DRAFT_SIZE = { width: 320, height: 300 } as const;

interface EditorRequest {
  readonly item: CanvasItem;
  readonly original: CanvasItem;
  readonly isNew: boolean;
}

function use_shared_state(token: string): SharedCanvasState {
  const state = useMemo(() => {
    const client = new SharedCanvasClient(token);
    return new SharedCanvasState({
      token,
      client,
      startSession: (options) => new LiveSession(options),
      returnStore: typeof sessionStorage === 'undefined' ? null : sessionStorage,
    });
  }, [token]);
  useEffect(() => {
    state.reload();
    return () => state.close();
  }, [state]);
  return state;
}

function is_typing_target(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || target.closest('input, textarea, select, [role="dialog"], [role="alertdialog"]') !== null;
}

export default function SharedCanvas({ token }: { token: string }) {
  const { preferences, updatePreferences } = use_preferences();
  const page = use_shared_state(token);
  const state = useSyncExternalStore(page.subscribe, page.get, page.get);
  const [selectedIds, setSelectedIds] = useState<string[]>([]);
  const [tool, setTool] = useState<BoardTool>('select');
  const [editor, setEditor] = useState<EditorRequest | null>(null);
  const picker = useRef<HTMLInputElement>(null);
  const { project, snapshot, editable } = state;

  useEffect(() => {
    if (state.added.length > 0) setSelectedIds([...state.added]);
  }, [state.added]);

  // A reload shows the canvas afresh: fitted whole, not around what was selected before.
  const loading = state.phase === 'loading';
  useEffect(() => {
    if (loading) setSelectedIds([]);
  }, [loading]);

  useEffect(() => {
    if (!asks_before_leaving(state.hasSession, state.status)) return undefined;
    const ask = (event: BeforeUnloadEvent) => {
      event.preventDefault();
      event.returnValue = '';
    };
    addEventListener('beforeunload', ask);
    return () => removeEventListener('beforeunload', ask);
  }, [state.hasSession, state.status]);

  useEffect(() => {
    if (state.message === null) return undefined;
    const timer = setTimeout(() => page.clearMessage(), state.message.error ? 8000 : 3000);
    return () => clearTimeout(timer);
  }, [page, state.message]);

  const name = project?.name.trim() ? project.name : translate('分享画布');
  const viewer = snapshot?.viewerAccountId;

  const assetUrl = useCallback(
    (assetId: string, _purpose: AssetPurpose) => {
      void _purpose;
      const url = page.assetUrl(assetId);
      return url === '' ? undefined : url;
    },
    [page],
  );

  const defaultPoint = (): Point => defaultPlacementPoint(project?.viewport, undefined, { width: innerWidth, height: innerHeight });
  const newText = (point?: Point) => {
    const note = createTextNote('', point ?? defaultPoint());
    setEditor({ item: note, original: note, isNew: true });
  };
  const newLink = (point?: Point) => {
    const { textColor: _textColor, fill: _fill, ...note } = createTextNote('', point ?? defaultPoint());
    void _textColor;
    void _fill;
    const link: CanvasItem = { ...note, type: 'link', title: '', url: '', ...LINK_DRAFT_SIZE };
    setEditor({ item: link, original: link, isNew: true });
  };
  const saveEdited = (request: EditorRequest, edited: CanvasItem) => {
    setEditor(null);
    if (request.isNew) {
      page.addItems([edited]);
      return;
    }
    const latest = page.latestItem(request.original.id);
    if (latest === undefined) page.addItems([{ ...edited, id: crypto.randomUUID(), createdAt: new Date().toISOString() }]);
    else page.replaceItem(merge_item_fields(request.original, edited, latest).item);
  };
  const onTool = (next: BoardTool) => {
    // The text tool writes through the item editor here, as the link button does.
    if (next === 'text') newText();
    else setTool(next);
  };
  const deleteSelection = () => {
    page.deleteItems(selectedIds);
    setSelectedIds([]);
  };
  const deleting = useRef(deleteSelection);
  deleting.current = deleteSelection;
  const keysOn = editable && editor === null;
  useEffect(() => {
    if (!keysOn) return undefined;
    const onKeyDown = (event: KeyboardEvent) => {
      if ((event.key !== 'Delete' && event.key !== 'Backspace') || event.defaultPrevented || is_typing_target(event.target)) return;
      event.preventDefault();
      deleting.current();
    };
    addEventListener('keydown', onKeyDown);
    return () => removeEventListener('keydown', onKeyDown);
  }, [keysOn]);
  const onDropContent = (content: readonly unknown[], point: Point) => {
    const items: CanvasItem[] = [];
    for (const [index, value] of content.entries()) {
      const entry = asDropContent(value);
      const at = { x: point.x + 30 * index, y: point.y + 30 * index };
      if (entry?.kind === 'text') items.push(createTextNote(entry.text, at));
      else if (entry !== undefined) items.push({ ...createLinkItem(entry.url, at), ...(entry.title ? { title: entry.title } : {}) });
    }
    page.addItems(items);
  };
  const signIn = () => {
    remember_share_return(sessionStorage, token);
    location.assign('/auth');
  };

  return (
    <div className="shared-canvas" data-view="shared-canvas" data-status={state.phase === 'open' ? state.status : state.phase}>
      <header className="shared-header">
        <a className="shared-brand" href="/">
          {translate('苇匣')}
        </a>
        <h1 className="shared-name" title={name}>
          {name}
        </h1>
        {state.phase === 'open' && (
          <>
            <span className={editable ? 'shared-mode editable' : 'shared-mode'} data-testid="shared-mode">
              {translate(editable ? '协同编辑' : '只读')}
            </span>
            <span className="shared-status" data-testid="shared-status" role="status">
              {translate(status_label(state.status))}
            </span>
          </>
        )}
        <span className="shared-spacer" />
        {state.phase === 'open' && editable && (
          <div className="shared-actions">
            <button type="button" onClick={() => newText()}>
              {translate('添加文字')}
            </button>
            <button type="button" onClick={() => newLink()}>
              {translate('添加网页')}
            </button>
            <button type="button" disabled={state.uploading} onClick={() => picker.current?.click()}>
              {translate('添加素材')}
            </button>
            <button type="button" disabled={selectedIds.length === 0} onClick={deleteSelection}>
              {translate('删除选中素材')}
            </button>
            <input
              ref={picker}
              type="file"
              hidden
              multiple
              accept={MEDIA_ACCEPT}
              data-testid="shared-media-input"
              onChange={(event) => {
                const files = [...(event.currentTarget.files ?? [])];
                event.currentTarget.value = '';
                void page.uploadFiles(files);
              }}
            />
          </div>
        )}
        <button type="button" onClick={page.reload}>
          {translate('刷新')}
        </button>
        {state.phase !== 'loading' && viewer === undefined && (
          <button type="button" className="shared-sign-in" onClick={signIn}>
            {translate('登录')}
          </button>
        )}
        <label className="shared-language">
          <span className="visually-hidden">{translate('语言')}</span>
          <select aria-label={translate('语言')} value={preferences.language} onChange={(event) => updatePreferences({ language: event.target.value as UiLanguage })}>
            {UI_LANGUAGES.map((language) => (
              <option key={language} value={language}>
                {LANGUAGE_NAMES[language]}
              </option>
            ))}
          </select>
        </label>
      </header>
      <main className="shared-body">
        {state.phase === 'loading' && <p className="shared-note">{translate('正在打开画布…')}</p>}
        {state.phase === 'failed' && (
          <p className="shared-note error" role="alert">
            {state.failure !== undefined && translate(state.failure)}
          </p>
        )}
        {state.phase === 'open' && project !== undefined && (
          <Board
            project={project}
            selectedIds={selectedIds}
            onSelectionChange={setSelectedIds}
            onItemsChange={page.changeItems}
            onViewportChange={page.setViewport}
            onCreate={(item, options) => page.addItems([item], options?.select !== false)}
            onEditItem={(item) => {
              if (editable && item.locked !== true) setEditor({ item, original: item, isNew: false });
            }}
            onAddText={(point) => newText(point)}
            onImportFiles={(files, point) => void page.uploadFiles(files, point)}
            onDropContent={onDropContent}
            onOpenLink={(item) => {
              if (typeof item.url === 'string') void open_external_url(item.url).catch(() => undefined);
            }}
            assetUrl={assetUrl}
            mediaScope={`shared:${token}`}
            tool={editable ? tool : 'hand'}
            onToolChange={onTool}
            pen={preferences.pen}
            onPenChange={(pen) => updatePreferences({ pen })}
            snapping={preferences.snapping}
            onSnappingChange={(snapping) => updatePreferences({ snapping })}
            grid={preferences.grid}
            imageNames={preferences.imageNames}
            fitSignal={state.fitSignal}
            fitOnMount
            readOnly={!editable}
            live
            onLiveTextCommit={(oldItem, newItem) => {
              const latest = page.latestItem(oldItem.id);
              if (latest !== undefined) page.replaceItem(merge_item_fields(oldItem, newItem, latest).item);
            }}
            onGestureConflict={() => page.showMessage(GESTURE_CONFLICT, true)}
          />
        )}
      </main>
      {state.message !== null && (
        <div className={state.message.error ? 'shared-message error' : 'shared-message'} role={state.message.error ? 'alert' : 'status'}>
          {translate(state.message.text)}
        </div>
      )}
      {editor !== null && editable && (
        <ItemEditorDialog key={editor.item.id} item={editor.item} original={editor.original} onSave={(edited) => saveEdited(editor, edited)} onClose={() => setEditor(null)} />
      )}
    </div>
  );
}
