// The account dialog: sign-in (the browser button on the desktop, the forms in the web
// edition) while signed out, the account section while signed in, and around both the
// notices, the running operation and the footer. All work goes through the handlers.

import { useEffect, useState, type ReactNode } from 'react';
import { use_ui_language } from '../../frame/i18n/language';
import { translate } from '../../frame/i18n/translate';
import { Modal } from '../../frame/Modal';
import type { AccountState } from '../controller/accountState';
import { AccountNoticeArea } from './AccountNoticeArea';
import { AccountPreferences } from './AccountPreferences';
import { AccountSection } from './AccountSection';
import { open_service_page } from './servicePages';
import { SignInForms, type SignInFields } from './SignInForms';
import { use_resend_seconds } from './useResendCountdown';
import './account.css';

export const SIGN_UP_FAILED = '无法打开注册页面，请检查浏览器。';

const ACTIVITY_TEXTS: Readonly<Record<string, string>> = {
  uploading: '正在上传画布…',
  downloading: '正在下载画布…',
  keeping_both: '正在保留两份画布…',
};

export function activity_text(activity: string): string {
  return ACTIVITY_TEXTS[activity] ?? '正在处理…';
}

export interface AccountDialogProps {
  readonly state: AccountState;
  /** The product version named in the diagnostics report. */
  readonly version: string;
  /** Web edition: a new version of the page is waiting. */
  readonly updateWaiting?: boolean;
  readonly onRequestCode: (email: string) => void;
  readonly onSignInPassword: (email: string, password: string) => void;
  /** The desktop's browser sign-in; without it the dialog shows the forms. */
  readonly onBrowserLogin?: () => void;
  readonly onVerifyCode: (code: string) => void;
  readonly onResetCode: () => void;
  readonly onSignOut: () => void;
  readonly onCancel: () => void;
  readonly onClose: () => void;
  readonly onSettings: () => void;
  /** The canvas and sync sections, shown under the account while signed in. */
  readonly children?: ReactNode;
  /** Opens a page of the cloud service in the browser. */
  readonly openPage?: (path: string) => Promise<void>;
  readonly now?: () => number;
}

function Notices({ state, updateWaiting }: Pick<AccountDialogProps, 'state' | 'updateWaiting'>) {
  return (
    <>
      {updateWaiting && <p className="account-info">{translate('新版网页已准备好。保存画布后，关闭所有已打开的苇匣网页，再重新打开即可更新。')}</p>}
      {!state.online && <p className="account-info">{translate('当前离线，本机更改仍会保存。联网后可继续上传。')}</p>}
      {!state.available && <p className="account-info">{translate('此版本的云端连接尚未启用，本机功能不受影响。')}</p>}
    </>
  );
}

function BrowserSignIn({ state, onBrowserLogin }: { readonly state: AccountState; readonly onBrowserLogin: () => void }) {
  const busy = state.activity !== null;
  return (
    <section className="account-sign-in">
      <p>{translate('在浏览器中登录或注册，完成后自动返回客户端。')}</p>
      <button type="button" className="primary" disabled={busy || !state.online || !state.available} onClick={onBrowserLogin}>
        {translate(busy ? '请在浏览器中完成登录…' : '在浏览器中登录或注册')}
      </button>
    </section>
  );
}

const EMPTY_FIELDS = (email: string): SignInFields => ({ email, password: '', code: '', passwordMode: true });

export function AccountDialog(props: AccountDialogProps) {
  use_ui_language();
  const { state } = props;
  const { activity, signedIn } = state;
  const busy = activity !== null;
  const signingOut = activity === 'signing_out';
  const [fields, setFields] = useState<SignInFields>(() => EMPTY_FIELDS(state.challengeEmail ?? ''));
  const [formError, setFormError] = useState<string | null>(null);
  const resendSeconds = use_resend_seconds(state.resendAt, !signedIn, props.now);
  const updateFields = (change: Partial<SignInFields>) => setFields((current) => ({ ...current, ...change }));

  useEffect(() => {
    if (!state.hasChallenge) return;
    updateFields({ code: '' });
    setFormError(null);
  }, [state.hasChallenge]);
  useEffect(() => {
    if (state.challengeEmail) updateFields({ email: state.challengeEmail });
  }, [state.challengeEmail]);
  useEffect(() => {
    if (!signedIn) return;
    updateFields({ email: '', code: '' });
    setFormError(null);
  }, [signedIn]);

  const close = () => {
    if (signingOut) return;
    updateFields({ code: '' });
    // The start-up check is no operation of the dialog's; it keeps running.
    if (busy && activity !== 'checking') props.onCancel();
    props.onClose();
  };

  const openPage = (path: string) => {
    setFormError(null);
    (props.openPage ?? open_service_page)(path).catch(() => setFormError(SIGN_UP_FAILED));
  };

  return (
    <Modal title={translate(signedIn ? '个人设置和信息' : '登录')} onClose={close} dismissible={!signingOut} className="account-dialog">
      <div className="account-body">
        <Notices state={state} updateWaiting={props.updateWaiting} />
        {!signedIn && props.onBrowserLogin && <BrowserSignIn state={state} onBrowserLogin={props.onBrowserLogin} />}
        {!signedIn && !props.onBrowserLogin && (
          <SignInForms
            fields={fields}
            onFields={updateFields}
            onFormError={setFormError}
            offersPassword
            busy={busy}
            online={state.online}
            available={state.available}
            hasChallenge={state.hasChallenge}
            challengeEmail={state.challengeEmail}
            resendSeconds={resendSeconds}
            onRequestCode={props.onRequestCode}
            onSignInPassword={props.onSignInPassword}
            onVerifyCode={props.onVerifyCode}
            onResetCode={props.onResetCode}
            onOpenPage={openPage}
          />
        )}
        {signedIn && (
          <>
            <AccountSection quota={state.quota} profile={state.profile} />
            {props.children}
            <AccountPreferences onSettings={props.onSettings} />
          </>
        )}
        <AccountNoticeArea formError={formError} notice={state.notice} signedIn={signedIn} version={props.version} />
        {busy && (
          <div className="account-activity" role="status">
            <span className="spinner" aria-hidden="true" />
            <span>{translate(activity_text(activity))}</span>
            {!signingOut && activity !== 'checking' && (
              <button type="button" onClick={props.onCancel}>
                {translate('取消操作')}
              </button>
            )}
          </div>
        )}
      </div>
      <div className="account-footer">
        {signedIn && (
          <button type="button" className="danger" disabled={busy} onClick={props.onSignOut}>
            {translate(signingOut ? '正在退出…' : '退出登录')}
          </button>
        )}
        <button type="button" disabled={signingOut} onClick={close}>
          {translate('返回画布')}
        </button>
      </div>
    </Modal>
  );
}
