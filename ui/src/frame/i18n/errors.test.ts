// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { combine_error_messages, error_detail_line, error_text, user_error_message } from './errors';
import { set_ui_language } from './language';
import { translate_backend_error } from './translate';
import { ODD_THROWN_VALUES } from '../testing/oddThrownValues';

afterEach(() => set_ui_language('zh-CN'));

describe('error_text', () => {
  it.each<[string, unknown, string]>([
    ['an error', new Error('  无法导入空文件 '), '无法导入空文件'],
    ['a typed prefix', 'TypeError: Failed to fetch', 'Failed to fetch'],
    ['a DOMException prefix', 'DOMException: The operation was aborted.', 'The operation was aborted.'],
    ['the plain Error prefix', new Error('Error: disk full'), 'disk full'],
    ['a prefix that is not a type', 'Note: keep this', 'Note: keep this'],
    ['only one prefix', 'Error: RangeError: x', 'RangeError: x'],
    ['null', null, ''],
    ['undefined', undefined, ''],
    ['a number', 404, '404'],
  ])('%s', (_, value, expected) => {
    expect(error_text(value)).toBe(expected);
  });
});

describe('user_error_message', () => {
  it('shows a Chinese sentence or a known English text as the message', () => {
    expect(user_error_message(new Error('画布太大'))).toEqual({ message: '画布太大' });
    expect(user_error_message(new Error('Error: Invalid file name'))).toEqual({ message: 'Invalid file name' });
  });

  it('hides an unknown text behind the translated fallback, keeping it as detail', () => {
    set_ui_language('en');
    const long = `Error: ${'x'.repeat(500)}`;
    expect(user_error_message(new Error(long))).toEqual({
      message: 'That did not finish. Please try again.',
      detail: 'x'.repeat(400),
    });
    expect(user_error_message('cloud_task_failed', '保存失败')).toEqual({ message: 'Save failed', detail: 'cloud_task_failed' });
    expect(user_error_message(null)).toEqual({ message: 'That did not finish. Please try again.' });
  });

  it('combines distinct messages and details', () => {
    const combined = combine_error_messages([new Error('画布太大'), 'cloud_a', 'cloud_b', new Error('画布太大'), 'cloud_a']);
    expect(combined).toEqual({ message: '画布太大\n操作未完成，请重试。', detail: 'cloud_a\ncloud_b' });
    expect(combine_error_messages(['y'.repeat(400), 'z'.repeat(400), 'w']).detail).toHaveLength(800);
    expect(combine_error_messages([new Error('画布太大')])).toEqual({ message: '画布太大' });
  });
});

describe('error_detail_line', () => {
  const withFields = (message: string, fields: Record<string, unknown>) => Object.assign(new Error(message), fields);

  it.each<[string, unknown, string | null]>([
    [
      'all facts',
      withFields('Request failed', { status: 503, code: 'quota_exceeded', reason: 'storage', requestId: '0b6c1a0e-6d1c-4a0b-9d6f-2f2a0c1d9e11' }),
      'Request failed · HTTP 503 · quota_exceeded · storage · 0b6c1a0e-6d1c-4a0b-9d6f-2f2a0c1d9e11',
    ],
    ['code equal to reason once', withFields('', { code: 'conflict', reason: 'conflict' }), 'conflict'],
    ['text already present', withFields('conflict', { code: 'conflict' }), 'conflict'],
    ['malformed facts dropped', withFields('', { status: 5.5, code: 'Bad Code', requestId: 'short' }), null],
    ['a plain object', { status: 404 }, 'HTTP 404'],
    ['a string', 'cloud_task_failed', 'cloud_task_failed'],
    ['nothing', null, null],
  ])('%s', (_, value, expected) => {
    expect(error_detail_line(value)).toBe(expected);
  });

  it('cuts the text to 200 and the line to 400 characters', () => {
    const line = error_detail_line(withFields('a'.repeat(300), { status: 500 }));
    expect(line).toBe(`${'a'.repeat(200)} · HTTP 500`);
  });
});

describe('odd thrown values', () => {
  it.each(ODD_THROWN_VALUES)('%s: every helper answers with text', (_, value, text) => {
    expect(error_text(value)).toBe(text);
    const user = user_error_message(value);
    expect(typeof user.message).toBe('string');
    expect(user.message.length).toBeGreaterThan(0);
    expect(user.detail === undefined || typeof user.detail === 'string').toBe(true);
    const line = error_detail_line(value);
    expect(line === null || typeof line === 'string').toBe(true);
    expect(typeof combine_error_messages([value, value]).message).toBe('string');
    set_ui_language('en');
    expect(typeof translate_backend_error(value)).toBe('string');
  });

  it('translates the outer sentences of a message nested far too deep and keeps the rest', () => {
    set_ui_language('en');
    const message = `${'无法读取素材：'.repeat(100_000)}x`;
    const shown = translate_backend_error(new Error(message));
    expect(shown.startsWith('Could not read media: '.repeat(8))).toBe(true);
    expect(shown.endsWith('无法读取素材：x')).toBe(true);
  });
});
