// The account panel's line about a paused sync, with the button that resumes it.

import { translate } from '../../frame/i18n/translate';
import { RESUME_SYNC, SYNC_PAUSED } from '../sync/cloudSyncView';

export interface SyncPauseSectionProps {
  readonly paused: boolean;
  readonly busy: boolean;
  readonly online: boolean;
  readonly onResume: () => void;
}

export function SyncPauseSection({ paused, busy, online, onResume }: SyncPauseSectionProps) {
  if (!paused) return null;
  return (
    <div className="account-info account-sync-paused" role="status">
      <p>{translate(SYNC_PAUSED)}</p>
      <button type="button" disabled={busy || !online} onClick={onResume}>
        {translate(RESUME_SYNC)}
      </button>
    </div>
  );
}
