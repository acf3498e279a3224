// A small local log of the last cloud sync failures, and the text report a signed-in user can
// copy when asking for help. Every field passes a strict rule before it is kept, so no account,
// canvas, file name or anything the user typed ever reaches the log.

import { createElement, useState } from 'react';
import { IS_DESKTOP, host_transport } from '../frame/bridge/transport';
import { current_ui_language, use_ui_language } from '../frame/i18n/language';
import { translate } from '../frame/i18n/translate';
import { CLOUD_STAGES } from './operation';

export const SYNC_DIAGNOSTICS_KEY = 'plumweft-sync-diagnostics:v1';
const KEPT_RECORDS = 40;

export interface SyncFailureRecord {
  at: string;
  outcome: 'retry' | 'blocked' | 'error';
  reason?: string;
  stage?: string;
  fault?: string;
  status?: number;
  code?: string;
  requestId?: string;
  attempt?: number;
  online?: boolean;
  op?: string;
  note?: string;
}

export interface SyncFailureEvent extends Partial<Omit<SyncFailureRecord, 'at' | 'outcome'>> {
  outcome: unknown;
  at?: string;
}

const one_of = (values: readonly string[]) => (value: unknown) => typeof value === 'string' && values.includes(value);
const matching = (pattern: RegExp) => (value: unknown) => typeof value === 'string' && pattern.test(value);
const integer_in = (low: number, high: number) => (value: unknown) =>
  Number.isInteger(value) && (value as number) >= low && (value as number) <= high;

