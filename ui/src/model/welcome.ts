// The welcome canvas: a heading, three illustrated cards and a line of tips in the user's
// language, and the recognition of one nobody has touched, so that lists can hide it and a first
// real canvas can take its place. Pure: ids and times come from the model's environment.

import { canonicalJson } from './canonicalJson.ts';
import { defaultEnv, type ModelEnv } from './modelEnv.ts';
import type { CanvasItem, Project, TextRun, Viewport } from './types.ts';
import { fitViewport } from './viewport.ts';
import { buildEarlierWelcomeItems, EARLIER_PICTURES, lineEstimate, type EarlierAssets } from './welcomeEarlier.ts';

export type WelcomeLanguage = 'zh-CN' | 'zh-TW' | 'en';

const LANGUAGES: readonly WelcomeLanguage[] = ['zh-CN', 'zh-TW', 'en'];

export const WELCOME_NAMES: Readonly<Record<WelcomeLanguage, string>> = Object.freeze({
  'zh-CN': '欢迎来到苇匣',
  'zh-TW': '歡迎來到苇匣',
  en: 'Welcome to Plumweft',
});

export type WelcomePictureKey = 'drag' | 'devices' | 'together';

export const WELCOME_PICTURES: Readonly<Record<WelcomePictureKey, string>> = Object.freeze({
  drag: 'welcome-drag-desktop.gif',
  devices: 'welcome-devices.webp',
  together: 'welcome-together.webp',
});

export interface WelcomeAsset {
  readonly id: string;
  readonly name: string;
  readonly mime: string;
}

/** The stored media file of each picture; a missing key leaves its card without one. */
export type WelcomeAssets = Partial<Record<WelcomePictureKey, WelcomeAsset>>;

interface CardTexts {
  readonly title: string;
  readonly body: string;
}

export interface WelcomeTexts {
  readonly label: string;
  readonly title: string;
  readonly subtitle: string;
  readonly cards: Readonly<Record<'drag' | 'dragWeb' | 'devices' | 'together', CardTexts>>;
  readonly tryLabel: string;
  readonly tips: readonly [string, string, string];
}

// The program runs on Linux: the cards name the platform it has, not the ones it lacks.
export const WELCOME_TEXTS: Readonly<Record<WelcomeLanguage, WelcomeTexts>> = Object.freeze({
  'zh-CN': {
    label: '欢迎来到苇匣',
    title: '收集灵感，摆在一张画布上',
    subtitle: '这张画布可以随便动。看完了，删掉它就好。',
    cards: {
      drag: { title: '拖进来，就收好', body: '在网页或别的软件里看到喜欢的图，拖到屏幕边的小圆标上，它就出现在画布里。' },
      dragWeb: {
        title: '拖进来，就收好',
        body: '在网页或别的软件里看到喜欢的图，拖到屏幕边的小圆标上，它就出现在画布里。这是 Linux 桌面版的功能。',
      },
      devices: { title: '换台设备，接着做', body: 'Linux 桌面版和网页，登录同一个账号，画布自动同步。' },
      together: { title: '发个链接，一起看', body: '把画布链接发给别人就能看。也可以邀请其他账号，一起编辑同一张画布。' },
    },
    tryLabel: '试试看',
    tips: ['双击空白处写字', '拖动卡片调整位置', '滚轮缩放画布'],
  },
  'zh-TW': {
    label: '歡迎來到苇匣',
    title: '收集靈感，擺在一張畫布上',
    subtitle: '這張畫布可以隨便動。看完了，刪掉它就好。',
    cards: {
      drag: { title: '拖進來，就收好', body: '在網頁或別的軟體裡看到喜歡的圖，拖到螢幕邊的小圓標上，它就出現在畫布裡。' },
      dragWeb: {
        title: '拖進來，就收好',
        body: '在網頁或別的軟體裡看到喜歡的圖，拖到螢幕邊的小圓標上，它就出現在畫布裡。這是 Linux 桌面版的功能。',
      },
      devices: { title: '換台裝置，接著做', body: 'Linux 桌面版和網頁，登入同一個帳號，畫布自動同步。' },
      together: { title: '傳個連結，一起看', body: '把畫布連結傳給別人就能看。也可以邀請其他帳號，一起編輯同一張畫布。' },
    },
    tryLabel: '試試看',
    tips: ['雙擊空白處寫字', '拖動卡片調整位置', '滾輪縮放畫布'],
  },
  en: {
    label: 'Welcome to Plumweft',
    title: 'Collect what inspires you, on one canvas',
    subtitle: 'Move anything here. Delete this canvas when you are done.',
    cards: {
      drag: {
        title: 'Drag it in, it is kept',
        body: 'See an image you like in a browser or another app? Drop it on the small button at the edge of your screen.',
      },
      dragWeb: {
        title: 'Drag it in, it is kept',
        body: 'See an image you like in a browser or another app? Drop it on the small button at the edge of your screen. Available in the Linux desktop app.',
      },
      devices: {
        title: 'Pick up on any device',
        body: 'The Linux desktop app and the web: sign in with one account and your canvases stay in sync.',
      },
      together: {
        title: 'Share a link, look together',
        body: 'Send a canvas link for others to view. Invite other accounts to edit the canvas with you.',
      },
    },
    tryLabel: 'Try it',
    tips: ['Double-click to write', 'Drag cards to move them', 'Scroll to zoom'],
  },
});

