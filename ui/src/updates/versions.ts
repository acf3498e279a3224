// Release versions as the update flow compares and shows them.

import { compare_release_versions, display_version, release_notes_by_language, type NotesByLanguage } from '../frame/i18n/releases';
import type { UiLanguage } from '../frame/i18n/language';
import { INTERFACE_VERSION } from '../editor/canvases/SettingsDialog';

export const APP_VERSION: string = INTERFACE_VERSION;
export const APP_DISPLAY_VERSION: string = display_version(APP_VERSION);

/** The version of a release text (trimmed, a trailing " Beta" allowed), or null. */
export function parseReleaseVersion(text: string): string | null {
  if (text.length > 100) return null;
  const trimmed = text.trim();
  try {
    compare_release_versions(trimmed, trimmed);
    return trimmed;
  } catch {
    return null;
  }
}

/** Semantic Versioning precedence; "Invalid release version" when either does not parse. */
export function compareVersions(a: string, b: string): number {
  const left = parseReleaseVersion(a);
  const right = parseReleaseVersion(b);
  if (left === null || right === null) throw new Error('Invalid release version');
  return compare_release_versions(left, right);
}

export const displayVersion = display_version;
export const readNotesByLanguage = (manifest: unknown): NotesByLanguage | null => release_notes_by_language(manifest);

/** The notes of a release in a language: its own text, else the general notes. */
export function releaseNotesFor(
  release: { readonly notes?: string; readonly notesByLanguage?: NotesByLanguage | null },
  language: UiLanguage,
): string | null {
  return release.notesByLanguage?.[language] ?? release.notes ?? null;
}
