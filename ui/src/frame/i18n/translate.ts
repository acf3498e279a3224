// Interface texts are written in Simplified Chinese and looked up by that text; the core's
// sentences are matched against the message templates and rebuilt in the interface language.

import { EN_CATALOG } from './catalog.en';
import { ZH_TW_CATALOG } from './catalog.zhTW';
import { current_ui_language, type UiLanguage } from './language';
import { MESSAGE_TEMPLATES } from './templates';

type Catalog = Readonly<Record<string, string>>;

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;
// Core errors that carry another core error inside them.
const NESTED = new Set(['e', 'error']);

function lookup(catalog: Catalog, text: string): string {
  return Object.hasOwn(catalog, text) ? (catalog[text] as string) : text;
}

function catalog_of(language: UiLanguage): Catalog | null {
  if (language === 'en') return EN_CATALOG;
  if (language === 'zh-TW') return ZH_TW_CATALOG;
  return null;
}

function fill(text: string, value_of: (name: string) => string | undefined): string {
  return text.replace(PLACEHOLDER, (whole, name: string) => value_of(name) ?? whole);
}

export function translate(text: string, values?: Readonly<Record<string, unknown>>): string {
  const catalog = catalog_of(current_ui_language());
  const translated = catalog ? lookup(catalog, text) : text;
  if (!values) return translated;
  return fill(translated, (name) => (Object.hasOwn(values, name) ? String(values[name]) : undefined));
}

function escape_literal(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

export interface CompiledPattern {
  readonly regex: RegExp;
  readonly names: readonly string[];
  readonly source: string;
}

// Literal pieces match themselves; each placeholder matches as little as it can, line
// breaks included, and the whole message must match.
export function compile_pattern(pattern: string): CompiledPattern {
  const names: string[] = [];
  let body = '';
  let last = 0;
  for (const match of pattern.matchAll(PLACEHOLDER)) {
    body += escape_literal(pattern.slice(last, match.index)) + '([\\s\\S]*?)';
    names.push(match[1] as string);
    last = match.index + match[0].length;
  }
  body += escape_literal(pattern.slice(last));
  return { regex: new RegExp(`^${body}$`), names, source: pattern };
}

interface CompiledTemplate extends CompiledPattern {
  readonly en: string;
}

const COMPILED_TEMPLATES: readonly CompiledTemplate[] = MESSAGE_TEMPLATES.map((t) => ({
  ...compile_pattern(t.pattern),
  en: t.en,
}));

function message_of(value: unknown): string {
  return value instanceof Error ? value.message : String(value);
}

function render_message(message: string, language: UiLanguage): string {
  for (const template of COMPILED_TEMPLATES) {
    const match = template.regex.exec(message);
    if (!match) continue;
    const captured = new Map<string, string>();
    template.names.forEach((name, index) => {
      const value = match[index + 1] ?? '';
      captured.set(name, NESTED.has(name) ? render_message(value, language) : value);
    });
    const rendering = language === 'en' ? template.en : lookup(ZH_TW_CATALOG, template.source);
    return fill(rendering, (name) => captured.get(name));
  }
  return message;
}

export function translate_backend_error(error: unknown): string {
  const message = message_of(error);
  const language = current_ui_language();
  return language === 'zh-CN' ? message : render_message(message, language);
}

const HAN = /[\u3400-\u9fff]/;
const MIN_PATTERN_LITERAL = 6;

interface EnglishTexts {
  exact: ReadonlySet<string>;
  patterns: readonly RegExp[];
}

let english: EnglishTexts | null = null;

function english_texts(): EnglishTexts {
  if (english) return english;
  const exact = new Set<string>();
  const patterns: RegExp[] = [];
  for (const text of [...Object.values(EN_CATALOG), ...MESSAGE_TEMPLATES.map((t) => t.en)]) {
    const literal = text.replace(PLACEHOLDER, '');
    if (literal === text) exact.add(text);
    else if (literal.trim().length >= MIN_PATTERN_LITERAL) patterns.push(compile_pattern(text).regex);
  }
  english = { exact, patterns };
  return english;
}

// Whether a text is fit to show a user as the message itself: any Chinese sentence, or
// one of the interface's own English texts.
export function is_known_message(text: string): boolean {
  if (HAN.test(text)) return true;
  const { exact, patterns } = english_texts();
  return exact.has(text) || patterns.some((regex) => regex.test(text));
}
