// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { EN_CATALOG } from './catalog.en';
import { ZH_TW_CATALOG } from './catalog.zhTW';
import { MESSAGE_TEMPLATES } from './templates';
import { UI_TEXTS } from './uiTexts.fixture';

type Catalog = Readonly<Record<string, string>>;

const CATALOGS: ReadonlyArray<[string, Catalog]> = [
  ['zh-TW', ZH_TW_CATALOG],
  ['en', EN_CATALOG],
];

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{[A-Za-z0-9_]+\}/g)].map((m) => m[0]).sort();
}

function entry(catalog: Catalog, key: string): string {
  const value = Object.hasOwn(catalog, key) ? catalog[key] : undefined;
  if (value === undefined) throw new Error(`no entry for ${JSON.stringify(key)}`);
  return value;
}

// Only what the joins below need; the real translate() lives with the language machinery.
function fill(text: string, values: Record<string, string>): string {
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) => values[name] ?? whole);
}

const patterns = MESSAGE_TEMPLATES.map((t) => t.pattern);

describe('catalog coverage', () => {
  it.each(CATALOGS)('%s has every interface text, with the same placeholders', (_, catalog) => {
    const missing = UI_TEXTS.filter((key) => !Object.hasOwn(catalog, key));
    expect(missing).toEqual([]);
    const mismatched = UI_TEXTS.filter((key) => {
      const value = catalog[key];
      return value !== undefined && placeholders(value).join() !== placeholders(key).join();
    });
    expect(mismatched).toEqual([]);
  });

  it('holds no key outside the interface texts and the core patterns', () => {
    const known = new Set([...UI_TEXTS, ...patterns]);
    expect(Object.keys(ZH_TW_CATALOG).filter((key) => !known.has(key))).toEqual([]);
    const uiTexts = new Set(UI_TEXTS);
    expect(Object.keys(EN_CATALOG).filter((key) => !uiTexts.has(key))).toEqual([]);
  });

  it('renders every core pattern in zh-TW with its placeholders', () => {
    const missing = patterns.filter((p) => !Object.hasOwn(ZH_TW_CATALOG, p));
    expect(missing).toEqual([]);
    const mismatched = patterns.filter(
      (p) => placeholders(entry(ZH_TW_CATALOG, p)).join() !== placeholders(p).join(),
    );
    expect(mismatched).toEqual([]);
  });

  it('keeps the template table well formed', () => {
    expect(new Set(patterns).size).toBe(patterns.length);
    const names = new Set(['name', 'e', 'id', 'status', 'key', 'error']);
    for (const { pattern, en } of MESSAGE_TEMPLATES) {
      expect(placeholders(en), pattern).toEqual(placeholders(pattern));
      for (const p of placeholders(pattern)) expect(names.has(p.slice(1, -1)), pattern).toBe(true);
    }
    // A pattern that is also a UI text would give the core's sentence two English forms.
    expect(patterns.filter((p) => UI_TEXTS.includes(p))).toEqual([]);
  });

  it('keeps the core patterns in their matching order', () => {
    expect(patterns[0]).toBe('文件名称无效');
    expect(patterns[7]).toBe('无法读取 {name}：{e}');
    expect(patterns[96]).toBe('{error}。没有可用的恢复快照，原始数据库已保留。');
    expect(patterns.at(-1)).toBe('找不到恢复快照');
    expect(patterns).toHaveLength(100);
  });
});

