// The canvases an older version left in this device's local workspace, for a program that now
// edits cloud canvases only: view, convert, export or delete them. The caller supplies the
// rows and the actions; this list runs one action at a time and shows each row's outcome.

import { useRef, useState } from 'react';
import { current_ui_language, use_ui_language } from '../frame/i18n/language';
import { translate } from '../frame/i18n/translate';
import './LegacyCanvasList.css';

export interface LegacyCanvasRow {
  id: string;
  title: string;
  itemCount: number;
  updatedAt: string;
  hasCloudCopy: boolean;
}

export interface LegacyCanvasListProps {
  rows: readonly LegacyCanvasRow[];
  busy: boolean;
  online?: boolean;
  // Cloud canvases the account may still add; unlimited when not finite, unknown when absent.
  slots?: number;
  onView?: (row: LegacyCanvasRow) => void;
  onConvert?: () => unknown;
  // True when exported, false when the user cancelled.
  onExport: (row: LegacyCanvasRow) => Promise<boolean>;
  onDelete?: (row: LegacyCanvasRow) => Promise<unknown>;
  reason: (error: unknown) => string;
}

const EXPORTED = '已导出';

function shortDateTime(iso: string): string {
  const time = new Date(iso);
  if (Number.isNaN(time.getTime())) return iso;
  return new Intl.DateTimeFormat(current_ui_language(), { dateStyle: 'short', timeStyle: 'short' }).format(time);
}

function rowDetails(row: LegacyCanvasRow): string {
  const size = row.itemCount > 0 ? translate('{count} 项内容', { count: row.itemCount }) : translate('空画布');
  return [size, shortDateTime(row.updatedAt)].join(' · ');
}

