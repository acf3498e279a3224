// Turning whatever was thrown into what a user may read: a known sentence as the message,
// anything else behind the generic fallback with the raw text kept as a detail.

import { read_field, thrown_text } from './thrownText';
import { is_known_message, translate } from './translate';

const ERROR_PREFIX = /^(?:[A-Za-z]*Error|DOMException): /;
const DEFAULT_FALLBACK = '操作未完成，请重试。';
const MAX_DETAIL = 400;
const MAX_COMBINED_DETAIL = 800;
const MAX_LINE_TEXT = 200;
const MACHINE_WORD = /^[a-z0-9_]{1,64}$/;
const REQUEST_ID = /^[0-9A-Fa-f-]{36}$/;

export interface UserError {
  message: string;
  detail?: string;
}

export function error_text(value: unknown): string {
  return thrown_text(value).replace(ERROR_PREFIX, '').trim();
}

export function user_error_message(error: unknown, fallback: string = DEFAULT_FALLBACK): UserError {
  const text = error_text(error);
  if (text !== '' && is_known_message(text)) return { message: text };
  const result: UserError = { message: translate(fallback) };
  if (text !== '') result.detail = text.slice(0, MAX_DETAIL);
  return result;
}

export function combine_error_messages(errors: readonly unknown[], fallback?: string): UserError {
  const messages = new Set<string>();
  const details = new Set<string>();
  for (const error of errors) {
    const { message, detail } = user_error_message(error, fallback);
    messages.add(message);
    if (detail) details.add(detail);
  }
  const result: UserError = { message: [...messages].join('\n') };
  if (details.size > 0) result.detail = [...details].join('\n').slice(0, MAX_COMBINED_DETAIL);
  return result;
}

// One line for a diagnostics report: the text plus whatever machine facts the error carries.
export function error_detail_line(value: unknown): string | null {
  const parts: string[] = [];
  const status = read_field(value, 'status');
  if (typeof status === 'number' && Number.isInteger(status)) parts.push(`HTTP ${String(status)}`);
  for (const key of ['code', 'reason'] as const) {
    const field = read_field(value, key);
    if (typeof field === 'string' && MACHINE_WORD.test(field) && !parts.includes(field)) parts.push(field);
  }
  const requestId = read_field(value, 'requestId');
  if (typeof requestId === 'string' && REQUEST_ID.test(requestId)) parts.push(requestId);
  const text = error_text(value).slice(0, MAX_LINE_TEXT);
  if (text !== '' && text !== '[object Object]' && !parts.includes(text)) parts.unshift(text);
  return parts.length > 0 ? parts.join(' · ').slice(0, MAX_DETAIL) : null;
}
