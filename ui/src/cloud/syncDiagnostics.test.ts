import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { createElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeHost } from '../frame/testing/fakeHost';

const KEY = 'plumweft-sync-diagnostics:v1';
const AT = '2026-12-15T10:00:00.000Z';
const REQUEST = '0f1e2d3c-4b5a-6978-8a9b-0c1d2e3f4a5b';

let diagnostics: typeof import('./syncDiagnostics');
let operation: typeof import('./operation');
let host: FakeHost;

async function load(desktop: boolean) {
  vi.resetModules();
  globalThis.__PLUMWEFT_DESKTOP__ = desktop;
  host = (await import('../frame/testing/fakeHost')).fake_host();
  (await import('../frame/bridge/transport')).set_host_transport(host);
  (await import('../frame/i18n/language')).set_ui_language('zh-CN');
  diagnostics = await import('./syncDiagnostics');
  operation = await import('./operation');
}

function online(flag: boolean) {
  vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(flag);
}

const stored = () => JSON.parse(localStorage.getItem(KEY) ?? 'null');

beforeEach(async () => {
  localStorage.clear();
  await load(false);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  globalThis.__PLUMWEFT_DESKTOP__ = undefined;
});

describe('the stored failure list', () => {
  it('keeps the last 40 of 45 recorded failures, oldest first', () => {
    for (let attempt = 0; attempt < 45; attempt += 1) diagnostics.record_sync_failure({ outcome: 'retry', attempt, at: AT });
    const attempts = stored().map((record: { attempt: number }) => record.attempt);
    expect(attempts).toHaveLength(40);
    expect(attempts[0]).toBe(5);
    expect(attempts[39]).toBe(44);
  });

  it('stamps the time and the browser online flag on a record', () => {
    online(false);
    diagnostics.record_sync_failure({ outcome: 'error', online: true } as never);
    const [record] = stored();
    expect(record.online).toBe(false);
    expect(record.at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  // Each field by itself: a bad value loses only that field, a bad time or outcome the record.
  it.each<[string, unknown, boolean]>([
    ['outcome', 'warning', false],
    ['at', '2026-12-15 10:00:00Z', false],
    ['at', '2026-12-15T10:00:00Z', true],
    ['reason', 'offline', true],
    ['stage', 'download', true],
    ['fault', 'server', true],
    ['status', 700, true],
    ['status', 99, true],
    ['status', 404.5, true],
    ['code', 'Not-A-Code', true],
    ['requestId', '0F1E2D3C-4B5A-6978-8A9B-0C1D2E3F4A5B0', true],
    ['attempt', 10000, true],
    ['online', 'yes', true],
    ['op', 'adding canvas', true],
    ['note', 'Opened /home/user/secret.png', true],
  ])('a stored record whose %s is %j is read without it (record kept: %s)', (name, value, kept) => {
    const valid = {
      at: AT, outcome: 'blocked', reason: 'conflict', stage: 'commit', fault: 'client', status: 412, code: 'revision_mismatch',
      requestId: REQUEST, attempt: 3, online: true, op: 'adding_canvas', note: 'Invalid cloud revision',
    };
    localStorage.setItem(KEY, JSON.stringify([{ ...valid, [name]: value }]));
    const { [name as keyof typeof valid]: _dropped, ...rest } = valid;
    const expected = name === 'at' && kept ? { ...valid, at: value } : rest;
    expect(diagnostics.read_sync_failures()).toEqual(kept ? [expected] : []);
  });

  it.each([
    ['corrupt JSON', '[{"at":'],
    ['an object', '{"at":"x"}'],
  ])('reads %s under the key as an empty list and replaces it with the next record', (_name, text) => {
    localStorage.setItem(KEY, text);
    expect(diagnostics.build_sync_report({ version: '1', language: 'zh-CN' })).toContain('recent failures: 0');
    diagnostics.record_sync_failure({ outcome: 'error', at: AT });
    expect(stored()).toEqual([{ at: AT, outcome: 'error', online: true }]);
  });

  it('ignores a storage that refuses the write', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => diagnostics.record_sync_failure({ outcome: 'error', at: AT })).not.toThrow();
  });
});

describe('the recorders', () => {
  it.each<[string, unknown, string | undefined, Record<string, unknown>]>([
    ['a plain English message as the note', new Error('Invalid cloud revision'), undefined, { note: 'Invalid cloud revision' }],
    ['no message holding digits', new Error('Canvas 42 failed'), undefined, {}],
    ['no message holding a colon', new Error('Failed: badly'), undefined, {}],
    ['the given note over the message', new Error('Invalid cloud revision'), 'Upload stopped', { note: 'Upload stopped' }],
    ['a native error text as the code, without a note', 'cloud_stale_session', undefined, { code: 'cloud_stale_session' }],
    ['the error code, without the message', Object.assign(new Error('Something odd'), { code: 'conflict_pending' }), undefined,
      { code: 'conflict_pending' }],
  ])('an operation failure keeps %s', (_name, error, note, expected) => {
    diagnostics.record_operation_failure('adding_canvas', error, note);
    const [record] = stored();
    expect(record).toEqual({ at: expect.any(String), outcome: 'error', op: 'adding_canvas', online: true, ...expected });
  });

  it('an operation failure takes reason, stage, fault, status and request id from a sync error', () => {
    const error = new operation.CloudSyncError('quota_exceeded', {
      code: 'quota_exceeded', status: 413, fault: 'client', stage: 'asset_reserve', requestId: REQUEST,
    });
    diagnostics.record_operation_failure('adding_canvas', error);
    expect(stored()[0]).toMatchObject({
      reason: 'quota_exceeded', code: 'quota_exceeded', status: 413, fault: 'client', stage: 'asset_reserve', requestId: REQUEST,
    });
    expect(stored()[0]).not.toHaveProperty('note');
  });

  it.each<[string, Record<string, unknown>, unknown, Record<string, unknown>]>([
    ['a retry with its detail', { status: 503, code: 'unavailable', stage: 'commit', fault: 'network', requestId: REQUEST },
      new Error('Cloud synchronization transport failed: retryable'),
      { status: 503, code: 'unavailable', stage: 'commit', fault: 'network', requestId: REQUEST }],
    ['the message of a client fault as the note', { stage: 'outbox', fault: 'client' }, new Error('Stale mutation failure'),
      { stage: 'outbox', fault: 'client', note: 'Stale mutation failure' }],
    ['the native text of the error as the code', { stage: 'asset_part' }, 'cloud_content_changed',
      { stage: 'asset_part', code: 'cloud_content_changed' }],
  ])('the engine recorder keeps %s', (_name, detail, error, expected) => {
    diagnostics.sync_failure_recorder({ outcome: 'retry', reason: 'retryable', detail, attempt: 2, error });
    expect(stored()).toEqual([{ at: expect.any(String), outcome: 'retry', reason: 'retryable', attempt: 2, online: true, ...expected }]);
  });
});

describe('the report', () => {
  it('lists the environment and every kept record in its fixed form', () => {
    localStorage.setItem(KEY, JSON.stringify([
      { at: AT, outcome: 'retry', reason: 'retryable', stage: 'asset_part', fault: 'network', attempt: 1, online: false },
      { at: AT, outcome: 'error', op: 'adding_canvas', status: 413, code: 'quota_exceeded', requestId: REQUEST, online: true,
        note: 'Upload stopped' },
    ]));
    const report = diagnostics.build_sync_report({
      version: '2.4.1', language: 'en', current: 'HTTP 413 · quota_exceeded', now: Date.parse('2026-12-15T11:00:00.000Z'),
    });
    expect(report.split('\n')).toEqual([
      'Plumweft sync diagnostics',
      'generated: 2026-12-15T11:00:00.000Z',
      'app: 2.4.1 (web)',
      'language: en',
      'online: true',
      'current: HTTP 413 · quota_exceeded',
      'recent failures: 2',
      `${AT} | retry | retryable | stage=asset_part | fault=network | attempt=1 | offline`,
      `${AT} | error | op=adding_canvas | HTTP 413 | quota_exceeded | ${REQUEST} | note=Upload stopped`,
      'No account, canvas or file content is included.',
    ]);
  });

  it('names the desktop build of this program desktop-linux and leaves out an absent current detail', async () => {
    await load(true);
    const report = diagnostics.build_sync_report({ version: '2.4.1', language: 'zh-CN' });
    expect(report).toContain('app: 2.4.1 (desktop-linux)');
    expect(report).not.toContain('current:');
  });
});

describe('the copy button', () => {
  const click = async () => {
    await act(async () => {
      fireEvent.click(screen.getByRole('button'));
    });
  };

  it('copies the report through the browser clipboard in the web edition', async () => {
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(createElement(diagnostics.SyncDiagnosticsCopyButton, { version: '2.4.1' }));
    expect(screen.getByRole('button').textContent).toBe('复制诊断信息');
    await click();
    expect(writeText).toHaveBeenCalledWith(expect.stringContaining('app: 2.4.1 (web)'));
    expect(screen.getByRole('button').textContent).toBe('已复制');
  });

  it('says so when the clipboard refuses', async () => {
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: async () => Promise.reject(new Error('denied')) }, configurable: true });
    render(createElement(diagnostics.SyncDiagnosticsCopyButton, { version: '2.4.1' }));
    await click();
    expect(screen.getByRole('alert').textContent).toBe('复制失败，请稍后重试。');
    expect(screen.getByRole('button').textContent).toBe('复制诊断信息');
  });

  it('copies through the window host on the desktop', async () => {
    await load(true);
    const seen: unknown[] = [];
    host.answers.set('clipboard.write_text', (args) => (seen.push(args), null));
    render(createElement(diagnostics.SyncDiagnosticsCopyButton, { version: '2.4.1', current: 'HTTP 503' }));
    await click();
    expect(seen).toEqual([{ text: expect.stringContaining('current: HTTP 503') }]);
    expect(screen.getByRole('button').textContent).toBe('已复制');
  });
});