const CONTENT_WIDTH = 1120;
const CARD_WIDTH = 352;
const CARD_GAP = 32;
const CARD_PADDING = 20;
const PICTURE_WIDTH = 312;
const PICTURE_HEIGHT = 180;
const CARD_TEXT_INSET = 16;
const CARD_TEXT_WIDTH = 320;
const GREEN = '#2FAC6C';
const PANEL_FILL = '#FFFFFF';
const PANEL_EDGE = '#DFE8E2';
const HEADLINE_COLOR = '#20352A';
const BODY_COLOR = '#56665C';
const DEFAULT_VIEW = Object.freeze({ width: 1210, height: 896 });
const TITLE_CHARS = 60;
const CARD_KEYS: readonly WelcomePictureKey[] = ['drag', 'devices', 'together'];

export function welcomeTextHeight(text: string, fontSize: number, width: number, bold: boolean): number {
  const usable = width - 8;
  let lines = 0;
  for (const line of text.split('\n')) {
    const estimate = (lineEstimate(line, bold) * fontSize) / 15;
    lines += Math.max(1, Math.ceil(estimate / usable));
  }
  return Math.ceil(lines * fontSize * 1.4 + 10);
}

interface TextOptions {
  readonly bold?: boolean;
  readonly textColor?: string;
  readonly textOpacity?: number;
  readonly runs?: TextRun[];
}

function welcomeText(env: ModelEnv, x: number, y: number, width: number, text: string, fontSize: number, options: TextOptions = {}): CanvasItem {
  const item: CanvasItem = {
    id: env.newId(),
    type: 'text',
    textStyle: 'plain',
    x,
    y,
    width,
    height: welcomeTextHeight(text, fontSize, width, options.bold ?? false),
    title: text.slice(0, TITLE_CHARS),
    content: text,
    fontSize,
    createdAt: env.nowIso(),
  };
  if (options.textColor !== undefined) item.textColor = options.textColor;
  if (options.textOpacity !== undefined) item.textOpacity = options.textOpacity;
  const runs = options.runs ?? (options.bold ? [{ text, bold: true }] : undefined);
  if (runs !== undefined) item.textRuns = runs;
  return item;
}

const bottomOf = (item: CanvasItem) => item.y + item.height;

export interface WelcomeBuildOptions {
  readonly desktop: boolean;
  readonly view?: { readonly width: number; readonly height: number };
  readonly assets?: WelcomeAssets;
  readonly env?: ModelEnv;
}

