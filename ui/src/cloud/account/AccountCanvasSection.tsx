// The account dialog's canvas part: without a canvas list a way into the settings' canvas
// management; with one, every cloud canvas with its state, its cloud history (checkpoints
// opened as copies), its removal from the cloud, and the open canvas's way out of a conflict.

import { useState } from 'react';
import { current_ui_language } from '../../frame/i18n/language';
import { translate } from '../../frame/i18n/translate';
import { canvas_row_rules, type AccountCanvasRow } from './accountCanvasRules';

export interface Checkpoint {
  readonly seq: number;
  /** Unix seconds. */
  readonly createdAt: number;
}

export interface AccountCanvasesView {
  /** Null: the dialog offers the settings' canvas management instead of a list. */
  readonly rows: readonly AccountCanvasRow[] | null;
  readonly desktop: boolean;
  /** The live client is there: rows offer their history. */
  readonly historyShown: boolean;
  readonly canRemove: boolean;
  readonly limitReached: boolean;
  /** The open canvas is in a conflict that can be resolved. */
  readonly conflict: boolean;
  readonly refreshing: boolean;
  history(canvasId: string): readonly Checkpoint[] | null;
  refresh(): void;
  loadHistory(canvasId: string): Promise<void>;
  openCheckpoint(seq: number, canvasId: string): Promise<void>;
  remove(canvasId: string): Promise<void>;
  resolveConflict(): Promise<void>;
}

export interface AccountCanvasSectionProps {
  readonly view: AccountCanvasesView;
  readonly busy: boolean;
  readonly online: boolean;
  readonly onManageCanvases: () => void;
  readonly onOpen: (row: AccountCanvasRow) => void;
}

const RESOLVE = '保留本机副本并取得云端版本';

