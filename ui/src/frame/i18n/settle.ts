// The final language of a page that has no stored choice: the core may know the language
// the program was installed in, or the system's, before the browser's own list applies.

import { invoke_with_generation } from '../bridge/workspaceBridge';
import { IS_DESKTOP } from '../bridge/transport';
import {
  LOAD_TIME_USED_BEFORE,
  browser_languages,
  is_ui_language,
  read_sign_in_hint,
  resolve_ui_language,
  stored_language_preference,
  type UiLanguage,
} from './language';

const SYSTEM_LANGUAGE = /^[A-Za-z0-9_-]{2,35}$/;

async function ask_core(command: string): Promise<unknown> {
  if (!IS_DESKTOP) return null;
  try {
    return await invoke_with_generation(command);
  } catch {
    return null;
  }
}

async function compute(): Promise<UiLanguage> {
  const stored = stored_language_preference();
  if (stored) return stored;
  const installAnswer = await ask_core('get_install_language');
  const install = is_ui_language(installAnswer) ? installAnswer : null;
  let system: string | null = null;
  if (!install) {
    const answer = await ask_core('get_system_language');
    if (typeof answer === 'string' && SYSTEM_LANGUAGE.test(answer)) system = answer;
  }
  return resolve_ui_language({
    stored: null,
    install,
    usedBefore: LOAD_TIME_USED_BEFORE,
    signInHint: read_sign_in_hint(),
    systemTags: [...(system ? [system] : []), ...browser_languages()],
  });
}

let settled: Promise<UiLanguage> | null = null;

export function settle_ui_language(): Promise<UiLanguage> {
  settled ??= compute();
  return settled;
}
