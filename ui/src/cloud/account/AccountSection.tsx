// The signed-in part of the account dialog: who is signed in, how many canvases sync, and how
// much cloud space the account uses.

import { translate } from '../../frame/i18n/translate';
import type { AccountProfile, AccountQuota } from '../accountAnswers';
import { account_display_name, avatar_letter, format_size } from './accountFormat';

export interface AccountSectionProps {
  readonly quota: AccountQuota | null;
  readonly profile: AccountProfile | null;
}

function StorageBlock({ quota }: { readonly quota: AccountQuota | null }) {
  if (quota === null) {
    return (
      <div className="account-storage">
        <span>{translate('云端空间')}</span>
        <p className="account-muted">{translate('刷新后可查看云端用量。')}</p>
      </div>
    );
  }
  const { usedBytes, reservedBytes, quotaBytes } = quota;
  return (
    <div className="account-storage">
      <span>{translate('云端空间')}</span>
      <span className="account-storage-sizes">
        {format_size(usedBytes)} / {format_size(quotaBytes)}
      </span>
      <progress aria-label={translate('云端空间使用量')} max={quotaBytes} value={Math.min(quotaBytes, usedBytes + reservedBytes)} />
      {reservedBytes > 0 && <p className="account-muted">{translate('上传预留 {size}', { size: format_size(reservedBytes) })}</p>}
    </div>
  );
}

function canvas_count(quota: AccountQuota): string {
  const limit = quota.liveCanvasLimit === null ? translate('不限') : String(quota.liveCanvasLimit);
  return `${quota.liveCanvasCount} / ${limit}`;
}

export function AccountSection({ quota, profile }: AccountSectionProps) {
  const name = account_display_name(profile?.name, quota?.accountEmail);
  return (
    <section className="account-section" aria-label={translate('我的账号')}>
      <h3>{translate('我的账号')}</h3>
      <div className="account-header">
        <span className="account-avatar large" aria-hidden="true">
          {avatar_letter(name)}
        </span>
        <div>
          <p className="account-name">{name}</p>
          {quota === null ? (
            <p className="account-muted">{translate('正在读取账号信息…')}</p>
          ) : (
            quota.accountEmail && <p className="account-email">{quota.accountEmail}</p>
          )}
          {profile?.jobTitle && <p className="account-muted">{profile.jobTitle}</p>}
        </div>
      </div>
      {quota !== null && (
        <p className="account-canvas-count">
          <span>{translate('同步画布')}</span> <span>{canvas_count(quota)}</span>
        </p>
      )}
      <StorageBlock quota={quota} />
    </section>
  );
}
