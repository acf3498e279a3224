// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import { set_ui_language } from '../../frame/i18n/language';
import { account_display_name, avatar_letter, format_size } from './accountFormat';

beforeEach(() => set_ui_language('zh-CN'));

describe('format_size', () => {
  it.each([
    [0, 'zh-CN', '0 B'],
    [999, 'zh-CN', '999 B'],
    [1000, 'zh-CN', '1 KB'],
    [1536, 'zh-CN', '1.54 KB'],
    [999_999, 'zh-CN', '1,000 KB'],
    [1_000_000, 'en', '1 MB'],
    [12_345_678, 'en', '12.35 MB'],
    [1_000_000_000, 'en', '1 GB'],
    [5_368_709_120, 'en', '5.37 GB'],
    [1_234_567_890_123, 'en', '1,234.57 GB'],
    [1_250_000, 'zh-TW', '1.25 MB'],
  ] as const)('%d bytes in %s reads %s', (bytes, language, expected) => {
    expect(format_size(bytes, language)).toBe(expected);
  });
});

describe('account name and avatar', () => {
  it.each([
    ['林小雨', 'lin@example.com', '林小雨', '林'],
    ['  Ada  ', 'x@example.com', 'Ada', 'A'],
    ['', ' river.stone@example.com', 'river.stone', 'R'],
    ['   ', 'zoe@example.com', 'zoe', 'Z'],
    [undefined, undefined, '我的账号', '我'],
    [null, '@example.com', '我的账号', '我'],
    ['😀 Smile', undefined, '😀 Smile', '😀'],
  ])('name %j with address %j shows %j (%s)', (name, email, shown, letter) => {
    const displayName = account_display_name(name, email);
    expect(displayName).toBe(shown);
    expect(avatar_letter(displayName)).toBe(letter);
  });

  it('names the fallback in the UI language and marks a blank name with "?"', () => {
    set_ui_language('en');
    expect(account_display_name(null, null)).not.toBe('我的账号');
    expect(avatar_letter('  ')).toBe('?');
  });
});