describe('texts given word for word', () => {
  const rows: ReadonlyArray<[string, string, string]> = [
    ['苇匣', '苇匣', 'Plumweft'],
    ['苇匣 · 参考画布', '苇匣 · 參考畫布', 'Plumweft · Reference canvas'],
    ['在此标签页继续', '在此分頁繼續', 'Continue in this tab'],
    [
      '点叉会保存并进入后台。通过托盘打开或退出苇匣。',
      '關閉視窗會儲存並進入背景。透過系統匣開啟或結束苇匣。',
      'Closing the window saves your work and keeps Plumweft running. Open or quit it from the tray menu.',
    ],
    [
      '这个桌面没有显示托盘图标，点叉会保存并退出苇匣。',
      '這個桌面沒有顯示系統匣圖示，關閉視窗會儲存並結束苇匣。',
      'This desktop shows no tray icon, so closing the window saves your work and quits Plumweft.',
    ],
    [
      '正在{action}：第 {index} 项，共 {total} 项 · {name}',
      '正在{action}：第 {index} 項，共 {total} 項 · {name}',
      '{action}: {index} of {total} · {name}',
    ],
    [
      '{action}完成：成功 {ok} 项，失败 {failed} 项',
      '{action}完成：成功 {ok} 項，失敗 {failed} 項',
      '{action} finished: {ok} succeeded, {failed} failed',
    ],
    [
      '已收集 {added} 个素材，跳过 {skipped} 个无法导入的文件。',
      '已收集 {added} 個素材，跳過 {skipped} 個無法匯入的檔案。',
      'Added {added} media files and skipped {skipped} files that could not be imported.',
    ],
    ['{v0}的自由画布', '{v0}的自由畫布', 'Canvas for {v0}'],
    ['网页图片.{v0}', '網頁圖片.{v0}', 'Web image.{v0}'],
    ['{seconds} 秒后可重发', '{seconds} 秒後可重發', 'Resend in {seconds}s'],
    ['已选 {count} 项', '已選 {count} 項', '{count} selected'],
    ['{name}（本机恢复副本）', '{name}（本機復原副本）', '{name} (local recovery copy)'],
    ['操作未完成，请重试。', '操作未完成，請重試。', 'That did not finish. Please try again.'],
    ['界面遇到了一个问题', '介面遇到了一個問題', 'Something went wrong'],
    ['技术细节', '技術細節', 'Technical details'],
    // Names that other code compares against, so they must match its lists exactly.
    ['欢迎来到苇匣', '歡迎來到苇匣', 'Welcome to Plumweft'],
    ['我的第一个画布', '我的第一個畫布', 'My first canvas'],
  ];

  it.each(rows)('%s', (key, zhTW, en) => {
    expect(entry(ZH_TW_CATALOG, key)).toBe(zhTW);
    expect(entry(EN_CATALOG, key)).toBe(en);
  });

  it.each([
    ['文字笔记', 'Note'],
    ['文字', 'Text'],
    ['矩形', 'Rectangle'],
    ['圆形', 'Ellipse'],
    ['三角形', 'Triangle'],
    ['菱形', 'Diamond'],
    ['箭头', 'Arrow'],
    ['画笔', 'Pen'],
    ['长文本预览', 'Long text preview'],
    ['双击添加文字', 'Double-click to add text'],
  ])('item text %s is %s in English', (key, en) => {
    expect(entry(EN_CATALOG, key)).toBe(en);
  });

  it.each([
    ['不支持的素材格式：{name}', '不支援的素材格式：{name}'],
    ['存储任务异常中断，请重启苇匣', '儲存任務異常中斷，請重新啟動苇匣'],
  ])('core sentence %s', (pattern, zhTW) => {
    expect(entry(ZH_TW_CATALOG, pattern)).toBe(zhTW);
  });

  // The repair texts name the credential-store item and a command to type; a translation
  // must carry them character for character or the user finds nothing or runs nothing.
  // In the zh-CN key a command runs up to the next Chinese punctuation mark.
  const verbatim = /secret-tool [^。；，]+|com\.plumweft\.cloud\.v1\.[a-z]+/g;
  const repairTexts = UI_TEXTS.filter((key) => key.includes('com.plumweft.cloud.v1.'));

  it.each(CATALOGS)('%s: the credential repair texts keep item names and commands verbatim', (_, catalog) => {
    expect(repairTexts.length).toBeGreaterThanOrEqual(4);
    for (const key of repairTexts) {
      for (const token of key.match(verbatim) ?? []) expect(entry(catalog, key), key).toContain(token);
    }
  });

  it('has the Linux repair texts, with and without the device, for the Secret Service label', () => {
    const linux = repairTexts.filter((key) => key.includes('Seahorse'));
    expect(linux.map((key) => key.includes('{device}')).sort()).toEqual([false, true]);
    // The store labels an item "<account>:<device>.com.plumweft.cloud.v1.<environment>".
    for (const key of linux) expect(key).toContain('以 com.plumweft.cloud.v1.production 结尾');
    expect(linux.find((key) => !key.includes('{device}'))).toContain('secret-tool clear service com.plumweft.cloud.v1.production');
  });
});

