// The account dialog's notice line: the form's own mistake first, else the controller's
// notice. Error notices carry their technical detail and, signed in, the diagnostics copy.

import { TechnicalDetail } from '../../frame/i18n/TechnicalDetail';
import { translate } from '../../frame/i18n/translate';
import type { AccountNotice } from '../controller/accountState';
import { SyncDiagnosticsCopyButton } from '../syncDiagnostics';

export interface AccountNoticeAreaProps {
  readonly formError: string | null;
  readonly notice: AccountNotice | null;
  readonly signedIn: boolean;
  readonly version: string;
}

export function AccountNoticeArea({ formError, notice, signedIn, version }: AccountNoticeAreaProps) {
  if (formError !== null) {
    return (
      <div className="account-notice error" role="alert">
        <p>{translate(formError)}</p>
      </div>
    );
  }
  if (notice === null) return null;
  const detailed = notice.error && (signedIn || Boolean(notice.detail));
  return (
    <div className={notice.error ? 'account-notice error' : 'account-notice'} role={notice.error ? 'alert' : 'status'}>
      <p>{notice.message}</p>
      {detailed && (
        <TechnicalDetail detail={notice.detail}>
          {signedIn && <SyncDiagnosticsCopyButton version={version} current={notice.detail ?? null} />}
        </TechnicalDetail>
      )}
    </div>
  );
}
