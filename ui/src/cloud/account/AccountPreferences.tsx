// The preferences the account dialog offers directly (language and appearance), written at
// once like the settings dialog's, and the way to the rest of the settings.

import { UI_LANGUAGES, type UiLanguage } from '../../frame/i18n/language';
import { translate } from '../../frame/i18n/translate';
import { use_preferences, type ThemeChoice } from '../../frame/preferences';

const LANGUAGE_NAMES: Readonly<Record<UiLanguage, string>> = { 'zh-CN': '简体中文', 'zh-TW': '繁體中文', en: 'English' };
const THEMES: ReadonlyArray<readonly [ThemeChoice, string]> = [
  ['light', '白天'],
  ['dark', '黑暗'],
  ['system', '跟随系统'],
];

export function AccountPreferences({ onSettings }: { readonly onSettings: () => void }) {
  const { preferences, updatePreferences } = use_preferences();
  return (
    <section className="account-preferences">
      <label className="account-row">
        {translate('语言')}
        <select value={preferences.language} onChange={(event) => updatePreferences({ language: event.target.value as UiLanguage })}>
          {UI_LANGUAGES.map((language) => (
            <option key={language} value={language}>
              {LANGUAGE_NAMES[language]}
            </option>
          ))}
        </select>
      </label>
      <fieldset className="account-row">
        <legend>{translate('外观')}</legend>
        {THEMES.map(([value, label]) => (
          <label key={value}>
            <input type="radio" name="account-theme" checked={preferences.theme === value} onChange={() => updatePreferences({ theme: value })} />
            {translate(label)}
          </label>
        ))}
      </fieldset>
      <button type="button" onClick={onSettings}>
        {translate('更多设置')}
      </button>
    </section>
  );
}
