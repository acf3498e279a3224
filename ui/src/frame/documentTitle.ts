// The page title, and on the desktop the window title, in the interface language from the
// first view on: the sign-in prompt and the loading view come before any preferences owner.

import { current_ui_language, subscribe_ui_language, type UiLanguage } from './i18n/language';
import { translate } from './i18n/translate';

export type WindowTitleSetter = (title: string) => Promise<void>;

export function window_title_for(language: UiLanguage): string {
  return language === 'en' ? 'Plumweft' : '苇匣';
}

export function show_titles(setWindowTitle?: WindowTitleSetter): void {
  document.title = translate('苇匣 · 参考画布');
  setWindowTitle?.(window_title_for(current_ui_language())).catch((error: unknown) => console.error('Plumweft window title:', error));
}

/** Shows the titles now and again on every language change; returns the unsubscribe. */
export function follow_language_in_titles(setWindowTitle?: WindowTitleSetter): () => void {
  show_titles(setWindowTitle);
  return subscribe_ui_language(() => show_titles(setWindowTitle));
}
