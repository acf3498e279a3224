import { describe, expect, it } from 'vitest';
import { compare_release_versions, display_version, release_notes_by_language, release_notes_for, website_address } from './releases';

describe('website_address', () => {
  it.each([
    ['zh-CN', 'https://maker.example/zh/'],
    ['zh-TW', 'https://maker.example/zh-tw/'],
    ['en', 'https://maker.example/'],
  ] as const)('%s', (language, expected) => {
    expect(website_address(language, 'https://maker.example')).toBe(expected);
  });
});

describe('release notes', () => {
  const long = 'n'.repeat(2001);

  it('keeps the trimmed, non-empty, short enough notes of the three languages', () => {
    const record = { notes: 'general', notes_by_language: { 'zh-CN': '  修复 ', 'zh-TW': '   ', en: long, fr: 'x' } };
    expect(release_notes_by_language(record)).toEqual({ 'zh-CN': '修复' });
    expect(release_notes_for(record, 'zh-CN')).toBe('修复');
    expect(release_notes_for(record, 'en')).toBe('general');
  });

  it.each([
    ['missing', { notes: 'g' }],
    ['an array', { notes: 'g', notes_by_language: ['x'] }],
    ['not a plain object', { notes: 'g', notes_by_language: new Date() }],
    ['only empty entries', { notes: 'g', notes_by_language: { en: '' } }],
  ])('ignores notes by language when %s', (_, record) => {
    expect(release_notes_by_language(record)).toBeNull();
    expect(release_notes_for(record, 'en')).toBe('g');
  });
});

describe('display_version', () => {
  it.each([
    ['1.1.2', '1.1.002'],
    ['2.0.15-beta.1', '2.0.015-beta.1'],
    ['1.2.3+build', '1.2.003+build'],
    ['1.2.3 Beta', '1.2.003 Beta'],
    ['1.2.1234', '1.2.1234'],
    ['0.1.5', '0.1.5'],
    ['1.2.3x', '1.2.3x'],
    ['1.2', '1.2'],
  ])('%s shows as %s', (version, shown) => {
    expect(display_version(version)).toBe(shown);
  });
});

describe('compare_release_versions', () => {
  // Ascending, by the SemVer 2.0.0 precedence example and a few of our own forms.
  const ordered = [
    '1.0.0-alpha',
    '1.0.0-alpha.1',
    '1.0.0-alpha.beta',
    '1.0.0-beta',
    '1.0.0-beta.2',
    '1.0.0-beta.11',
    '1.0.0-rc.1',
    '1.0.0',
    '1.1.2',
    '1.1.10',
    '99999999999999999999.0.0',
  ];

  it('orders by precedence', () => {
    for (let i = 0; i + 1 < ordered.length; i += 1) {
      expect(compare_release_versions(ordered[i] as string, ordered[i + 1] as string), `${ordered[i]} < ${ordered[i + 1]}`).toBeLessThan(0);
      expect(compare_release_versions(ordered[i + 1] as string, ordered[i] as string)).toBeGreaterThan(0);
    }
  });

  it.each([
    ['1.2.3+build.5', '1.2.3'],
    ['1.2.3 Beta', '1.2.3'],
    ['100000000000000000001.0.0', '100000000000000000001.0.0+x'],
  ])('%s equals %s', (a, b) => {
    expect(compare_release_versions(a, b)).toBe(0);
  });

  it.each(['1.0.0-01', '01.0.0', '1.0', 'v1.0.0', '1.0.0-', '1.0.0+', `1.0.0-${'a'.repeat(95)}`, '1.0.0 beta'])(
    '%s is invalid',
    (version) => {
      expect(() => compare_release_versions(version, '1.0.0')).toThrow('Invalid release version');
      expect(() => compare_release_versions('1.0.0', version)).toThrow('Invalid release version');
    },
  );
});
