// The notice over the main view while a newer release is known and not dismissed.

import { useState } from 'react';
import { translate } from '../frame/i18n/translate';
import type { CheckState } from './hooks';
import { openDownloadPage } from './downloadPage';
import { updateStatusText } from './texts';

export interface UpdateNoticeProps {
  readonly state: CheckState;
  readonly dismissed: boolean;
  readonly immersive?: boolean;
  readonly onDismiss: () => void;
  /** Resets the install and opens the update dialog. */
  readonly onUpdate: () => void;
  readonly openDownload?: () => Promise<void>;
}

export function UpdateNotice({ state, dismissed, immersive, onDismiss, onUpdate, openDownload = openDownloadPage }: UpdateNoticeProps) {
  const [failed, setFailed] = useState(false);
  if (state.kind !== 'available' || dismissed || immersive) return null;
  return (
    <div className="editor-banner update-notice" role="status">
      <span>{updateStatusText(state)}</span>
      {state.release.installable ? (
        <button type="button" onClick={onUpdate}>
          {translate('更新')}
        </button>
      ) : (
        <button type="button" onClick={() => openDownload().catch(() => setFailed(true))}>
          {translate('前往官网下载')}
        </button>
      )}
      {failed && <span className="update-error">{translate('无法打开下载页面')}</span>}
      <button type="button" aria-label={translate('关闭更新提示')} title={translate('关闭更新提示')} onClick={onDismiss}>
        ×
      </button>
    </div>
  );
}
