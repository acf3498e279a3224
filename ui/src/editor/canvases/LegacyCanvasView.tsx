// An older local canvas, viewed read-only on the desktop: the hand tool only, a viewport and
// selection that live in this view and never reach the workspace.

import { useState, type ReactNode } from 'react';
import { Board } from '../../board/Board';
import type { AssetUrlFn } from '../../board/BoardItem';
import { on_window_bar_mouse_down } from '../../frame/DesktopWindowBar';
import { translate } from '../../frame/i18n/translate';
import { open_external_url } from '../../frame/openExternal';
import type { ImageNames } from '../../frame/preferences';
import type { Project, Viewport } from '../../model/types';
import { CanvasConfirmDialog } from './CanvasConfirmDialog';

export type ConversionOutcome = 'converted' | 'too_large' | 'gone';

export const CONVERTED = '已转为云画布，这台设备上的原画布已保留。';
const CONVERSION_FAILURES: Readonly<Record<Exclude<ConversionOutcome, 'converted'>, string>> = Object.freeze({
  too_large: '这张画布含有超过 50 MB 的文件，无法转为云画布。可以导出保存。',
  gone: '这张画布已不在这台设备上。',
});

export interface LegacyCanvasViewProps {
  readonly project: Project;
  readonly converted: boolean;
  readonly busy: boolean;
  readonly online: boolean;
  /** The quota's reason when the account holds no free canvas slot; null when it does. */
  readonly limitReason: string | null;
  readonly grid: boolean;
  readonly imageNames: ImageNames;
  readonly assetUrl: AssetUrlFn;
  readonly onBack: () => void;
  readonly onConvert: () => Promise<ConversionOutcome>;
  readonly onExport: () => void;
  readonly onDelete: () => Promise<unknown>;
  readonly showMessage: (message: string, error: boolean) => void;
  /** What the bar ends with: the desktop's window controls. */
  readonly barEnd?: ReactNode;
}

export function conversionBlock(props: Pick<LegacyCanvasViewProps, 'converted' | 'busy' | 'online' | 'limitReason'>): { disabled: boolean; reason: string | null } {
  if (props.converted) return { disabled: true, reason: '已转为云画布，这里是保留的原画布' };
  if (!props.online) return { disabled: true, reason: '当前离线，联网后可以转为云画布。' };
  if (props.limitReason !== null) return { disabled: true, reason: props.limitReason };
  return { disabled: props.busy, reason: null };
}

export function LegacyCanvasView(props: LegacyCanvasViewProps) {
  const { project } = props;
  const [viewport, setViewport] = useState<Viewport>(project.viewport);
  const [selection, setSelection] = useState<string[]>([]);
  const [confirming, setConfirming] = useState(false);
  const block = conversionBlock(props);

  const convert = async () => {
    try {
      const outcome = await props.onConvert();
      if (outcome === 'converted') props.showMessage(CONVERTED, false);
      else props.showMessage(CONVERSION_FAILURES[outcome], true);
    } catch (error) {
      props.showMessage(error instanceof Error ? error.message : String(error), true);
    }
  };

  return (
    <div className="legacy-canvas-view">
      <div className="legacy-canvas-bar" onMouseDown={on_window_bar_mouse_down}>
        <button type="button" onClick={props.onBack}>
          {translate('返回云画布')}
        </button>
        <span className="legacy-canvas-name">{project.name}</span>
        <span className="canvas-brand-badge">{translate('本机旧画布 · 只读')}</span>
        <button type="button" disabled={block.disabled} title={block.reason === null ? undefined : translate(block.reason)} onClick={() => void convert()}>
          {translate('转为云画布')}
        </button>
        <button type="button" onClick={props.onExport}>
          {translate('导出')}
        </button>
        <button type="button" className="danger-button" onClick={() => setConfirming(true)}>
          {translate('删除')}
        </button>
        {props.barEnd}
      </div>
      <p className="legacy-canvas-note">{translate('这张画布由旧版本保存在这台设备，现在只能查看。转为云画布后可以继续编辑，原画布会保留。')}</p>
      <Board
        project={{ ...project, viewport }}
        readOnly
        tool="hand"
        onToolChange={() => undefined}
        fitOnMount
        selectedIds={selection}
        onSelectionChange={setSelection}
        onViewportChange={setViewport}
        onItemsChange={() => undefined}
        onCreate={() => undefined}
        grid={props.grid}
        imageNames={props.imageNames}
        assetUrl={props.assetUrl}
        onOpenLink={(item) => {
          if (item.url) open_external_url(item.url).catch(() => props.showMessage('无法打开链接', true));
        }}
      />
      {confirming && (
        <CanvasConfirmDialog
          title={translate('删除画布')}
          question={
            <>
              <p>{translate('删除本机旧画布「{name}」？', { name: project.name })}</p>
              <p>{translate('删除后无法在苇匣中找回。需要保留的话，请先导出。')}</p>
            </>
          }
          confirmLabel={translate('删除画布')}
          onConfirm={() => props.onDelete()}
          onClose={() => setConfirming(false)}
        />
      )}
    </div>
  );
}
