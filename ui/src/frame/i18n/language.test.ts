import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  map_system_language_tag,
  resolve_ui_language,
  stored_language_preference,
  was_used_before,
  type LanguageInputs,
} from './language';

const fresh: LanguageInputs = { stored: null, usedBefore: false, systemTags: [] };

describe('resolve_ui_language', () => {
  it.each<[string, Partial<LanguageInputs>, string]>([
    ['browser zh-HK then en', { systemTags: ['zh-HK', 'en'] }, 'zh-TW'],
    ['browser zh-SG only', { systemTags: ['zh-SG'] }, 'zh-CN'],
    ['browser fr-FR only', { systemTags: ['fr-FR'] }, 'en'],
    ['no browser languages', {}, 'en'],
    ['unmappable tags are skipped', { systemTags: ['*', '1234', 'zh_Hant_TW'] }, 'zh-TW'],
    ['earlier data beats the browser', { usedBefore: true, systemTags: ['en-US'] }, 'zh-CN'],
    ['install language beats earlier data', { install: 'en', usedBefore: true }, 'en'],
    ['stored preference beats everything', { stored: 'zh-TW', install: 'en', usedBefore: true, signInHint: 'en' }, 'zh-TW'],
    ['earlier data beats the sign-in hint', { usedBefore: true, signInHint: 'en' }, 'zh-CN'],
    ['hint en beats a Chinese browser', { signInHint: 'en', systemTags: ['zh-TW'] }, 'en'],
    ['hint zh with browser zh-TW', { signInHint: 'zh', systemTags: ['zh-TW'] }, 'zh-TW'],
    ['hint zh with browser en-US', { signInHint: 'zh', systemTags: ['en-US', 'zh-TW'] }, 'zh-CN'],
    ['hint zh with no browser languages', { signInHint: 'zh' }, 'zh-CN'],
  ])('%s', (_, inputs, expected) => {
    expect(resolve_ui_language({ ...fresh, ...inputs })).toBe(expected);
  });
});

describe('map_system_language_tag', () => {
  it.each([
    ['zh', 'zh-CN'],
    ['zh-Hans-CN', 'zh-CN'],
    ['ZH-tw', 'zh-TW'],
    [' zh_HK ', 'zh-TW'],
    ['zh-MO', 'zh-TW'],
    ['zh-Hant', 'zh-TW'],
    ['zh-Hant-HK', 'zh-TW'],
    ['zh-twx', 'zh-CN'],
    ['zho', 'en'],
    ['en-US', 'en'],
    ['ast', 'en'],
    ['de', 'en'],
    ['', null],
    ['e', null],
    ['english', null],
    ['12-34', null],
  ])('%j maps to %j', (tag, expected) => {
    expect(map_system_language_tag(tag)).toBe(expected);
  });
});

function storage_of(entries: Record<string, string>): Storage {
  const keys = Object.keys(entries);
  return {
    length: keys.length,
    key: (i: number) => keys[i] ?? null,
    getItem: (key: string) => (Object.hasOwn(entries, key) ? (entries[key] as string) : null),
    setItem: () => undefined,
    removeItem: () => undefined,
    clear: () => undefined,
  };
}

const broken: Storage = {
  get length(): number {
    throw new Error('SecurityError');
  },
  key: () => {
    throw new Error('SecurityError');
  },
  getItem: () => {
    throw new Error('SecurityError');
  },
  setItem: () => undefined,
  removeItem: () => undefined,
  clear: () => undefined,
};

describe('stored values', () => {
  it.each([
    ['absent', {}, null],
    ['valid', { 'brolt-preferences-v1': '{"language":"en","theme":"dark"}' }, 'en'],
    ['not a UI language', { 'brolt-preferences-v1': '{"language":"fr"}' }, null],
    ['malformed JSON', { 'brolt-preferences-v1': '{language' }, null],
    ['JSON null', { 'brolt-preferences-v1': 'null' }, null],
  ])('preference %s', (_, entries, expected) => {
    expect(stored_language_preference(storage_of(entries))).toBe(expected);
  });

  it.each([
    ['an earlier emergency copy', { 'brolt-emergency-v1': '{}' }, true],
    ['a canvas order key', { 'plumweft.canvas-order.v1:local': '[]' }, true],
    ['only preferences and the sign-in hint', { 'brolt-preferences-v1': '{}', 'plumweft.auth.language': 'en' }, false],
    ['foreign keys', { theme: 'x', 'other-brolt-': '1' }, false],
  ])('used before with %s: %s', (_, entries, expected) => {
    expect(was_used_before(storage_of(entries))).toBe(expected);
  });

  it('treats unreadable storage as absent and unused', () => {
    expect(stored_language_preference(broken)).toBeNull();
    expect(was_used_before(broken)).toBe(false);
    expect(was_used_before(null)).toBe(false);
  });
});

describe('language at page load', () => {
  afterEach(() => {
    localStorage.clear();
    vi.unstubAllGlobals();
    vi.resetModules();
  });

  async function load_with(entries: Record<string, string>, languages: string[]) {
    localStorage.clear();
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    vi.stubGlobal('navigator', { ...navigator, languages, language: languages[0] ?? '' });
    vi.resetModules();
    document.documentElement.lang = 'zh-CN';
    return import('./language');
  }

  it.each<[string, Record<string, string>, string[], string]>([
    ['fresh profile, browser zh-HK', {}, ['zh-HK', 'en'], 'zh-TW'],
    ['sign-in hint en', { 'plumweft.auth.language': 'en' }, ['zh-CN'], 'en'],
    ['stored preference', { 'brolt-preferences-v1': '{"language":"en"}' }, ['zh-TW'], 'en'],
    ['earlier data', { 'brolt-emergency-v1': '{}' }, ['fr-FR'], 'zh-CN'],
  ])('%s', async (_, entries, languages, expected) => {
    const language = await load_with(entries, languages);
    expect(language.current_ui_language()).toBe(expected);
    expect(document.documentElement.lang).toBe(expected);
  });

  it('announces a change once, to current subscribers only', async () => {
    const language = await load_with({}, ['en']);
    const seen: string[] = [];
    const stop = language.subscribe_ui_language(() => seen.push(language.current_ui_language()));
    language.set_ui_language('en');
    language.set_ui_language('zh-TW');
    stop();
    language.set_ui_language('zh-CN');
    expect(seen).toEqual(['zh-TW']);
  });
});
