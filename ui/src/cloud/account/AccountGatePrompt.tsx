// The sign-in page: what the product offers, why the user is signed out when we know, any
// failure of the check, and the one way in.

import type { ReactNode } from 'react';
import { TechnicalDetail } from '../../frame/i18n/TechnicalDetail';
import { use_ui_language } from '../../frame/i18n/language';
import { translate } from '../../frame/i18n/translate';
import { GATE_TEXTS, type GateError } from './accountGateCheck';

export const PROMPT_TEXTS = {
  heading: '欢迎来到苇匣',
  // This product runs on Linux and on the web; the line names what the user really has.
  desktopLine: '登录后使用云画布，在这台电脑和网页之间接着编辑。',
  webLine: '网页版需要登录，所有画布都保存在你的云端账号中。',
  signIn: '登录或注册',
  busy: '请在浏览器中完成登录…',
  cancel: '取消',
  retry: '重试',
} as const;

export interface AccountGatePromptProps {
  readonly desktop: boolean;
  readonly busy: boolean;
  // Already in the UI's language.
  readonly notice: string | null;
  readonly error: GateError | null;
  readonly onSignIn: () => void;
  readonly onCancel: () => void;
  readonly onRetry: () => void;
  // The desktop's offer to export local canvases, shown while no browser sign-in runs.
  readonly localExport?: ReactNode;
}

function PromptError({ error, onRetry }: { error: GateError; onRetry: () => void }) {
  if (error.kind === 'credential') {
    return (
      <div className="gate-error" role="alert">
        <p>{error.message}</p>
        <TechnicalDetail detail={error.detail} />
      </div>
    );
  }
  return (
    <div className="gate-error" role="alert">
      <p>{translate(GATE_TEXTS.failed)}</p>
      <button type="button" className="secondary-button" onClick={onRetry}>
        {translate(PROMPT_TEXTS.retry)}
      </button>
    </div>
  );
}

export function AccountGatePrompt(props: AccountGatePromptProps) {
  use_ui_language();
  const { desktop, busy, notice, error } = props;
  return (
    <main className="loading-state account-gate" data-view="sign-in">
      <h1>{translate(PROMPT_TEXTS.heading)}</h1>
      <p>{translate(desktop ? PROMPT_TEXTS.desktopLine : PROMPT_TEXTS.webLine)}</p>
      {notice !== null && (
        <p className="gate-notice" role="status">
          {notice}
        </p>
      )}
      {error !== null && <PromptError error={error} onRetry={props.onRetry} />}
      <button type="button" className="primary-button" disabled={busy} onClick={props.onSignIn}>
        {translate(busy ? PROMPT_TEXTS.busy : PROMPT_TEXTS.signIn)}
      </button>
      {desktop && busy && (
        <button type="button" className="secondary-button" onClick={props.onCancel}>
          {translate(PROMPT_TEXTS.cancel)}
        </button>
      )}
      {desktop && !busy && props.localExport}
    </main>
  );
}
