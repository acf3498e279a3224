// The sign-in forms of the account dialog: address and password (or a code request), the
// code form once a challenge is pending, and the links to the service's own pages. Mistakes
// are caught here, before anything is sent.

import { useEffect, useRef, type FormEvent } from 'react';
import { translate } from '../../frame/i18n/translate';
import { SEND_CODE_LABEL } from '../controller/resendCountdown';
import { recovery_page, sign_up_page } from './servicePages';

export const CODE_PATTERN = /^\d{6,10}$/;
export const FORM_ERRORS = Object.freeze({
  password: '请输入密码。',
  email: '请输入有效的邮箱地址。',
  code: '请输入邮件中的 6–10 位数字验证码。',
});

export interface SignInFields {
  readonly email: string;
  readonly password: string;
  readonly code: string;
  readonly passwordMode: boolean;
}

export interface SignInFormsProps {
  readonly fields: SignInFields;
  readonly onFields: (change: Partial<SignInFields>) => void;
  readonly onFormError: (error: string | null) => void;
  /** Password sign-in is offered: the mode buttons show. */
  readonly offersPassword: boolean;
  readonly busy: boolean;
  readonly online: boolean;
  readonly available: boolean;
  readonly hasChallenge: boolean;
  readonly challengeEmail: string | null;
  /** Whole seconds left of the resend cooldown. */
  readonly resendSeconds: number;
  readonly onRequestCode: (email: string) => void;
  readonly onSignInPassword: (email: string, password: string) => void;
  readonly onVerifyCode: (code: string) => void;
  readonly onResetCode: () => void;
  readonly onOpenPage: (path: string) => void;
}

function countdown_text(seconds: number): string {
  return translate('{seconds} 秒后可重发', { seconds });
}

export function SignInForms(props: SignInFormsProps) {
  const { fields, onFields, onFormError, busy, online, available, hasChallenge, resendSeconds } = props;
  const { passwordMode } = fields;
  const cooling = resendSeconds > 0;
  const codeInput = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (hasChallenge) codeInput.current?.focus();
  }, [hasChallenge]);

  const submitAddress = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (busy || !online || !available || (!passwordMode && cooling)) return;
    const address = fields.email.trim().toLowerCase();
    if (passwordMode && fields.password === '') {
      onFormError(FORM_ERRORS.password);
      return;
    }
    if (address === '' || !event.currentTarget.checkValidity()) {
      onFormError(FORM_ERRORS.email);
      return;
    }
    onFormError(null);
    if (passwordMode) {
      const { password } = fields;
      onFields({ code: '', password: '' });
      props.onSignInPassword(address, password);
    } else {
      onFields({ code: '' });
      props.onRequestCode(address);
    }
  };

  const submitCode = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (busy || !online || !hasChallenge) return;
    const code = fields.code.trim();
    onFields({ code: '' });
    if (!CODE_PATTERN.test(code)) {
      onFormError(FORM_ERRORS.code);
      return;
    }
    onFormError(null);
    props.onVerifyCode(code);
  };

  const switchMode = () => {
    onFields({ passwordMode: !passwordMode, password: '', code: '' });
    props.onResetCode();
  };

  const resendAddress = props.challengeEmail ?? fields.email.trim().toLowerCase();
  const submitLabel = passwordMode ? translate('登录') : cooling ? countdown_text(resendSeconds) : translate(SEND_CODE_LABEL);
  const submitDisabled = busy || !online || !available || (!passwordMode && (cooling || hasChallenge));

  return (
    <section className="account-sign-in" aria-label={translate('账号登录')}>
      <h3>{translate('账号登录')}</h3>
      <p>{translate(passwordMode ? '使用邮箱和密码登录，继续编辑你的画布。' : '使用账号邮箱接收验证码。')}</p>
      <button type="button" className="account-sign-up" onClick={() => props.onOpenPage(sign_up_page())}>
        {translate('没有账号？免费注册')}
      </button>
      <form className="account-form" noValidate onSubmit={submitAddress}>
        <label>
          {translate('邮箱地址')}
          <input
            type="email"
            name="email"
            required
            maxLength={254}
            autoComplete="email"
            spellCheck={false}
            autoCapitalize="off"
            placeholder="name@example.com"
            value={fields.email}
            disabled={busy || hasChallenge || !available}
            onChange={(event) => onFields({ email: event.target.value })}
          />
        </label>
        {passwordMode && (
          <label>
            {translate('密码')}
            <input
              type="password"
              name="password"
              maxLength={128}
              autoComplete="current-password"
              value={fields.password}
              disabled={busy || !available}
              onChange={(event) => onFields({ password: event.target.value })}
            />
          </label>
        )}
        <button type="submit" className="primary" disabled={submitDisabled}>
          {submitLabel}
        </button>
      </form>
      {props.offersPassword && (
        <div className="account-mode-buttons">
          <button type="button" onClick={switchMode}>
            {translate(passwordMode ? '使用验证码登录' : '使用密码登录')}
          </button>
          <button type="button" onClick={() => props.onOpenPage(recovery_page())}>
            {translate('设置或重设密码')}
          </button>
        </div>
      )}
      {hasChallenge && (
        <>
          <p className="account-challenge-note">{translate('如果该邮箱已注册且可登录，稍后会收到验证码。首次使用请先免费注册。')}</p>
          <form className="account-form" noValidate onSubmit={submitCode}>
            <label>
              {translate('登录验证码')}
              <input
                ref={codeInput}
                name="code"
                inputMode="numeric"
                autoComplete="one-time-code"
                pattern="[0-9]{6,10}"
                maxLength={10}
                placeholder="123456"
                value={fields.code}
                onChange={(event) => onFields({ code: event.target.value })}
              />
            </label>
            <button type="submit" className="primary" disabled={busy || !online}>
              {translate('登录')}
            </button>
          </form>
          <div className="account-mode-buttons">
            <button
              type="button"
              disabled={busy || !online || cooling || resendAddress === ''}
              onClick={() => props.onRequestCode(resendAddress)}
            >
              {cooling ? countdown_text(resendSeconds) : translate('重新发送验证码')}
            </button>
            <button
              type="button"
              onClick={() => {
                onFields({ code: '', email: '' });
                props.onResetCode();
              }}
            >
              {translate('使用其他邮箱')}
            </button>
          </div>
        </>
      )}
    </section>
  );
}
