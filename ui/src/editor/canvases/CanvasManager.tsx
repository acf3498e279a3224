// The canvas manager of the settings: search, a table of every canvas row, in-place rename,
// and batches of exports or deletions run one row at a time.

import { buttons_of, notice_status } from '../CanvasSyncNotice';
import { useEffect, useRef, useState } from 'react';
import { CANVAS_STATUS_LABELS, LIVE_PAUSED_LABEL } from '../../cloud/sync/canvasStatus';
import { current_ui_language } from '../../frame/i18n/language';
import { translate } from '../../frame/i18n/translate';
import type { CanvasActions } from './canvasActions';
import { BATCH_ACTION_TEXTS, runCanvasBatch, selectionAfterBatch, showsBatchResult, type BatchAction, type BatchResult } from './canvasBatch';
import { CanvasConfirmDialog } from './CanvasConfirmDialog';
import { CANVAS_NAME_MAX, cleanCanvasName } from './canvasNames';
import { sortCanvasRows } from './canvasOrder';
import { canvasIdOfRow, rowReachable, type CanvasRow, type CloudController } from './cloudController';
import X from 'lucide-react/icons/x';

export interface CanvasManagerProps {
  readonly cloud: CloudController;
  readonly actions: CanvasActions;
  readonly desktop: boolean;
  /** No media operation, account activity or workspace switch is running. */
  readonly isIdle: () => boolean;
  /** A canvas was opened from the table: the settings close. */
  readonly onOpened: () => void;
  readonly onShare?: (row: CanvasRow) => void;
  /** Runs a way out of a row's sync block (the board notice's), reporting a failure. */
  readonly onSyncAction?: (run: () => Promise<void> | void) => void;
}

/** Rows whose title contains the trimmed query, both lower-cased. */
export function filterCanvasRows(rows: readonly CanvasRow[], query: string): CanvasRow[] {
  const needle = query.trim().toLowerCase();
  return needle === '' ? [...rows] : rows.filter((row) => row.title.toLowerCase().includes(needle));
}

export function rowStatusText(row: CanvasRow): string {
  if (row.paused) return LIVE_PAUSED_LABEL;
  return CANVAS_STATUS_LABELS[row.status ?? (row.kind === 'cloud' ? 'synced' : 'local_only')];
}

export function modifiedText(value: number | string, language: string = current_ui_language()): string {
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return '—';
  return new Intl.DateTimeFormat(language, { dateStyle: 'short', timeStyle: 'short' }).format(date);
}

interface Progress {
  readonly action: BatchAction;
  readonly index: number;
  readonly total: number;
  readonly name: string;
}

