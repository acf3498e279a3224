import { describe, expect, it } from 'vitest';
import { canonicalJson } from './canonicalJson';
import { summarizeCanvas } from './canvasSummary';
import type { ModelEnv } from './modelEnv';
import type { CanvasItem } from './types';
import {
  buildWelcomeCanvas,
  isPristineWelcome,
  WELCOME_NAMES,
  WELCOME_PICTURES,
  WELCOME_TEXTS,
  welcomeTextHeight,
  welcomeViewSize,
  type WelcomeAssets,
  type WelcomeLanguage,
} from './welcome';
import { buildEarlierWelcomeItems, EARLIER_PICTURES, earlierCardHeight, type EarlierAssets } from './welcomeEarlier';

const LANGUAGES: WelcomeLanguage[] = ['zh-CN', 'zh-TW', 'en'];

function counting(): ModelEnv {
  let next = 0;
  return { newId: () => `id-${++next}`, nowIso: () => '2026-05-06T07:08:09.000Z', translate: (text) => text };
}

const ALL: WelcomeAssets = {
  drag: { id: 'a1.gif', name: WELCOME_PICTURES.drag, mime: 'image/gif' },
  devices: { id: 'a2.webp', name: WELCOME_PICTURES.devices, mime: 'image/webp' },
  together: { id: 'a3.webp', name: WELCOME_PICTURES.together, mime: 'image/webp' },
};

function canvas(language: WelcomeLanguage, desktop: boolean, assets: WelcomeAssets = {}) {
  return { name: WELCOME_NAMES[language], items: buildWelcomeCanvas(language, { desktop, assets, env: counting() }).items };
}

// A native save writes every object with its keys sorted.
const sortedKeys = (items: CanvasItem[]) => JSON.parse(canonicalJson(items)) as CanvasItem[];

describe('welcomeTextHeight', () => {
  it.each([
    ['one CJK line', '欢迎', 15, 1120, false, Math.ceil(15 * 1.4 + 10)],
    ['a Latin line that wraps', 'a'.repeat(100), 15, 320, false, Math.ceil(3 * 15 * 1.4 + 10)],
    ['bold widens past the edge', 'a'.repeat(42), 15, 320, true, Math.ceil(2 * 15 * 1.4 + 10)],
    ['the same line not bold', 'a'.repeat(42), 15, 320, false, Math.ceil(15 * 1.4 + 10)],
    ['the size scales', '字'.repeat(20), 30, 308, false, Math.ceil(2 * 30 * 1.4 + 10)],
    ['empty lines count one each', 'x\n\ny', 10, 100, false, Math.ceil(3 * 10 * 1.4 + 10)],
  ])('%s', (_label, text, size, width, bold, height) => expect(welcomeTextHeight(text, size, width, bold)).toBe(height));
});

describe('buildWelcomeCanvas', () => {
  it('lays out 16 items without pictures and 19 with, in order and in groups', () => {
    const plain = buildWelcomeCanvas('zh-CN', { desktop: true, env: counting() }).items;
    expect(plain).toHaveLength(16);
    const full = buildWelcomeCanvas('zh-CN', { desktop: true, assets: ALL, env: counting() }).items;
    expect(full.map((item) => item.type)).toEqual([
      'text', 'text', 'text',
      'shape', 'image', 'text', 'text', 'text',
      'shape', 'image', 'text', 'text', 'text',
      'shape', 'image', 'text', 'text', 'text',
      'text',
    ]);
    const panels = full.filter((item) => item.type === 'shape');
    expect(panels.map((panel) => panel.x)).toEqual([0, 384, 768]);
    expect(new Set(panels.map((panel) => panel.height)).size).toBe(1);
    const picture = full[4]!;
    expect(picture).toMatchObject({ x: 20, y: panels[0]!.y + 20, width: 312, height: 180, assetId: 'a1.gif', mime: 'image/gif' });
    expect(full[5]!.y).toBe(picture.y + 198);
    expect(full[5]!.groupId).toBe(panels[0]!.groupId);
    const [label, title] = full;
    expect(label).toMatchObject({ content: '欢迎来到苇匣', textColor: '#2FAC6C', textRuns: [{ text: '欢迎来到苇匣', bold: true }] });
    expect(title!.y).toBe(label!.height);
    expect(full.at(-1)!.content).toBe('试试看   双击空白处写字  ·  拖动卡片调整位置  ·  滚轮缩放画布');
  });

  it.each(LANGUAGES)('writes the texts of %s, the web form naming the desktop program', (language) => {
    const texts = WELCOME_TEXTS[language];
    const contents = (desktop: boolean) => buildWelcomeCanvas(language, { desktop }).items.map((item) => item.content);
    expect(contents(true)).toEqual(expect.arrayContaining([texts.label, texts.title, texts.subtitle, texts.cards.drag.body, texts.cards.together.body]));
    expect(contents(false)).toContain(texts.cards.dragWeb.body);
    expect(contents(false)).not.toContain(texts.cards.drag.body);
    expect(texts.cards.together.body.length).toBeGreaterThan(20);
  });
});

