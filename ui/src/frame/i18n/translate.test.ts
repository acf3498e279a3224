// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { EN_CATALOG, EN_SINGULAR } from './catalog.en';
import { ZH_TW_CATALOG } from './catalog.zhTW';
import { set_ui_language } from './language';
import { MESSAGE_TEMPLATES } from './templates';
import { is_known_message, translate, translate_backend_error } from './translate';

afterEach(() => set_ui_language('zh-CN'));

// Values that look like neither a pattern literal nor each other, so a capture that swallows
// too much or too little shows in the rendering.
const SAMPLE: Readonly<Record<string, string>> = {
  name: 'photo 1.png',
  e: 'Access is denied. (os error 5)',
  id: '0b6c1a0e-6d1c-4a0b-9d6f-2f2a0c1d9e11.png',
  status: '503',
  key: 'title',
  error: 'disk I/O error',
};

function fill(text: string): string {
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (_, name: string) => SAMPLE[name] ?? '?');
}

describe('translate_backend_error template table', () => {
  it.each(MESSAGE_TEMPLATES.map((t, i) => [i + 1, t.pattern, t.en] as const))(
    'template %i renders by its own pattern: %s',
    (_, pattern, en) => {
      const message = fill(pattern);
      set_ui_language('en');
      expect(translate_backend_error(new Error(message))).toBe(fill(en));
      set_ui_language('zh-TW');
      expect(translate_backend_error(message)).toBe(fill(ZH_TW_CATALOG[pattern] ?? 'missing'));
      set_ui_language('zh-CN');
      expect(translate_backend_error(new Error(message))).toBe(message);
    },
  );

  it.each([
    ['machine code', 'cloud_stale_session'],
    ['bridge message', 'Workspace changed'],
    ['extra text after a pattern', '文件名称无效，请重试'],
    ['extra text before a pattern', '错误：文件名称无效'],
    ['escaped literal, not a wildcard', '画布文件请使用 xpweft 扩展名'],
    ['empty', ''],
  ])('%s passes through unchanged', (_, message) => {
    set_ui_language('en');
    expect(translate_backend_error(new Error(message))).toBe(message);
  });

  it('translates a nested core error inside e and error', () => {
    set_ui_language('en');
    expect(translate_backend_error('无法读取 a.png：无法写入素材：No space left on device (os error 28)')).toBe(
      'Could not read a.png: Could not write media: No space left on device (os error 28)',
    );
    expect(translate_backend_error('后台存储任务失败：存储任务异常中断，请重启苇匣')).toBe(
      'Background storage failed: Storage was interrupted. Restart Plumweft',
    );
    expect(translate_backend_error('画布数据超出允许大小。没有可用的恢复快照，原始数据库已保留。')).toBe(
      'Canvas data exceeds the size limit. No recovery snapshot is available. The original database has been preserved.',
    );
    set_ui_language('zh-TW');
    expect(translate_backend_error('无法读取 a.png：无法写入素材：x')).toBe(
      (ZH_TW_CATALOG['无法读取 {name}：{e}'] ?? '')
        .replace('{name}', 'a.png')
        .replace('{e}', (ZH_TW_CATALOG['无法写入素材：{e}'] ?? '').replace('{e}', 'x')),
    );
  });

  it('lets a placeholder take line breaks and the first separator split the groups', () => {
    set_ui_language('en');
    expect(translate_backend_error('无法读取 a：b.png：line one\nline two')).toBe('Could not read a: b.png：line one\nline two');
    expect(translate_backend_error('网站未提供图片（HTTP 404）')).toBe('Website did not provide an image (HTTP 404)');
  });

  it('inserts captured text literally, even when it looks like a replacement pattern', () => {
    set_ui_language('en');
    expect(translate_backend_error("不支持的素材格式：$& $1 {e}")).toBe("Unsupported media format: $& $1 {e}");
  });

  it('reads a non-error value by its text form', () => {
    set_ui_language('en');
    expect(translate_backend_error({ toString: () => '文件名称太长' })).toBe('File name is too long');
    expect(translate_backend_error(42)).toBe('42');
  });
});

describe('translate', () => {
  it.each([
    ['zh-CN', '在此标签页继续'],
    ['zh-TW', '在此分頁繼續'],
    ['en', 'Continue in this tab'],
  ] as const)('%s looks up the source text', (language, expected) => {
    set_ui_language(language);
    expect(translate('在此标签页继续')).toBe(expected);
  });

  it('returns a text without an entry as it is in every language', () => {
    for (const language of ['zh-CN', 'zh-TW', 'en'] as const) {
      set_ui_language(language);
      expect(translate('一句没有翻译的话')).toBe('一句没有翻译的话');
      expect(translate('toString')).toBe('toString');
    }
  });

  it('fills given placeholders and leaves the others as written', () => {
    set_ui_language('en');
    expect(translate('已收集 {added} 个素材，跳过 {skipped} 个无法导入的文件。', { added: 3, skipped: '$&' })).toBe(
      'Added 3 media files and skipped $& files that could not be imported.',
    );
    expect(translate('已收集 {added} 个素材，跳过 {skipped} 个无法导入的文件。', { added: 3 })).toBe(
      'Added 3 media files and skipped {skipped} files that could not be imported.',
    );
    // Only own properties count as values.
    expect(translate('已选 {count} 项', Object.create({ count: 9 }) as Record<string, unknown>)).toBe('{count} selected');
  });
});

describe('is_known_message', () => {
  it.each([
    ['a Chinese sentence, even one not in the catalogs', '这不是目录里的句子', true],
    ['an English catalog text', EN_CATALOG['界面遇到了一个问题'] ?? '', true],
    ['an English template rendering', 'Invalid file name', true],
    ['an instance of an English text with placeholders', 'Could not read a.png: broken', true],
    ['a catalog text filled in', 'Resend in 30s', true],
    ['an English text outside the catalogs', 'Failed to fetch', false],
    ['a machine code', 'cloud_task_failed', false],
    // "{count} items" has fewer than 6 literal characters, so it is no pattern.
    ['an instance of a short pattern', '7 items', false],
    ['anything at all with a short pattern', 'Canvas for anything at all', true],
  ])('%s', (_, text, known) => {
    expect(is_known_message(text)).toBe(known);
  });
});

describe('counts of one in English', () => {
  it.each([
    ['en', 1, 'Added 1 media file'],
    ['en', 2, 'Added 2 media files'],
    ['en', 0, 'Added 0 media files'],
    ['zh-TW', 1, ZH_TW_CATALOG['已收集 {v0} 个素材']?.replace('{v0}', '1')],
    ['zh-CN', 1, '已收集 1 个素材'],
  ] as const)('%s with %i', (language, count, shown) => {
    set_ui_language(language);
    expect(translate('已收集 {v0} 个素材', { v0: count })).toBe(shown);
  });

  it('every singular form belongs to a catalog text, names one of its placeholders and keeps all of them', () => {
    const names = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();
    for (const [key, singular] of Object.entries(EN_SINGULAR)) {
      expect(Object.hasOwn(EN_CATALOG, key), key).toBe(true);
      expect(names(key), key).toContain(singular.count);
      expect(names(singular.text), key).toEqual(names(EN_CATALOG[key] as string));
    }
  });

  it('a singular form counts as a known message', () => {
    expect(is_known_message('Added 1 media file')).toBe(true);
  });
});
