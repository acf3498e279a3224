// The dialog that downloads, saves and installs a release; it cannot be closed while it runs.

import { current_ui_language } from '../frame/i18n/language';
import { translate } from '../frame/i18n/translate';
import { Modal } from '../frame/Modal';
import type { InstallPhase } from './hooks';
import { downloadedText, installPhaseText } from './texts';
import type { Release } from './updater';
import { displayVersion, releaseNotesFor } from './versions';

export interface UpdateDialogProps {
  readonly release: Release;
  readonly phase: InstallPhase;
  readonly portable: boolean;
  readonly onStart: () => void;
  readonly onClose: () => void;
}

export function isRunning(phase: InstallPhase): boolean {
  return phase.kind !== 'idle' && phase.kind !== 'failed';
}

export function UpdateDialog({ release, phase, portable, onStart, onClose }: UpdateDialogProps) {
  const running = isRunning(phase);
  const notes = running ? null : releaseNotesFor(release, current_ui_language());
  return (
    <Modal
      title={translate('更新到 {v0}', { v0: displayVersion(release.version) })}
      onClose={() => {
        if (!running) onClose();
      }}
      dismissible={!running}
      closeOnBackdrop={!running}
    >
      {notes && <p className="update-notes">{notes}</p>}
      <p className="update-phase" role="status">
        {installPhaseText(phase)}
      </p>
      {phase.kind === 'downloading' && (
        <div className="update-progress">
          <progress
            aria-label={translate('下载进度')}
            max={phase.total ?? 1}
            {...(phase.total === undefined ? {} : { value: phase.downloaded })}
          />
          <span>{downloadedText(phase.downloaded, phase.total)}</span>
        </div>
      )}
      {portable && !running && <p className="update-portable">{translate('免安装版将转为安装版；原文件夹不会自动删除。')}</p>}
      <div className="update-actions">
        <button type="button" disabled={running} onClick={onClose}>
          {translate('取消')}
        </button>
        <button type="button" disabled={running} onClick={onStart}>
          {phase.kind === 'failed' ? translate('重试') : translate('下载并安装')}
        </button>
      </div>
    </Modal>
  );
}