export function buildWelcomeCanvas(language: WelcomeLanguage, options: WelcomeBuildOptions): { items: CanvasItem[]; viewport: Viewport } {
  const env = options.env ?? defaultEnv;
  const texts = WELCOME_TEXTS[language];
  const assets = options.assets ?? {};
  const view = options.view ?? DEFAULT_VIEW;
  const label = welcomeText(env, 0, 0, CONTENT_WIDTH, texts.label, 15, { bold: true, textColor: GREEN });
  const title = welcomeText(env, 0, bottomOf(label), CONTENT_WIDTH, texts.title, 44, { bold: true });
  const subtitle = welcomeText(env, 0, bottomOf(title) + 2, CONTENT_WIDTH, texts.subtitle, 17, { textOpacity: 0.62 });
  const top = bottomOf(subtitle) + 36;

  const cards = CARD_KEYS.map((key, index) => {
    const cardTexts = key === 'drag' && !options.desktop ? texts.cards.dragWeb : texts.cards[key];
    const x = index * (CARD_WIDTH + CARD_GAP);
    const groupId = env.newId();
    let y = top + CARD_PADDING;
    const parts: CanvasItem[] = [];
    const asset = assets[key];
    if (asset !== undefined) {
      parts.push({
        id: env.newId(),
        type: 'image',
        x: x + CARD_PADDING,
        y,
        width: PICTURE_WIDTH,
        height: PICTURE_HEIGHT,
        title: cardTexts.title,
        assetId: asset.id,
        assetName: asset.name,
        mime: asset.mime,
        createdAt: env.nowIso(),
      });
      y += PICTURE_HEIGHT + 18;
    }
    const number = welcomeText(env, x + CARD_TEXT_INSET, y, CARD_TEXT_WIDTH, `0${index + 1}`, 13, { bold: true, textColor: GREEN });
    const headline = welcomeText(env, x + CARD_TEXT_INSET, bottomOf(number), CARD_TEXT_WIDTH, cardTexts.title, 21, {
      bold: true,
      textColor: HEADLINE_COLOR,
    });
    const body = welcomeText(env, x + CARD_TEXT_INSET, bottomOf(headline) + 2, CARD_TEXT_WIDTH, cardTexts.body, 15, { textColor: BODY_COLOR });
    parts.push(number, headline, body);
    return { x, groupId, title: cardTexts.title, parts, bottom: bottomOf(body) + CARD_PADDING };
  });
  const cardHeight = Math.max(...cards.map((card) => card.bottom)) - top;

  const cardItems = cards.flatMap((card) => [
    {
      id: env.newId(),
      type: 'shape',
      shape: 'rectangle',
      x: card.x,
      y: top,
      width: CARD_WIDTH,
      height: cardHeight,
      title: card.title,
      fill: PANEL_FILL,
      stroke: PANEL_EDGE,
      strokeWidth: 1,
      createdAt: env.nowIso(),
      groupId: card.groupId,
    } satisfies CanvasItem,
    ...card.parts.map((part) => ({ ...part, groupId: card.groupId })),
  ]);

  const rest = `   ${texts.tips.join('  \u00b7  ')}`;
  const tips = welcomeText(env, 0, top + cardHeight + 36, CONTENT_WIDTH, texts.tryLabel + rest, 15, {
    textOpacity: 0.7,
    runs: [
      { text: texts.tryLabel, bold: true },
      { text: rest },
    ],
  });
  const items = [label, title, subtitle, ...cardItems, tips];
  return { items, viewport: fitViewport(items, view.width, view.height) };
}

/** A whole welcome canvas under a given id: the name of the language, then the built layout. */
export function createWelcomeProject(id: string, language: WelcomeLanguage, options: WelcomeBuildOptions): Project {
  const env = options.env ?? defaultEnv;
  const now = env.nowIso();
  const { items, viewport } = buildWelcomeCanvas(language, options);
  return { id, name: WELCOME_NAMES[language], createdAt: now, updatedAt: now, viewport, items };
}