export function CanvasManager({ cloud, actions, desktop, isIdle, onOpened, onShare, onSyncAction }: CanvasManagerProps) {
  const { state } = cloud;
  const account = state.session?.accountId ?? null;
  const rows = [...sortCanvasRows(state.canvases, 'cloud', account), ...sortCanvasRows(state.canvases, 'local', account)];
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [editing, setEditing] = useState<{ id: string; value: string } | null>(null);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [result, setResult] = useState<BatchResult | null>(null);
  const [confirming, setConfirming] = useState<readonly string[] | null>(null);
  const abort = useRef(false);
  const latest = useRef({ cloud, isIdle });
  latest.current = { cloud, isIdle };
  const busy = state.activity !== null || progress !== null;

  // Selection survives list updates only for rows that still exist.
  const rowIds = rows.map((row) => row.id).join('\n');
  useEffect(() => {
    const present = new Set(rowIds.split('\n'));
    setSelected((current) => {
      const kept = [...current].filter((id) => present.has(id));
      return kept.length === current.size ? current : new Set(kept);
    });
  }, [rowIds]);

  const filtered = filterCanvasRows(rows, query);
  const selectedRows = rows.filter((row) => selected.has(row.id));
  const offlineCloudSelected = !state.online && selectedRows.some((row) => row.kind === 'cloud');
  const foreignSelected = selectedRows.some((row) => row.otherAccount === true);

  const toggle = (id: string, on: boolean) =>
    setSelected((current) => {
      const next = new Set(current);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  const runRow = async (action: BatchAction, row: CanvasRow, newName?: string) => {
    const canvasId = canvasIdOfRow(row);
    if (action === 'export') {
      await actions.exportCanvas(canvasId, { throwOnFailure: true, row });
    } else if (action === 'rename') {
      if (!(await actions.rename(row, canvasId, newName ?? '', { throwOnFailure: true }))) throw new Error(translate('保存未完成，请重试。'));
    } else if (row.kind === 'cloud') {
      if (!(await latest.current.cloud.toggleCanvas(row.id, false, true))) throw new Error(translate('操作未完成，本机内容已保留。请检查网络后重试。'));
    } else {
      await actions.deleteRow(row.id, { throwOnFailure: true });
    }
  };

  const runBatch = async (action: BatchAction, ids: readonly string[], newName?: string) => {
    abort.current = false;
    setResult(null);
    const names = new Map(rows.map((row) => [row.id, row.title]));
    const outcome = await runCanvasBatch({
      action,
      ids,
      latestRow: (id) => latest.current.cloud.state.canvases.find((row) => row.id === id),
      run: (row) => runRow(action, row, newName),
      isIdle: () => latest.current.isIdle(),
      aborted: () => abort.current,
      onProgress: (step) => setProgress({ action, ...step }),
      nameOf: (id) => names.get(id) ?? id,
    });
    setProgress(null);
    if (action !== 'rename') setSelected(selectionAfterBatch(outcome));
    if (showsBatchResult(outcome)) setResult(outcome);
  };

  const commitRename = (row: CanvasRow) => {
    const edit = editing;
    setEditing(null);
    if (!edit || edit.id !== row.id) return;
    const name = cleanCanvasName(edit.value);
    if (name === null || name === row.title) return;
    void runBatch('rename', [row.id], name);
  };

  const rowLocked = (row: CanvasRow) => busy || row.otherAccount === true;
  const cloudOffline = (row: CanvasRow) => row.kind === 'cloud' && !state.online;
  const allFiltered = filtered.length > 0 && filtered.every((row) => selected.has(row.id));
  const limit = state.quota?.liveCanvasLimit;

  return (
    <section className="canvas-manager">
      <div className="canvas-manager-note">
        <h3>{translate('画布保存在云端')}</h3>
        <p>
          {desktop
            ? translate('画布保存在你的云端账号，并缓存在这台设备，离线时也能继续编辑。也可以导出画布包。')
            : translate('网页版仅使用云画布。内容会同步到你的账号，也可以导出画布包。')}
        </p>
      </div>
      <div className="canvas-manager-tools">
        <input type="search" aria-label={translate('搜索画布')} placeholder={translate('搜索画布')} value={query} onChange={(event) => setQuery(event.target.value)} />
        {state.signedIn && state.quota && (
          <span className="canvas-manager-quota">
            {translate('云画布')} {state.quota.liveCanvasCount} / {limit === null ? translate('不限') : limit === undefined ? '—' : limit}
          </span>
        )}
      </div>

      <div className="canvas-batch-bar" role="toolbar" aria-label={translate('批量操作')}>
        {selected.size === 0 ? (
          <span>{translate('勾选画布后可以批量处理。')}</span>
        ) : (
          <>
            <span>{translate('已选 {count} 项', { count: selected.size })}</span>
            <button type="button" className="danger-button" disabled={busy || foreignSelected || offlineCloudSelected} onClick={() => setConfirming([...selected])}>
              {translate('删除')}
            </button>
            <button type="button" onClick={() => setSelected(new Set())}>
              {translate('取消选择')}
            </button>
            {offlineCloudSelected && <span className="canvas-batch-hint">{translate('当前离线，联网后可以删除云画布。')}</span>}
          </>
        )}
      </div>

      {progress && (
        <div className="canvas-batch-progress" role="status">
          <span>
            {translate('正在{action}：第 {index} 项，共 {total} 项 · {name}', {
              action: translate(BATCH_ACTION_TEXTS[progress.action]),
              index: progress.index,
              total: progress.total,
              name: progress.name,
            })}
          </span>
          {progress.total > 1 && (
            <button type="button" onClick={() => (abort.current = true)}>
              {translate('中止')}
            </button>
          )}
        </div>
      )}

      {result && (
        <div className="canvas-batch-result" role="status">
          <p>
            {translate('{action}完成：成功 {ok} 项，失败 {failed} 项', {
              action: translate(BATCH_ACTION_TEXTS[result.action]),
              ok: result.succeeded.length,
              failed: result.failed.length,
            })}
          </p>
          {result.notStarted.length > 0 && <p>{translate('已中止，{count} 项未开始。', { count: result.notStarted.length })}</p>}
          {result.failed.map((failure) => (
            <p key={failure.id}>{translate('{name}：{reason}', { name: failure.name, reason: translate(failure.reason) })}</p>
          ))}
          <button type="button" className="icon-button" aria-label={translate('关闭')} onClick={() => setResult(null)}>
            <X size={16} />
          </button>
        </div>
      )}

      {rows.length === 0 ? (
        <p className="canvas-manager-empty">{translate('当前空间还没有画布。')}</p>
      ) : filtered.length === 0 ? (
        <p className="canvas-manager-empty">{translate('没有符合条件的画布。')}</p>
      ) : (
        <div className="canvas-manager-table-scroll">
          <table className="canvas-manager-table" aria-label={translate('画布列表')}>
            <thead>
              <tr>
                <th>
                  <input
                    type="checkbox"
                    aria-label={translate('全选')}
                    checked={allFiltered}
                    onChange={(event) => setSelected((current) => {
                      const next = new Set(current);
                      for (const row of filtered) {
                        if (event.target.checked) next.add(row.id);
                        else next.delete(row.id);
                      }
                      return next;
                    })}
                  />
                </th>
                <th>{translate('名称')}</th>
                <th>{translate('位置')}</th>
                <th>{translate('状态')}</th>
                <th>{translate('修改时间')}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {filtered.map((row) => {
                const locked = rowLocked(row);
                const keepsOffline = row.kind === 'cloud' && row.cached;
                return (
                  <tr key={row.id} data-row-id={row.id}>
                    <td>
                      <input type="checkbox" aria-label={translate('选择「{name}」', { name: row.title })} checked={selected.has(row.id)} onChange={(event) => toggle(row.id, event.target.checked)} />
                    </td>
                    <td>
                      {editing?.id === row.id ? (
                        <input
                          autoFocus
                          aria-label={translate('画布名称')}
                          maxLength={CANVAS_NAME_MAX}
                          value={editing.value}
                          onChange={(event) => setEditing({ id: row.id, value: event.target.value })}
                          onKeyDown={(event) => {
                            if (event.key === 'Enter') commitRename(row);
                            if (event.key === 'Escape') {
                              event.stopPropagation();
                              setEditing(null);
                            }
                          }}
                          onBlur={() => commitRename(row)}
                        />
                      ) : (
                        <button
                          type="button"
                          className="link-button"
                          aria-label={translate('打开「{name}」', { name: row.title })}
                          disabled={locked || !rowReachable(row, state.online)}
                          onClick={async () => {
                            if (await actions.openRow(row)) onOpened();
                          }}
                        >
                          {row.title}
                        </button>
                      )}
                      {row.active && <span className="canvas-current-badge">{translate('当前')}</span>}
                    </td>
                    <td>{row.kind === 'cloud' ? translate('云端') : translate('本地')}</td>
                    <td>
                      {translate(rowStatusText(row))}
                      {onSyncAction && cloud.syncActions && notice_status(row.status) !== null && row.cached &&
                        buttons_of(notice_status(row.status)!, row.id, cloud.syncActions).map((button) => (
                          <button key={button.label} type="button" className="canvas-manager-sync-action" disabled={locked || !state.online} onClick={() => onSyncAction(button.run)}>
                            {translate(button.label)}
                          </button>
                        ))}
                    </td>
                    <td>{modifiedText(row.updatedAt)}</td>
                    <td className="canvas-manager-actions">
                      <button type="button" aria-label={translate('重命名「{name}」', { name: row.title })} disabled={locked || (cloudOffline(row) && !keepsOffline)} onClick={() => setEditing({ id: row.id, value: row.title })}>
                        {translate('重命名')}
                      </button>
                      {onShare && row.kind === 'cloud' && (
                        <button type="button" disabled={locked || cloudOffline(row)} onClick={() => onShare(row)}>
                          {translate('分享')}
                        </button>
                      )}
                      <button type="button" aria-label={translate('导出「{name}」', { name: row.title })} disabled={locked || (cloudOffline(row) && !keepsOffline)} onClick={() => void runBatch('export', [row.id])}>
                        {translate('导出')}
                      </button>
                      <button type="button" aria-label={translate('删除「{name}」', { name: row.title })} disabled={locked || cloudOffline(row)} onClick={() => setConfirming([row.id])}>
                        {translate('删除')}
                      </button>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}

      {confirming && (
        <CanvasConfirmDialog
          title={translate('删除 {count} 张画布？', { count: confirming.length })}
          confirmLabel={translate('删除画布')}
          question={
            <>
              <ul>
                {confirming.map((id) => (
                  <li key={id}>{rows.find((row) => row.id === id)?.title ?? id}</li>
                ))}
              </ul>
              <p>
                {rows.some((row) => confirming.includes(row.id) && row.kind === 'cloud')
                  ? translate('云画布的云端内容将被删除，其他设备也将无法打开，此操作无法撤销。本地画布删除前会保留本机恢复点。')
                  : translate('删除前会保留本机恢复点。')}
              </p>
            </>
          }
          onConfirm={() => void runBatch('delete', confirming)}
          onClose={() => setConfirming(null)}
        />
      )}
    </section>
  );
}
