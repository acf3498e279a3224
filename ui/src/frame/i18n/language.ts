// The interface language: chosen once at module load from what the page can read
// synchronously, refined later by settle_ui_language, changed only by set_ui_language.

import { useSyncExternalStore } from 'react';

export type UiLanguage = 'zh-CN' | 'zh-TW' | 'en';
export type SignInHint = 'en' | 'zh';

export const UI_LANGUAGES: readonly UiLanguage[] = Object.freeze(['zh-CN', 'zh-TW', 'en']);
export const PREFERENCES_KEY = 'brolt-preferences-v1';
export const AUTH_LANGUAGE_KEY = 'plumweft.auth.language';

export function is_ui_language(value: unknown): value is UiLanguage {
  return value === 'zh-CN' || value === 'zh-TW' || value === 'en';
}

const MAPPABLE = /^[A-Za-z]{2,3}(?:-|$)/;
const CHINESE = /^zh(?:-|$)/i;
const TRADITIONAL = /^zh-(?:tw|hk|mo|hant)\b/i;

// Browser and core language tags as one of the interface languages; null for a tag that
// does not start with a language subtag.
export function map_system_language_tag(tag: string): UiLanguage | null {
  const normalized = tag.trim().replaceAll('_', '-');
  if (!MAPPABLE.test(normalized)) return null;
  if (CHINESE.test(normalized)) return TRADITIONAL.test(normalized) ? 'zh-TW' : 'zh-CN';
  return 'en';
}

export interface LanguageInputs {
  stored: UiLanguage | null;
  install?: UiLanguage | null;
  usedBefore: boolean;
  signInHint?: SignInHint | null;
  systemTags: readonly string[];
}

function first_mapped(tags: readonly string[]): UiLanguage | null {
  for (const tag of tags) {
    const mapped = map_system_language_tag(tag);
    if (mapped) return mapped;
  }
  return null;
}

export function resolve_ui_language(inputs: LanguageInputs): UiLanguage {
  if (inputs.stored) return inputs.stored;
  if (inputs.install) return inputs.install;
  // Someone already used the program here in the language it had before there was a choice.
  if (inputs.usedBefore) return 'zh-CN';
  if (inputs.signInHint === 'en') return 'en';
  const system = first_mapped(inputs.systemTags);
  if (inputs.signInHint === 'zh') return system === 'zh-TW' ? 'zh-TW' : 'zh-CN';
  return system ?? 'en';
}

function local_storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function stored_language_preference(storage: Storage | null = local_storage()): UiLanguage | null {
  try {
    const raw = storage?.getItem(PREFERENCES_KEY);
    const record: unknown = raw == null ? {} : JSON.parse(raw);
    if (typeof record !== 'object' || record === null) return null;
    const language = (record as { language?: unknown }).language;
    return is_ui_language(language) ? language : null;
  } catch {
    return null;
  }
}

export function read_sign_in_hint(storage: Storage | null = local_storage()): SignInHint | null {
  try {
    const value = storage?.getItem(AUTH_LANGUAGE_KEY);
    return value === 'en' || value === 'zh' ? value : null;
  } catch {
    return null;
  }
}

export function was_used_before(storage: Storage | null = local_storage()): boolean {
  try {
    if (!storage) return false;
    for (let i = 0; i < storage.length; i += 1) {
      const key = storage.key(i);
      if (key === null || key === PREFERENCES_KEY || key === AUTH_LANGUAGE_KEY) continue;
      if (key.startsWith('brolt-') || key.startsWith('plumweft')) return true;
    }
    return false;
  } catch {
    return false;
  }
}

export function browser_languages(nav: Partial<Navigator> | undefined = globalThis.navigator): string[] {
  if (!nav) return [];
  if (Array.isArray(nav.languages) && nav.languages.length > 0) return [...nav.languages];
  return typeof nav.language === 'string' && nav.language !== '' ? [nav.language] : [];
}

// What the page saw at load; settle_ui_language reuses the used-before answer so that keys
// written by this very page do not count as an earlier session.
export const LOAD_TIME_USED_BEFORE = was_used_before();

let current: UiLanguage = resolve_ui_language({
  stored: stored_language_preference(),
  usedBefore: LOAD_TIME_USED_BEFORE,
  signInHint: read_sign_in_hint(),
  systemTags: browser_languages(),
});
const subscribers = new Set<() => void>();

export function apply_document_language(language: UiLanguage = current): void {
  if (typeof document !== 'undefined') document.documentElement.lang = language;
}

apply_document_language();

export function current_ui_language(): UiLanguage {
  return current;
}

export function set_ui_language(language: UiLanguage): void {
  if (language === current) return;
  current = language;
  for (const notify of [...subscribers]) notify();
}

export function subscribe_ui_language(listener: () => void): () => void {
  subscribers.add(listener);
  return () => {
    subscribers.delete(listener);
  };
}

export function use_ui_language(): UiLanguage {
  return useSyncExternalStore(subscribe_ui_language, current_ui_language, current_ui_language);
}