/** The area the canvas will be shown in: the window less the sidebar and the top bar. */
export function welcomeViewSize(window: { readonly innerWidth?: number; readonly innerHeight?: number } | undefined): { width: number; height: number } {
  const width = window?.innerWidth;
  const height = window?.innerHeight;
  if (typeof width !== 'number' || typeof height !== 'number' || !(width > 0) || !(height > 0)) return { ...DEFAULT_VIEW };
  return { width: Math.max(640, width - 230), height: Math.max(480, height - 64) };
}

/** The item list without what differs between two copies of one layout: ids, times, which asset. */
export function welcomeFingerprint(items: readonly CanvasItem[]): string {
  return canonicalJson(
    items.map((item) => {
      const { id: _id, createdAt: _createdAt, title, assetId, groupId, ...rest } = item;
      const kept: Record<string, unknown> = { ...rest };
      if (item.type !== 'shape') kept.title = title;
      if (typeof assetId === 'string' && assetId !== '') kept.asset = true;
      if (typeof groupId === 'string' && groupId !== '') kept.group = true;
      return kept;
    }),
  );
}

function mimeByExtension(name: string): string {
  if (name.endsWith('.gif')) return 'image/gif';
  if (name.endsWith('.png')) return 'image/png';
  return 'image/webp';
}

// Both forms: the desktop's drag card and the web edition's.
const FORMS = [
  ['desktop', true],
  ['web', false],
] as const;

const references = new Map<string, string>();

function currentReference(language: WelcomeLanguage, form: (typeof FORMS)[number], names: ReadonlySet<string>): string {
  const keys = CARD_KEYS.filter((key) => names.has(WELCOME_PICTURES[key]));
  const cacheKey = `v5:${language}:${form[0]}:${[...keys].sort().join(',')}`;
  let reference = references.get(cacheKey);
  if (reference === undefined) {
    const assets: WelcomeAssets = Object.fromEntries(
      keys.map((key) => [key, { id: key, name: WELCOME_PICTURES[key], mime: mimeByExtension(WELCOME_PICTURES[key]) }]),
    );
    reference = welcomeFingerprint(buildWelcomeCanvas(language, { desktop: form[1], assets }).items);
    references.set(cacheKey, reference);
  }
  return reference;
}

const EARLIER_KEYS = ['living', 'ceramics', 'materials'] as const;

function earlierReference(language: WelcomeLanguage, names: ReadonlySet<string>, preview: boolean): string {
  const keys: string[] = EARLIER_KEYS.filter((key) => names.has(EARLIER_PICTURES[key].name));
  if (preview) keys.push('preview');
  const cacheKey = `v4:${language}:${[...keys].sort().join(',')}`;
  let reference = references.get(cacheKey);
  if (reference === undefined) {
    const assets: EarlierAssets = {};
    for (const key of EARLIER_KEYS) {
      if (keys.includes(key)) assets[key] = { id: key, name: EARLIER_PICTURES[key].name, mime: 'image/webp' };
    }
    if (preview) assets.preview = { id: 'preview', name: 'preview', mime: 'image/webp' };
    reference = welcomeFingerprint(buildEarlierWelcomeItems(language, assets));
    references.set(cacheKey, reference);
  }
  return reference;
}

const NAMES: ReadonlySet<string> = new Set(Object.values(WELCOME_NAMES));

/** A welcome canvas exactly as it was built, in any language and either form; the viewport may differ. */
export function isPristineWelcome(project: { readonly name: string; readonly items: readonly unknown[] }): boolean {
  if (!NAMES.has(project.name)) return false;
  if (!project.items.every((item) => typeof item === 'object' && item !== null && !Array.isArray(item))) return false;
  const items = project.items as readonly CanvasItem[];
  const fingerprint = welcomeFingerprint(items);
  const names = new Set(items.map((item) => item.assetName).filter((name): name is string => typeof name === 'string'));
  const preview = items.some((item) => item.type === 'link' && typeof item.assetId === 'string' && item.assetId !== '');
  return LANGUAGES.some(
    (language) =>
      FORMS.some((form) => currentReference(language, form, names) === fingerprint) ||
      earlierReference(language, names, preview) === fingerprint,
  );
}