export function LegacyCanvasList({
  rows,
  busy,
  online = true,
  slots,
  onView,
  onConvert,
  onExport,
  onDelete,
  reason,
}: LegacyCanvasListProps) {
  use_ui_language();
  const [working, setWorking] = useState(false);
  const [statusLine, setStatusLine] = useState('');
  const [outcomes, setOutcomes] = useState<ReadonlyMap<string, string>>(new Map());
  const [confirming, setConfirming] = useState<LegacyCanvasRow | null>(null);
  const locked = busy || working;
  // Also set between a click and the render that disables the buttons.
  const running = useRef(false);

  const setOutcome = (id: string, text: string | null) =>
    setOutcomes((previous) => {
      const next = new Map(previous);
      if (text === null) next.delete(id);
      else next.set(id, text);
      return next;
    });

  // One action at a time; each starts with an empty status line.
  const run = async (action: () => Promise<void>) => {
    if (locked || running.current) return;
    running.current = true;
    setWorking(true);
    setStatusLine('');
    try {
      await action();
    } finally {
      running.current = false;
      setWorking(false);
    }
  };

  // A failed export is shown on its row; only a cancel stops an export of all rows.
  const exportRow = async (row: LegacyCanvasRow): Promise<{ exported: boolean; cancelled: boolean }> => {
    try {
      if (!(await onExport(row))) return { exported: false, cancelled: true };
      setOutcome(row.id, translate(EXPORTED));
      return { exported: true, cancelled: false };
    } catch (error) {
      setOutcome(row.id, reason(error));
      return { exported: false, cancelled: false };
    }
  };

  const exportAll = () =>
    run(async () => {
      let done = 0;
      for (const row of rows) {
        const { exported, cancelled } = await exportRow(row);
        if (cancelled) break;
        if (exported) done += 1;
      }
      setStatusLine(translate('已导出 {done} 张，共 {total} 张。', { done, total: rows.length }));
    });

  const convert = () =>
    run(async () => {
      try {
        await onConvert?.();
      } catch (error) {
        setStatusLine(reason(error));
      }
    });

  const remove = (row: LegacyCanvasRow) => {
    setConfirming(null);
    void run(async () => {
      try {
        await onDelete?.(row);
        setOutcome(row.id, null);
      } catch (error) {
        setOutcome(row.id, reason(error));
      }
    });
  };

  const allConverted = rows.every((row) => row.hasCloudCopy);
  const convertDisabled = locked || !online || slots === 0 || allConverted;

  return (
    <section className="legacy-canvases">
      <p>
        {translate(
          '这些画布由旧版本保存在这台设备。苇匣现在只使用云画布，它们不能再编辑，但会一直留在这台设备，直到你处理：',
        )}
      </p>
      <ul className="legacy-canvases-choices">
        {onConvert && <li>{translate('转为云画布后可以继续编辑，并在其他设备打开。这台设备上的原画布会保留。')}</li>}
        <li>{translate('导出为 .pweft 文件，可以保存在任何地方，以后再导入。')}</li>
        {onDelete && <li>{translate('不需要的可以删除。')}</li>}
      </ul>
      {slots !== undefined && (
        <p className="legacy-canvases-slots">
          {translate('剩余云画布名额：{count}', { count: Number.isFinite(slots) ? slots : translate('不限') })}
        </p>
      )}
      <div className="legacy-canvases-actions">
        {onConvert && (
          <button
            type="button"
            className="primary-button"
            disabled={convertDisabled}
            title={online ? undefined : translate('当前离线，联网后可以转为云画布。')}
            onClick={() => void convert()}
          >
            {translate('转为云画布…')}
          </button>
        )}
        <button type="button" disabled={locked || rows.length === 0} onClick={() => void exportAll()}>
          {translate('全部导出')}
        </button>
      </div>
      {statusLine && (
        <p className="legacy-canvases-status" role="status">
          {statusLine}
        </p>
      )}
      {confirming && (
        <div className="legacy-canvases-confirm" role="alertdialog" aria-label={translate('删除本机旧画布「{name}」？', { name: confirming.title })}>
          <p className="legacy-canvases-confirm-title">{translate('删除本机旧画布「{name}」？', { name: confirming.title })}</p>
          <p>{translate('删除后无法在苇匣中找回。需要保留的话，请先导出。')}</p>
          <div className="legacy-canvases-actions">
            <button type="button" onClick={() => setConfirming(null)}>
              {translate('取消')}
            </button>
            <button type="button" className="danger-button" disabled={locked} onClick={() => remove(confirming)}>
              {translate('删除画布')}
            </button>
          </div>
        </div>
      )}
      {rows.length === 0 ? (
        <p className="legacy-canvases-empty">{translate('这台设备上没有旧画布了。')}</p>
      ) : (
        <ul className="legacy-canvases-rows" aria-label={translate('本机旧画布')}>
          {rows.map((row) => {
            const outcome = outcomes.get(row.id);
            return (
              <li key={row.id} className="legacy-canvases-row">
                <div className="legacy-canvases-row-text">
                  <strong>{row.title}</strong>
                  <span>{rowDetails(row)}</span>
                  {row.hasCloudCopy && <span>{translate('已转为云画布，这里是保留的原画布')}</span>}
                  {outcome && <span className="legacy-canvases-outcome">{outcome}</span>}
                </div>
                <div className="legacy-canvases-row-actions">
                  {onView && (
                    <button
                      type="button"
                      disabled={locked}
                      aria-label={translate('查看「{name}」', { name: row.title })}
                      onClick={() => onView(row)}
                    >
                      {translate('查看')}
                    </button>
                  )}
                  <button
                    type="button"
                    disabled={locked}
                    aria-label={translate('导出「{name}」', { name: row.title })}
                    onClick={() =>
                      void run(async () => {
                        await exportRow(row);
                      })
                    }
                  >
                    {translate('导出画布包')}
                  </button>
                  {onDelete && (
                    <button
                      type="button"
                      disabled={locked}
                      aria-label={translate('删除「{name}」', { name: row.title })}
                      onClick={() => setConfirming(row)}
                    >
                      {translate('删除画布')}
                    </button>
                  )}
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
