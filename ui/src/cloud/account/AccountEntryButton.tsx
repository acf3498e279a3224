// The account entry at the foot of the canvas sidebar: the avatar letter and the account's
// name when signed in, a user symbol and "登录" otherwise. It opens the account dialog.

import { translate } from '../../frame/i18n/translate';
import { use_ui_language } from '../../frame/i18n/language';
import { account_display_name, avatar_letter } from './accountFormat';

export interface AccountEntryButtonProps {
  readonly signedIn: boolean;
  /** The profile's name, when known. */
  readonly name?: string | null;
  readonly email?: string | null;
  /** False until the profile has had its chance to answer: the name is left blank meanwhile, not guessed from the e-mail address. */
  readonly nameKnown?: boolean;
  /** A short status of the current canvas. */
  readonly status?: string | null;
  readonly disabled: boolean;
  readonly onOpen: () => void;
}

// Another operation of the view, or a sign-out in progress, keeps the dialog closed.
export function entry_button_disabled(viewBusy: boolean, activity: string | null): boolean {
  return viewBusy || activity === 'signing_out';
}

const UserIcon = () => (
  <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
    <circle cx="12" cy="8" r="4" />
    <path d="M4 21c0-4.4 3.6-8 8-8s8 3.6 8 8" />
  </svg>
);

export function AccountEntryButton({ signedIn, name, email, nameKnown = true, status, disabled, onOpen }: AccountEntryButtonProps) {
  use_ui_language();
  const displayName = nameKnown ? account_display_name(name, email) : '';
  return (
    <button
      type="button"
      className="account-entry"
      aria-label={translate(signedIn ? '个人设置和信息' : '登录')}
      title={signedIn && email ? email : undefined}
      disabled={disabled}
      onClick={onOpen}
    >
      {signedIn ? (
        <span className="account-avatar" aria-hidden="true">
          {nameKnown ? avatar_letter(displayName) : ''}
        </span>
      ) : (
        <UserIcon />
      )}
      <span className="account-entry-text">
        <span className="account-entry-name">{signedIn ? displayName : translate('登录')}</span>
        {signedIn && status && <span className="account-entry-status">{status}</span>}
      </span>
    </button>
  );
}
