// The settings page of the desktop edition's updates.

import { useState } from 'react';
import { current_ui_language } from '../frame/i18n/language';
import { website_address } from '../frame/i18n/releases';
import { translate } from '../frame/i18n/translate';
import { open_external_url } from '../frame/openExternal';
import { use_preferences } from '../frame/preferences';
import type { CheckState } from './hooks';
import { openDownloadPage } from './downloadPage';
import { updateStatusText } from './texts';
import { APP_DISPLAY_VERSION } from './versions';

export interface UpdateSettingsProps {
  readonly state: CheckState;
  readonly onCheck: () => void;
  /** Resets the install and opens the update dialog. */
  readonly onUpdate: () => void;
  readonly openExternal?: (url: string) => Promise<void>;
}

export function UpdateSettings({ state, onCheck, onUpdate, openExternal = open_external_url }: UpdateSettingsProps) {
  const { preferences, updatePreferences } = use_preferences();
  const [downloadFailed, setDownloadFailed] = useState(false);
  const [siteFailed, setSiteFailed] = useState(false);
  const checking = state.kind === 'checking';
  const status = updateStatusText(state);
  return (
    <div className="settings-page">
      <p className="settings-product">
        {translate('软件更新')} <span>v{APP_DISPLAY_VERSION}</span>
      </p>
      <div className="settings-row">
        <button type="button" disabled={checking} onClick={onCheck}>
          {checking ? translate('正在检查更新…') : translate('检查更新')}
        </button>
      </div>
      <label className="settings-row">
        <input
          type="checkbox"
          role="switch"
          checked={preferences.autoCheckUpdates}
          onChange={(event) => updatePreferences({ autoCheckUpdates: event.target.checked })}
        />
        {translate('启动时自动检查更新')}
      </label>
      {status && (
        <div className="settings-row" role="status">
          <span>{status}</span>
          {state.kind === 'available' &&
            (state.release.installable ? (
              <button type="button" onClick={onUpdate}>
                {translate('更新')}
              </button>
            ) : (
              <button type="button" onClick={() => openDownloadPage().catch(() => setDownloadFailed(true))}>
                {translate('前往官网下载')}
              </button>
            ))}
          {downloadFailed && <span className="settings-error">{translate('无法打开下载页面')}</span>}
        </div>
      )}
      <div className="settings-row">
        <span>{translate('官网')}</span>
        <button
          type="button"
          onClick={() => {
            setSiteFailed(false);
            openExternal(website_address(current_ui_language())).catch(() => setSiteFailed(true));
          }}
        >
          {translate('访问官网')}
        </button>
        {siteFailed && <span className="settings-error">{translate('无法打开官网，请检查浏览器。')}</span>}
      </div>
    </div>
  );
}