describe('isPristineWelcome', () => {
  const subsets: WelcomeAssets[] = [{}, { drag: ALL.drag }, { devices: ALL.devices, together: ALL.together }, ALL];
  it('recognises every language, form and picture subset, also after a save sorted the keys', () => {
    for (const language of LANGUAGES) {
      for (const desktop of [true, false]) {
        for (const assets of subsets) {
          const built = canvas(language, desktop, assets);
          expect(isPristineWelcome(built), `${language} ${desktop} ${Object.keys(assets)}`).toBe(true);
          expect(isPristineWelcome({ ...built, items: sortedKeys(built.items) })).toBe(true);
        }
      }
    }
  });

  it('refuses a moved or edited item, another name and a missing item', () => {
    const built = canvas('en', true, ALL);
    const edit = (change: (items: CanvasItem[]) => CanvasItem[]) => ({ ...built, items: change(built.items.map((item) => ({ ...item }))) });
    expect(isPristineWelcome(edit((items) => items.map((item, index) => (index === 3 ? { ...item, x: item.x + 1 } : item))))).toBe(false);
    expect(isPristineWelcome(edit((items) => items.map((item, index) => (index === 1 ? { ...item, content: 'Mine' } : item))))).toBe(false);
    expect(isPristineWelcome(edit((items) => items.slice(1)))).toBe(false);
    expect(isPristineWelcome({ ...built, name: 'My board' })).toBe(false);
    // The name may be that of any language.
    expect(isPristineWelcome({ ...built, name: WELCOME_NAMES['zh-CN'] })).toBe(true);
  });
});

describe('summarizeCanvas', () => {
  it('marks only a pristine welcome canvas, and survives items that are no objects', () => {
    const built = { id: 'c1', updatedAt: 't', ...canvas('zh-TW', false, ALL) };
    expect(summarizeCanvas(built)).toEqual({ id: 'c1', name: WELCOME_NAMES['zh-TW'], updatedAt: 't', itemCount: 19, pristineWelcome: true });
    const touched = { ...built, items: built.items.slice(0, -1) };
    expect(summarizeCanvas(touched)).not.toHaveProperty('pristineWelcome');
    expect(summarizeCanvas({ ...built, items: [null, 3] })).not.toHaveProperty('pristineWelcome');
  });
});

describe('the earlier layout', () => {
  const picture = (key: 'living' | 'ceramics' | 'materials') => ({ id: `${key}.webp`, name: EARLIER_PICTURES[key].name, mime: 'image/webp' });
  const subsets: EarlierAssets[] = [
    {},
    { living: picture('living') },
    { ceramics: picture('ceramics'), preview: { id: 'p.webp', name: 'x', mime: 'image/webp' } },
    { living: picture('living'), ceramics: picture('ceramics'), materials: picture('materials'), preview: { id: 'p.webp', name: 'x', mime: 'image/webp' } },
  ];

  it('sizes cards by its own formula', () => {
    // 440 - 40 = 400 usable; a bold title of 10 CJK characters is one line, 60 of them three.
    expect(earlierCardHeight('字'.repeat(10), '', 440)).toBe(Math.ceil(36 + 17 + 15 + 27 + 12));
    expect(earlierCardHeight('字'.repeat(10), '字'.repeat(60), 440)).toBe(Math.ceil(36 + 17 + 15 + 4 * 27 + 12));
    expect(earlierCardHeight('', '', 440)).toBe(80);
  });

  it('is recognised in every language and picture subset; a moved item is not', () => {
    for (const language of LANGUAGES) {
      for (const assets of subsets) {
        const items = buildEarlierWelcomeItems(language, assets, counting());
        expect(isPristineWelcome({ name: WELCOME_NAMES[language], items }), `${language} ${Object.keys(assets)}`).toBe(true);
        expect(isPristineWelcome({ name: WELCOME_NAMES[language], items: sortedKeys(items) })).toBe(true);
        const moved = items.map((item, index) => (index === items.length - 1 ? { ...item, y: item.y + 5 } : item));
        expect(isPristineWelcome({ name: WELCOME_NAMES[language], items: moved })).toBe(false);
      }
    }
  });

  it('closes a column up where a picture is missing', () => {
    const without = buildEarlierWelcomeItems('en', {}, counting());
    const withLiving = buildEarlierWelcomeItems('en', { living: picture('living') }, counting());
    expect(withLiving).toHaveLength(without.length + 1);
    const note = (items: CanvasItem[]) => items.find((item) => item.fill === '#EDE6DA')!;
    expect(note(without)).toMatchObject({ x: 536, y: 0 });
    expect(note(withLiving)).toMatchObject({ x: 536, y: 288 + 28 });
    const link = without.find((item) => item.type === 'link')!;
    expect(link).toMatchObject({ x: 912, y: 30, width: 300, height: 170 });
  });
});

describe('welcomeViewSize', () => {
  it.each([
    ['a large window, less the sidebar and the top bar', { innerWidth: 1600, innerHeight: 1000 }, { width: 1370, height: 936 }],
    ['a small window, at least 640 x 480', { innerWidth: 700, innerHeight: 400 }, { width: 640, height: 480 }],
    ['a window of no size', { innerWidth: 0, innerHeight: 0 }, { width: 1210, height: 896 }],
    ['no window', undefined, { width: 1210, height: 896 }],
  ])('%s', (_name, window, size) => {
    expect(welcomeViewSize(window)).toEqual(size);
  });
});
