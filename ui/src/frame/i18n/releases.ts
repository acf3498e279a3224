// Language- and version-related helpers that sit beside the translations.

import { hostInfo } from '../../host/runtime';
import { UI_LANGUAGES, type UiLanguage } from './language';

// The maker's website is a build setting; in the desktop window the core's (which fetches the
// release page from it) has the last word. An unset value falls back to a reserved name.
export const WEBSITE_ADDRESS: string = normalize_base(
  hostInfo?.website ?? (import.meta.env.VITE_PLUMWEFT_WEBSITE as string | undefined) ?? 'https://plumweft.example/',
);

function normalize_base(address: string): string {
  return address.endsWith('/') ? address : `${address}/`;
}

const WEBSITE_PATH: Readonly<Record<UiLanguage, string>> = { 'zh-CN': 'zh/', 'zh-TW': 'zh-tw/', en: '' };

export function website_address(language: UiLanguage, base: string = WEBSITE_ADDRESS): string {
  return normalize_base(base) + WEBSITE_PATH[language];
}

const MAX_NOTES = 2000;

export type NotesByLanguage = Partial<Record<UiLanguage, string>>;

function is_plain_object(value: unknown): value is Record<string, unknown> {
  if (typeof value !== 'object' || value === null) return false;
  const proto: unknown = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

export function release_notes_by_language(record: unknown): NotesByLanguage | null {
  if (!is_plain_object(record) || !is_plain_object(record.notes_by_language)) return null;
  const source = record.notes_by_language;
  const kept: NotesByLanguage = {};
  for (const language of UI_LANGUAGES) {
    const value = Object.hasOwn(source, language) ? source[language] : undefined;
    if (typeof value !== 'string') continue;
    const trimmed = value.trim();
    if (trimmed !== '' && trimmed.length <= MAX_NOTES) kept[language] = trimmed;
  }
  return Object.keys(kept).length > 0 ? kept : null;
}

// The notes a release shows in a language: its own, else the record's general notes.
export function release_notes_for(record: unknown, language: UiLanguage): string | null {
  const own = release_notes_by_language(record)?.[language];
  if (own) return own;
  if (!is_plain_object(record)) return null;
  return typeof record.notes === 'string' ? record.notes : null;
}

const DISPLAYED_VERSION = /^(\d+)\.(\d+)\.(\d+)(?=$|-|\+| Beta)/;

export function display_version(version: string): string {
  if (version.startsWith('0.1.')) return version;
  return version.replace(DISPLAYED_VERSION, (_, major: string, minor: string, patch: string) =>
    `${major}.${minor}.${patch.padStart(3, '0')}`,
  );
}

const MAX_VERSION_LENGTH = 100;
const NUMBER = '0|[1-9]\\d*';
const IDENTIFIER = '[0-9A-Za-z-]+';
const SEMVER = new RegExp(
  `^(${NUMBER})\\.(${NUMBER})\\.(${NUMBER})(?:-(${IDENTIFIER}(?:\\.${IDENTIFIER})*))?(?:\\+${IDENTIFIER}(?:\\.${IDENTIFIER})*)?$`,
);
const NUMERIC = /^\d+$/;

interface ParsedVersion {
  core: [bigint, bigint, bigint];
  pre: string[];
}

function parse_release_version(version: string): ParsedVersion {
  const invalid = () => new Error('Invalid release version');
  if (version.length > MAX_VERSION_LENGTH) throw invalid();
  const match = SEMVER.exec(version.endsWith(' Beta') ? version.slice(0, -5) : version);
  if (!match) throw invalid();
  const pre = match[4] ? match[4].split('.') : [];
  if (pre.some((id) => NUMERIC.test(id) && id.length > 1 && id.startsWith('0'))) throw invalid();
  return { core: [BigInt(match[1] as string), BigInt(match[2] as string), BigInt(match[3] as string)], pre };
}

function compare_identifiers(a: string, b: string): number {
  const aNumeric = NUMERIC.test(a);
  const bNumeric = NUMERIC.test(b);
  if (aNumeric && bNumeric) return Math.sign(Number(BigInt(a) - BigInt(b)));
  if (aNumeric) return -1;
  if (bNumeric) return 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

// Negative, zero or positive as `a` orders before, with or after `b`.
export function compare_release_versions(a: string, b: string): number {
  const left = parse_release_version(a);
  const right = parse_release_version(b);
  for (let i = 0; i < 3; i += 1) {
    const diff = (left.core[i] as bigint) - (right.core[i] as bigint);
    if (diff !== 0n) return diff < 0n ? -1 : 1;
  }
  if (left.pre.length === 0 || right.pre.length === 0) {
    return left.pre.length === right.pre.length ? 0 : left.pre.length === 0 ? 1 : -1;
  }
  for (let i = 0; i < Math.min(left.pre.length, right.pre.length); i += 1) {
    const order = compare_identifiers(left.pre[i] as string, right.pre[i] as string);
    if (order !== 0) return order;
  }
  return Math.sign(left.pre.length - right.pre.length);
}
