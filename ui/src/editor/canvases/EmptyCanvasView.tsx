// The canvas area when no canvas of the account is open.

import { translate } from '../../frame/i18n/translate';
import type { CloudController } from './cloudController';

export interface EmptyCanvasViewProps {
  readonly cloud: CloudController;
  readonly onNewCanvas: () => void;
  /** Supplied once the welcome canvas can be built. */
  readonly onOpenWelcome?: () => void;
  readonly onOpenLegacy: () => void;
}

export function EmptyCanvasView({ cloud, onNewCanvas, onOpenWelcome, onOpenLegacy }: EmptyCanvasViewProps) {
  const { state } = cloud;
  if (state.welcome === 'pending' || state.welcome === 'preparing') {
    return (
      <div className="canvas-empty" role="status">
        <h2>{translate('正在为你准备新画布…')}</h2>
        <p>{translate('第一次登录需要一点时间，请稍候。')}</p>
      </div>
    );
  }
  if (state.welcome === 'failed') {
    return (
      <div className="canvas-empty" role="alert">
        <h2>{translate('新画布没有准备好')}</h2>
        <p>{translate('请检查网络后重试。你的账号已经登录，不会丢失任何内容。')}</p>
        <button type="button" className="primary-button" onClick={() => cloud.retryWelcome()}>
          {translate('重试')}
        </button>
      </div>
    );
  }
  const hasCanvases = state.canvases.some((row) => row.kind === 'cloud');
  const refusal = cloud.createRefusal();
  const limited = state.quota !== null && state.quota.liveCanvasLimit !== null;
  const legacyCount = state.legacyCanvases.length;
  return (
    <div className="canvas-empty">
      <h2>{hasCanvases ? translate('从左侧选择一张画布') : translate('还没有画布')}</h2>
      <p>{hasCanvases ? translate('也可以新建一张画布。') : translate('新建一张空白画布，或打开欢迎画布，看看苇匣能做什么。')}</p>
      <div className="canvas-empty-choices">
        <button type="button" disabled={refusal !== null} onClick={onNewCanvas}>
          <strong>{translate('新建画布')}</strong>
          <span>{translate('从空白画布开始。')}</span>
        </button>
        {!hasCanvases && onOpenWelcome && (
          <button type="button" disabled={refusal !== null} onClick={onOpenWelcome}>
            <strong>{translate('打开欢迎画布')}</strong>
            <span>{translate('几分钟了解收集、整理和分享。')}</span>
          </button>
        )}
      </div>
      {(refusal !== null || limited) && (
        <p className="canvas-empty-status">{refusal !== null ? translate(refusal) : translate('每张画布占用一个云画布名额。')}</p>
      )}
      {legacyCount > 0 && (
        <button type="button" className="link-button" onClick={onOpenLegacy}>
          {translate('这台设备上还有 {count} 张旧画布', { count: legacyCount })}
        </button>
      )}
    </div>
  );
}