function date_time(milliseconds: number): string {
  return new Intl.DateTimeFormat(current_ui_language(), { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(milliseconds));
}

function updated_ms(updatedAt: number | string): number | null {
  const ms = typeof updatedAt === 'number' ? updatedAt : Date.parse(updatedAt);
  return Number.isFinite(ms) && ms > 0 ? ms : null;
}

function ManagementSection({ view, busy, online, onManageCanvases }: AccountCanvasSectionProps) {
  return (
    <section className="account-canvases" aria-label={translate('画布管理')}>
      <h3>{translate('画布管理')}</h3>
      <button type="button" onClick={onManageCanvases}>
        {translate('管理画布')}
      </button>
      <p className="account-muted">{translate('在设置中打开、重命名、导出或删除画布，也可以批量处理。')}</p>
      {view.conflict && (
        <button type="button" disabled={busy || !online} onClick={() => void view.resolveConflict().catch(() => undefined)}>
          {translate(RESOLVE)}
        </button>
      )}
    </section>
  );
}

interface RowProps {
  readonly row: AccountCanvasRow;
  readonly view: AccountCanvasesView;
  readonly busy: boolean;
  readonly online: boolean;
  readonly expanded: boolean;
  readonly onOpen: () => void;
  readonly onToggle: () => void;
  readonly onDelete: () => void;
  /** The history was asked for and the answer settled (or failed). */
  readonly historyAsked: boolean;
}

function HistoryPart({ row, view, busy, online, historyAsked }: RowProps) {
  const updated = updated_ms(row.updatedAt);
  const points = row.hasHistory ? view.history(row.id) : [];
  let body;
  if (points === null) {
    body = <p className="account-muted">{translate(busy || !historyAsked ? '正在读取历史…' : '历史暂不可用，请稍后重新展开。')}</p>;
  } else if (points.length === 0) {
    body = <p className="account-muted">{translate('这张画布还没有保存的云端历史。')}</p>;
  } else {
    body = (
      <ul className="account-checkpoints" aria-label={translate('云端历史')}>
        {points.map((point) => (
          <li key={point.seq}>
            <span>{date_time(point.createdAt * 1000)}</span>
            <button type="button" disabled={busy || !online} onClick={() => void view.openCheckpoint(point.seq, row.id).catch(() => undefined)}>
              {translate('恢复为副本')}
            </button>
          </li>
        ))}
      </ul>
    );
  }
  return (
    <div className="account-canvas-history">
      {updated !== null && <p className="account-muted">{translate('更新于 {time}', { time: date_time(updated) })}</p>}
      {body}
    </div>
  );
}

function CanvasRowView(props: RowProps) {
  const { row, view, busy, online, expanded } = props;
  const rules = canvas_row_rules(row, { busy, online, desktop: view.desktop, canRemove: view.canRemove, expanded });
  const name = row.title;
  return (
    <li className="account-canvas-row" data-canvas-id={row.id}>
      <div className="account-canvas-line">
        <button type="button" className="account-canvas-title" disabled={rules.openDisabled} aria-label={translate('打开「{name}」', { name })} onClick={props.onOpen}>
          {name}
        </button>
        {view.historyShown && (
          <button
            type="button"
            aria-expanded={expanded}
            aria-label={translate('「{name}」的云端历史', { name })}
            disabled={rules.historyDisabled}
            onClick={props.onToggle}
          >
            {translate('历史')}
          </button>
        )}
        {rules.deleteShown && (
          <button type="button" className="danger" disabled={rules.deleteDisabled} onClick={props.onDelete}>
            {translate('删除云画布')}
          </button>
        )}
      </div>
      {rules.meta.length > 0 && <p className="account-muted account-canvas-meta">{rules.meta.map((line) => translate(line)).join(' · ')}</p>}
      {rules.resolveShown && (
        <button type="button" disabled={busy || !online} onClick={() => void view.resolveConflict().catch(() => undefined)}>
          {translate(RESOLVE)}
        </button>
      )}
      {expanded && <HistoryPart {...props} />}
    </li>
  );
}

function RemoveQuestion({ row, busy, online, onCancel, onConfirm }: { row: AccountCanvasRow; busy: boolean; online: boolean; onCancel: () => void; onConfirm: () => void }) {
  return (
    <div role="alertdialog" aria-modal="false" aria-label={translate('删除云画布')} className="account-confirm">
      <p>{translate('永久删除「{name}」及其专属附件？此操作无法撤销。', { name: row.title })}</p>
      <div className="account-confirm-buttons">
        <button type="button" onClick={onCancel}>
          {translate('取消')}
        </button>
        <button type="button" className="danger" disabled={busy || !online} onClick={onConfirm}>
          {translate('删除云画布')}
        </button>
      </div>
    </div>
  );
}

function SyncSection({ view, busy, online, rows, onOpen }: AccountCanvasSectionProps & { rows: readonly AccountCanvasRow[] }) {
  const [expanded, setExpanded] = useState<string | null>(null);
  const [asked, setAsked] = useState<ReadonlySet<string>>(new Set());
  const [removing, setRemoving] = useState<AccountCanvasRow | null>(null);

  const toggle = (row: AccountCanvasRow) => {
    if (expanded === row.id) {
      setExpanded(null);
      return;
    }
    setExpanded(row.id);
    if (!row.hasHistory) return;
    setAsked((current) => without(current, row.id));
    void view
      .loadHistory(row.id)
      .catch(() => undefined)
      .finally(() => setAsked((current) => new Set(current).add(row.id)));
  };

  const remove = (row: AccountCanvasRow) => {
    setRemoving(null);
    void view.remove(row.id).catch(() => undefined);
  };

  return (
    <section className="account-canvases" aria-label={translate('画布同步')}>
      <div className="account-canvases-heading">
        <h3>{translate('画布同步')}</h3>
        <button type="button" disabled={busy || !online} aria-busy={view.refreshing} onClick={view.refresh}>
          {view.refreshing && <span className="spinner" aria-hidden="true" />}
          {translate('刷新列表')}
        </button>
      </div>
      <p className="account-muted">
        {translate(view.desktop ? '画布保存在你的云端账号，可以在其他设备上继续编辑，也可以导出画布包。' : '网页版仅使用云画布。内容会同步到你的账号，也可以导出画布包。')}
      </p>
      {view.limitReached && <p className="account-info">{translate('云画布数量已达到账号上限，请删除不再需要的云画布后重试。')}</p>}
      {rows.length === 0 ? (
        <p className="account-muted">{translate('当前空间还没有画布。')}</p>
      ) : (
        <ul className="account-canvas-list" aria-label={translate('云画布列表')}>
          {rows.map((row) => (
            <CanvasRowView
              key={row.id}
              row={row}
              view={view}
              busy={busy}
              online={online}
              expanded={expanded === row.id}
              historyAsked={asked.has(row.id)}
              onOpen={() => onOpen(row)}
              onToggle={() => toggle(row)}
              onDelete={() => setRemoving(row)}
            />
          ))}
        </ul>
      )}
      {removing && <RemoveQuestion row={removing} busy={busy} online={online} onCancel={() => setRemoving(null)} onConfirm={() => remove(removing)} />}
    </section>
  );
}

function without(set: ReadonlySet<string>, id: string): ReadonlySet<string> {
  if (!set.has(id)) return set;
  const next = new Set(set);
  next.delete(id);
  return next;
}

export function AccountCanvasSection(props: AccountCanvasSectionProps) {
  const rows = props.view.rows;
  return rows === null ? <ManagementSection {...props} /> : <SyncSection {...props} rows={rows} />;
}