describe('joined fragments', () => {
  const name = '旅行 Moodboard';

  it.each(CATALOGS)('%s: a delete confirmation built from pieces reads like the whole sentence', (_, catalog) => {
    const joined = entry(catalog, '删除「') + name + entry(catalog, '」？可从备份恢复。');
    expect(joined).toBe(fill(entry(catalog, '删除「{v0}」？可从备份恢复。'), { v0: name }));
  });

  it.each([
    ['zh-TW', ZH_TW_CATALOG, '2 個無法儲存：a.png、b.mp4'],
    ['en', EN_CATALOG, '2 could not be saved: a.png, b.mp4'],
  ] as const)('%s: file names joined by the list separator', (_, catalog, expected) => {
    const names = ['a.png', 'b.mp4'].join(entry(catalog, '、'));
    expect(fill(entry(catalog, '{v0} 个没能保存：{v1}'), { v0: '2', v1: names })).toBe(expected);
  });

  it.each([
    ['zh-TW', ZH_TW_CATALOG, '原始檔案：photo.png', '3 個畫布', '從左上角調整大小', '填滿顏色'],
    ['en', EN_CATALOG, 'Original file: photo.png', '3 canvases', 'Resize from top-left corner', 'Fill color'],
  ] as const)('%s: labels followed by a value or a translated word', (_, catalog, file, count, handle, color) => {
    expect(entry(catalog, '原始文件：') + 'photo.png').toBe(file);
    expect(`3 ${entry(catalog, '个画布')}`).toBe(count);
    expect(fill(entry(catalog, '从{v0}角调整大小'), { v0: entry(catalog, '左上') })).toBe(handle);
    expect(fill(entry(catalog, '{v0}颜色'), { v0: entry(catalog, '填充') })).toBe(color);
  });

  it.each([
    ['zh-TW', ZH_TW_CATALOG, '匯出完成：成功 2 項，失敗 1 項'],
    ['en', EN_CATALOG, 'Export finished: 2 succeeded, 1 failed'],
  ] as const)('%s: a batch summary with a translated action', (_, catalog, expected) => {
    const action = entry(catalog, '导出');
    expect(fill(entry(catalog, '{action}完成：成功 {ok} 项，失败 {failed} 项'), { action, ok: '2', failed: '1' })).toBe(
      expected,
    );
  });

  // Spaces at the ends matter only for pieces that are joined; anywhere else they are typos.
  const joinPieces = new Set(['、', '原始文件：', '删除「', '」？可从备份恢复。']);

  it.each(CATALOGS)('%s: no stray spaces outside the joined pieces', (_, catalog) => {
    const padded = Object.entries(catalog).filter(([key, value]) => !joinPieces.has(key) && value !== value.trim());
    expect(padded).toEqual([]);
    expect(Object.entries(catalog).filter(([, value]) => value === '')).toEqual([]);
  });
});

describe('language of the forms', () => {
  // Characters that exist only in Simplified Chinese; any of them in a zh-TW form means a
  // text was copied instead of converted. 苇 is allowed only inside the product name.
  const simplifiedOnly =
    '这个们说对时会发开关问间视频图画网页录设删导选择复实为无过还进边长动传体储区单变号启员响团围场块执扩报换据数断旧显暂机杀权条来标样档检欢气没浏览测满灭点热状独环现电盘确离种称稳签简级纪线组细终经结绘给络绝统继续编缩联脑节获虑补装见观规觉计订认让议记许论访证评识词试话该详语误请读谁调谢账货质费资输辑达运远连适递邮钮钥链销锁错键门闭阅队际随隐难静顶项顺须预领题颜风飞验务云释内滚触缓汇压损坏丢';
  // Mainland words with a different Taiwan usage.
  const mainlandWords = ['文件', '導入', '標籤頁', '界面', '托盤', '默認', '信息', '屏幕', '鼠標', '視頻', '音頻', '賬號', '設置', '登錄', '軟件', '網絡', '剪貼板', '菜單', '粘貼', '窗口', '全屏', '數據'];

  it('zh-TW forms use Traditional characters and Taiwan words', () => {
    const offending = Object.entries(ZH_TW_CATALOG).filter(([, value]) => {
      const withoutName = value.replaceAll('苇匣', '');
      return [...withoutName].some((ch) => simplifiedOnly.includes(ch) || ch === '苇') ||
        mainlandWords.some((word) => value.includes(word));
    });
    expect(offending).toEqual([]);
  });

  it('the product name 苇匣 keeps its characters in zh-TW and becomes Plumweft in English', () => {
    const named = Object.keys(ZH_TW_CATALOG).filter((key) => key.includes('苇匣'));
    expect(named.length).toBeGreaterThan(20);
    expect(named.filter((key) => !entry(ZH_TW_CATALOG, key).includes('苇匣'))).toEqual([]);
    expect(Object.values(ZH_TW_CATALOG).filter((value) => value.includes('葦'))).toEqual([]);
    const namedUi = named.filter((key) => Object.hasOwn(EN_CATALOG, key));
    expect(namedUi.filter((key) => !entry(EN_CATALOG, key).includes('Plumweft'))).toEqual([]);
  });

  it('English forms hold no Chinese characters', () => {
    const han = /[\u3400-\u9fff\uff01-\uff5e\u3001\u3002\u300c\u300d]/;
    const untranslated = Object.entries(EN_CATALOG).filter(([, value]) => han.test(value));
    expect(untranslated).toEqual([]);
    expect(MESSAGE_TEMPLATES.filter((t) => han.test(t.en))).toEqual([]);
  });

  it('the example-address hint gives an address of the reserved example domain', () => {
    const hint = UI_TEXTS.find((key) => key.includes('https://example.com'));
    expect(hint).toBeDefined();
    for (const [, catalog] of CATALOGS) expect(entry(catalog, hint ?? '')).toContain('https://example.com');
  });
});