const RULES: Readonly<Record<keyof SyncFailureRecord, (value: unknown) => boolean>> = {
  at: matching(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,3})?Z$/),
  outcome: one_of(['retry', 'blocked', 'error']),
  reason: one_of(['retryable', 'needs_login', 'quota_exceeded', 'conflict', 'remote_deleted', 'error']),
  stage: one_of(CLOUD_STAGES),
  fault: one_of(['network', 'invalid_response', 'client']),
  status: integer_in(100, 599),
  code: matching(/^[a-z0-9_]{1,64}$/),
  requestId: matching(/^[\da-f-]{36}$/i),
  attempt: integer_in(0, 9999),
  online: (value) => typeof value === 'boolean',
  op: matching(/^[a-z_]{1,32}$/),
  note: matching(/^[A-Za-z][A-Za-z _.,'-]{2,79}$/),
};

const FIELDS = Object.keys(RULES) as (keyof SyncFailureRecord)[];
const NATIVE_CODE = /^cloud_[a-z0-9_]{1,58}$/;

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function browser_online(): boolean {
  return typeof navigator === 'undefined' || navigator.onLine !== false;
}

function field(source: unknown, key: string): unknown {
  if (typeof source !== 'object' || source === null) return undefined;
  try {
    return (source as Record<string, unknown>)[key];
  } catch {
    return undefined;
  }
}

// Each field is checked by itself; a record without its time or outcome is no record.
function checked_record(source: unknown): SyncFailureRecord | null {
  if (!RULES.at(field(source, 'at')) || !RULES.outcome(field(source, 'outcome'))) return null;
  const record: Record<string, unknown> = {};
  for (const key of FIELDS) {
    const value = field(source, key);
    if (value !== undefined && RULES[key](value)) record[key] = value;
  }
  return record as unknown as SyncFailureRecord;
}

export function read_sync_failures(): SyncFailureRecord[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(storage()?.getItem(SYNC_DIAGNOSTICS_KEY) ?? '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.map(checked_record).filter((record): record is SyncFailureRecord => record !== null).slice(-KEPT_RECORDS);
}

export function record_sync_failure(event: SyncFailureEvent): void {
  const record = checked_record({ ...event, at: event.at ?? new Date().toISOString(), online: browser_online() });
  if (!record) return;
  try {
    const records = [...read_sync_failures(), record].slice(-KEPT_RECORDS);
    storage()?.setItem(SYNC_DIAGNOSTICS_KEY, JSON.stringify(records));
  } catch {
    // No storage, or a full one: the log is a help, never a reason for a failure.
  }
}

function native_code(error: unknown): string | undefined {
  return typeof error === 'string' && NATIVE_CODE.test(error) ? error : undefined;
}

function message_of(error: unknown): unknown {
  return error instanceof Error ? error.message : undefined;
}

// A failed cloud operation of the main view ("adding_canvas" when adding a canvas fails).
export function record_operation_failure(op: string, error: unknown, note?: string): void {
  const own = field(error, 'code');
  const code = typeof own === 'string' ? own : native_code(error);
  record_sync_failure({
    outcome: 'error',
    op,
    reason: field(error, 'reason') as string,
    stage: field(error, 'stage') as string,
    fault: field(error, 'fault') as string,
    status: field(error, 'status') as number,
    requestId: field(error, 'requestId') as string,
    code,
    note: (note ?? (code === undefined ? message_of(error) : undefined)) as string | undefined,
  });
}

export interface SyncEngineFailure {
  outcome: unknown;
  reason?: unknown;
  detail?: unknown;
  attempt?: unknown;
  error?: unknown;
}

// The sync engine's onFailure.
export function sync_failure_recorder(event: SyncEngineFailure): void {
  const { detail, error } = event;
  const code = field(detail, 'code');
  const fault = field(detail, 'fault');
  record_sync_failure({
    outcome: event.outcome,
    reason: event.reason as string,
    stage: field(detail, 'stage') as string,
    fault: fault as string,
    status: field(detail, 'status') as number,
    requestId: field(detail, 'requestId') as string,
    code: (code !== undefined ? code : native_code(error)) as string | undefined,
    attempt: event.attempt as number,
    note: (fault === 'client' ? message_of(error) : undefined) as string | undefined,
  });
}

// This program's desktop build runs on Linux.
export function sync_report_platform(): string {
  return IS_DESKTOP ? 'desktop-linux' : 'web';
}

export interface SyncReportOptions {
  version: string;
  platform?: string;
  language: string;
  current?: string | null;
  now?: Date | number;
}

function record_line(record: SyncFailureRecord): string {
  const parts = [
    record.at,
    record.outcome,
    record.op !== undefined ? `op=${record.op}` : undefined,
    record.reason,
    record.stage !== undefined ? `stage=${record.stage}` : undefined,
    record.fault !== undefined ? `fault=${record.fault}` : undefined,
    record.status !== undefined ? `HTTP ${record.status}` : undefined,
    record.code,
    record.requestId,
    record.attempt !== undefined ? `attempt=${record.attempt}` : undefined,
    record.online === false ? 'offline' : undefined,
    record.note !== undefined ? `note=${record.note}` : undefined,
  ];
  return parts.filter((part) => part !== undefined).join(' | ');
}

export function build_sync_report({ version, platform, language, current, now }: SyncReportOptions): string {
  const records = read_sync_failures();
  const lines = [
    'Plumweft sync diagnostics',
    `generated: ${new Date(now ?? Date.now()).toISOString()}`,
    `app: ${version} (${platform ?? sync_report_platform()})`,
    `language: ${language}`,
    `online: ${browser_online()}`,
  ];
  if (current) lines.push(`current: ${current}`);
  lines.push(`recent failures: ${records.length}`, ...records.map(record_line), 'No account, canvas or file content is included.');
  return lines.join('\n');
}

// The desktop copies through the window host's clipboard, the web edition through the page's.
async function copy_text(text: string): Promise<void> {
  if (IS_DESKTOP) {
    await host_transport().invoke('clipboard.write_text', { text });
    return;
  }
  if (!navigator.clipboard) throw new Error('Clipboard unavailable');
  await navigator.clipboard.writeText(text);
}

export interface SyncDiagnosticsCopyButtonProps {
  version: string;
  // The detail of the notice on screen.
  current?: string | null;
}

// For the account panel's error notice while the user is signed in.
export function SyncDiagnosticsCopyButton({ version, current }: SyncDiagnosticsCopyButtonProps) {
  use_ui_language();
  const [outcome, setOutcome] = useState<'idle' | 'copied' | 'failed'>('idle');
  const copy = () => {
    let text: string;
    try {
      text = build_sync_report({ version, language: current_ui_language(), current });
    } catch {
      setOutcome('failed');
      return;
    }
    copy_text(text).then(
      () => setOutcome('copied'),
      () => setOutcome('failed'),
    );
  };
  const button = createElement(
    'button',
    { type: 'button', className: 'sync-diagnostics-copy', onClick: copy },
    translate(outcome === 'copied' ? '已复制' : '复制诊断信息'),
  );
  if (outcome !== 'failed') return button;
  return createElement(
    'span',
    { className: 'sync-diagnostics' },
    button,
    createElement('span', { role: 'alert' }, translate('复制失败，请稍后重试。')),
  );
}
