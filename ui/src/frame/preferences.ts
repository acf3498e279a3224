// The user's preferences: one JSON record in local storage, read field by field so that one
// bad value costs only that value, and applied to the page (language, theme, opacity, title).

import { useCallback, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type Dispatch, type SetStateAction } from 'react';
import { DEFAULT_IMMERSIVE_SHORTCUT, isAllowedShortcut } from '../model/shortcuts';
import { PEN_DEFAULT, isValidPen, type PenSettings } from '../model/pen';
import {
  PREFERENCES_KEY,
  apply_document_language,
  current_ui_language,
  is_ui_language,
  set_ui_language,
  use_ui_language,
  type UiLanguage,
} from './i18n/language';
import { show_titles } from './documentTitle';
import { settle_ui_language } from './i18n/settle';

export type ThemeChoice = 'light' | 'dark' | 'system';
export type ImageNames = 'hover' | 'always' | 'never';

export interface Preferences {
  floatingCollector: boolean;
  autoCheckUpdates: boolean;
  language: UiLanguage;
  theme: ThemeChoice;
  backgroundOpacity: number;
  sidebarCollapsed: boolean;
  grid: boolean;
  snapping: boolean;
  imageNames: ImageNames;
  immersiveShortcut: string;
  pen: PenSettings;
}

export function default_preferences(language: UiLanguage = current_ui_language()): Preferences {
  return {
    floatingCollector: true,
    autoCheckUpdates: true,
    language,
    theme: 'light',
    backgroundOpacity: 1,
    sidebarCollapsed: false,
    grid: true,
    snapping: false,
    imageNames: 'hover',
    immersiveShortcut: DEFAULT_IMMERSIVE_SHORTCUT,
    pen: { ...PEN_DEFAULT },
  };
}

function one_of<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback;
}

function opacity_of(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 1;
  return Math.min(1, Math.max(0, value));
}

export interface StoredPreferences {
  preferences: Preferences;
  // Whether a valid language was stored, i.e. the user's language counts as chosen.
  languageChosen: boolean;
}

export function parse_preferences(raw: string | null, language: UiLanguage = current_ui_language()): StoredPreferences {
  const defaults = default_preferences(language);
  let record: Record<string, unknown>;
  try {
    const parsed: unknown = raw == null ? {} : JSON.parse(raw);
    if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) {
      return { preferences: defaults, languageChosen: false };
    }
    record = parsed as Record<string, unknown>;
  } catch {
    return { preferences: defaults, languageChosen: false };
  }
  const languageChosen = is_ui_language(record.language);
  return {
    languageChosen,
    preferences: {
      floatingCollector: record.floatingCollector !== false,
      autoCheckUpdates: record.autoCheckUpdates !== false,
      language: languageChosen ? (record.language as UiLanguage) : language,
      theme: one_of(record.theme, ['light', 'dark', 'system'], 'light'),
      backgroundOpacity: opacity_of(record.backgroundOpacity),
      sidebarCollapsed: record.sidebarCollapsed === true,
      grid: record.grid !== false,
      snapping: record.snapping === true,
      imageNames: one_of(record.imageNames, ['hover', 'always', 'never'], 'hover'),
      immersiveShortcut:
        typeof record.immersiveShortcut === 'string' && isAllowedShortcut(record.immersiveShortcut)
          ? record.immersiveShortcut
          : DEFAULT_IMMERSIVE_SHORTCUT,
      pen: isValidPen(record.pen) ? { color: record.pen.color, opacity: record.pen.opacity, width: record.pen.width } : { ...PEN_DEFAULT },
    },
  };
}

export function serialize_preferences(preferences: Preferences, languageChosen: boolean): string {
  if (languageChosen) return JSON.stringify(preferences);
  const { language: _unchosen, ...rest } = preferences;
  return JSON.stringify(rest);
}

function read_stored(): StoredPreferences {
  try {
    return parse_preferences(localStorage.getItem(PREFERENCES_KEY));
  } catch {
    return parse_preferences(null);
  }
}

const DARK_QUERY = '(prefers-color-scheme: dark)';

function dark_query(): MediaQueryList | null {
  return typeof matchMedia === 'function' ? matchMedia(DARK_QUERY) : null;
}

function subscribe_system_dark(notify: () => void): () => void {
  const query = dark_query();
  query?.addEventListener('change', notify);
  return () => query?.removeEventListener('change', notify);
}

function system_prefers_dark(): boolean {
  return dark_query()?.matches === true;
}


export interface PreferencesHook {
  preferences: Preferences;
  dark: boolean;
  updatePreferences(patch: Partial<Preferences>): void;
}

// Every mounted owner of the preferences (the shell, the settings and account dialogs) holds
// the same record: an update reaches all of them, or the next write of one that missed it
// would store its stale copy over the change.
interface PreferencesOwner {
  readonly setStored: Dispatch<SetStateAction<StoredPreferences>>;
  readonly chosen: { current: boolean };
}
const owners = new Set<PreferencesOwner>();

export function use_preferences(): PreferencesHook {
  // The owner of a language change renders it before the effect below applies it; the
  // subscription renders it once more, in the new language, before the screen is painted.
  use_ui_language();
  const [stored, setStored] = useState(read_stored);
  const chosen = useRef(stored.languageChosen);
  const systemDark = useSyncExternalStore(subscribe_system_dark, system_prefers_dark, () => false);
  const { preferences, languageChosen } = stored;
  useEffect(() => {
    const owner = { setStored, chosen };
    owners.add(owner);
    return () => {
      owners.delete(owner);
    };
  }, []);
  const dark = preferences.theme === 'dark' || (preferences.theme === 'system' && systemDark);

  useEffect(() => {
    if (chosen.current) return;
    let mounted = true;
    void settle_ui_language().then((language) => {
      if (!mounted || chosen.current) return;
      chosen.current = true;
      setStored((previous) => ({ languageChosen: true, preferences: { ...previous.preferences, language } }));
    });
    return () => {
      mounted = false;
    };
  }, []);

  useLayoutEffect(() => {
    set_ui_language(preferences.language);
    apply_document_language(preferences.language);
    show_titles();
    const root = document.documentElement;
    root.dataset.theme = dark ? 'dark' : 'light';
    root.style.setProperty('--background-opacity', String(preferences.backgroundOpacity));
    try {
      localStorage.setItem(PREFERENCES_KEY, serialize_preferences(preferences, languageChosen));
    } catch {
      // The previous record stays; the page keeps working with what it holds.
    }
  }, [preferences, languageChosen, dark]);


  const updatePreferences = useCallback((patch: Partial<Preferences>) => {
    const update = (owner: PreferencesOwner) => {
      if ('language' in patch) owner.chosen.current = true;
      owner.setStored((previous) => ({
        languageChosen: previous.languageChosen || 'language' in patch,
        preferences: { ...previous.preferences, ...patch },
      }));
    };
    update({ setStored, chosen });
    for (const owner of owners) if (owner.setStored !== setStored) update(owner);
  }, []);

  return { preferences, dark, updatePreferences };
}
