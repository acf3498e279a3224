// Interface texts are written in Simplified Chinese and looked up by that text; the core's
// sentences are matched against the message templates and rebuilt in the interface language.

import { EN_CATALOG, EN_SINGULAR } from './catalog.en';
import { ZH_TW_CATALOG } from './catalog.zhTW';
import { current_ui_language, type UiLanguage } from './language';
import { MESSAGE_TEMPLATES } from './templates';
import { thrown_text } from './thrownText';

type Catalog = Readonly<Record<string, string>>;

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;
const PLACEHOLDER_PIECE = /\{[A-Za-z0-9_]+\}/;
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

// Chinese has no plural; English says "1 file", not "1 files".
function singular_of(language: UiLanguage, text: string, values: Readonly<Record<string, unknown>>): string | undefined {
  if (language !== 'en' || !Object.hasOwn(EN_SINGULAR, text)) return undefined;
  const singular = EN_SINGULAR[text] as { count: string; text: string };
  return Object.hasOwn(values, singular.count) && Number(values[singular.count]) === 1 ? singular.text : undefined;
}

export function translate(text: string, values?: Readonly<Record<string, unknown>>): string {
  const language = current_ui_language();
  const catalog = catalog_of(language);
  const translated = (values && singular_of(language, text, values)) ?? (catalog ? lookup(catalog, text) : text);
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
  // The literal text before the first and after the last placeholder: a cheap test that
  // skips the expression for nearly every template a message cannot match.
  readonly head: string;
  readonly tail: string;
}

const COMPILED_TEMPLATES: readonly CompiledTemplate[] = MESSAGE_TEMPLATES.map((t) => {
  const pieces = t.pattern.split(PLACEHOLDER_PIECE);
  return { ...compile_pattern(t.pattern), en: t.en, head: pieces[0] ?? '', tail: pieces.at(-1) ?? '' };
});

function may_match(template: CompiledTemplate, message: string): boolean {
  return message.startsWith(template.head) && message.endsWith(template.tail);
}

// The core nests a sentence inside another a few levels at most. A message nested deeper
// keeps its inner text as written: the depth bounds both the stack and the time spent.
const MAX_NESTING = 32;

function render_message(message: string, language: UiLanguage, depth = 0): string {
  for (const template of COMPILED_TEMPLATES) {
    const match = may_match(template, message) ? template.regex.exec(message) : null;
    if (!match) continue;
    const captured = new Map<string, string>();
    template.names.forEach((name, index) => {
      const value = match[index + 1] ?? '';
      const nested = NESTED.has(name) && depth < MAX_NESTING;
      captured.set(name, nested ? render_message(value, language, depth + 1) : value);
    });
    const rendering = language === 'en' ? template.en : lookup(ZH_TW_CATALOG, template.source);
    return fill(rendering, (name) => captured.get(name));
  }
  return message;
}

export function translate_backend_error(error: unknown): string {
  const message = thrown_text(error);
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
  for (const text of [...Object.values(EN_CATALOG), ...Object.values(EN_SINGULAR).map((s) => s.text), ...MESSAGE_TEMPLATES.map((t) => t.en)]) {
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
