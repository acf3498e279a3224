// How an account is named on screen and how its storage sizes read.

import { current_ui_language, type UiLanguage } from '../../frame/i18n/language';
import { translate } from '../../frame/i18n/translate';

export const FALLBACK_ACCOUNT_NAME = '我的账号';

function non_blank(text: string | null | undefined): string | null {
  const trimmed = text?.trim() ?? '';
  return trimmed === '' ? null : trimmed;
}

// The profile's name, else the address's local part, else the fallback (in the UI language).
export function account_display_name(profileName: string | null | undefined, email: string | null | undefined): string {
  const name = non_blank(profileName);
  if (name !== null) return name;
  const at = email?.indexOf('@') ?? -1;
  const local = non_blank(email && at >= 0 ? email.slice(0, at) : email);
  return local ?? translate(FALLBACK_ACCOUNT_NAME);
}

// The first character (a whole code point, so an emoji or a rare Han character stays whole).
export function avatar_letter(name: string): string {
  const first = Array.from(name.trim())[0];
  return first === undefined ? '?' : first.toUpperCase();
}

const UNITS: ReadonlyArray<readonly [number, string]> = [
  [1e9, 'GB'],
  [1e6, 'MB'],
  [1e3, 'KB'],
];

// Decimal units, at most two fraction digits, digits grouped as the UI's language writes them.
export function format_size(bytes: number, language: UiLanguage = current_ui_language()): string {
  const format = new Intl.NumberFormat(language, { maximumFractionDigits: 2 });
  for (const [size, unit] of UNITS) {
    if (bytes >= size) return `${format.format(bytes / size)} ${unit}`;
  }
  return `${format.format(bytes)} B`;
}
