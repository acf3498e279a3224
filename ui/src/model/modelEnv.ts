// Where the model gets its ids, its clock and its interface language. Callers
// pass nothing and get the real ones; tests pass their own to pin ids and
// times.

import { translate } from '../frame/i18n/translate.ts';

export type TranslateFn = (text: string, values?: Readonly<Record<string, unknown>>) => string;

export interface ModelEnv {
  readonly newId: () => string;
  readonly nowIso: () => string;
  readonly translate: TranslateFn;
}

export function newId(): string {
  return crypto.randomUUID();
}

export function nowIso(): string {
  return new Date().toISOString();
}

export const defaultEnv: ModelEnv = Object.freeze({ newId, nowIso, translate });
