// The welcome layout that earlier versions built, kept only to recognise an untouched copy of
// it: nothing builds it for use.

import { WEBSITE_ADDRESS } from '../frame/i18n/releases.ts';
import { createLinkItem, createTextNote } from './canvasFactory.ts';
import { defaultEnv, type ModelEnv } from './modelEnv.ts';
import type { CanvasItem } from './types.ts';
import type { WelcomeAsset, WelcomeLanguage } from './welcome.ts';

export type EarlierPictureKey = 'living' | 'ceramics' | 'materials' | 'preview';
export type EarlierAssets = Partial<Record<EarlierPictureKey, WelcomeAsset>>;
type PictureKey = Exclude<EarlierPictureKey, 'preview'>;

interface Card {
  readonly tag: string;
  readonly title: string;
  readonly body: string;
}

interface EarlierTexts {
  readonly welcome: Card;
  readonly note: Card;
  readonly captions: Readonly<Record<PictureKey, string>>;
  readonly link: { readonly title: string; readonly description: string };
  readonly features: Readonly<Record<'collector' | 'devices' | 'together', Card>>;
}

export const EARLIER_PICTURES: Readonly<Record<PictureKey, { name: string; width: number; height: number }>> = Object.freeze({
  living: { name: 'home-living-room.webp', width: 1200, height: 900 },
  ceramics: { name: 'home-ceramics.webp', width: 900, height: 1200 },
  materials: { name: 'home-materials.webp', width: 1000, height: 1000 },
});

const GETTING_STARTED: Readonly<Record<WelcomeLanguage, string>> = {
  'zh-CN': '/zh/getting-started',
  'zh-TW': '/zh-tw/getting-started',
  en: '/getting-started',
};

export const EARLIER_TEXTS: Readonly<Record<WelcomeLanguage, EarlierTexts>> = Object.freeze({
  'zh-CN': {
    welcome: {
      tag: '欢迎',
      title: '欢迎来到苇匣',
      body: '把图片、文字和链接摆在同一张画布上，一眼看全。这张是示例，可以随便动，不需要了就删掉。',
    },
    note: { tag: '笔记', title: '客厅想要的感觉', body: '暖一点的浅色，木头和亚麻，一点灰绿。东西少，但每样都耐看。' },
    captions: { living: '客厅一角', ceramics: '陶杯和干花', materials: '布料和木料' },
    link: { title: '新手上手：从安装到第一张画布', description: '建第一张画布，放进图片和笔记，开启云同步，导出备份。' },
    features: {
      collector: { tag: '功能', title: '悬浮窗', body: '屏幕边上的小圆标。在别的软件里看到想留下的东西，拖给它，就进了当前画布。' },
      devices: { tag: '功能', title: '多设备编辑', body: '登录后把画布放到云端，在另一台电脑或网页版里接着做。' },
      together: { tag: '功能', title: '多人协作', body: '把云画布的链接发给别人查看；也可以邀请其他账号一起编辑。' },
    },
  },
  'zh-TW': {
    welcome: {
      tag: '歡迎',
      title: '歡迎來到苇匣',
      body: '把圖片、文字和連結擺在同一張畫布上，一眼看全。這張是範例，可以隨便動，不需要了就刪掉。',
    },
    note: { tag: '筆記', title: '客廳想要的感覺', body: '暖一點的淺色，木頭和亞麻，一點灰綠。東西少，但每樣都耐看。' },
    captions: { living: '客廳一角', ceramics: '陶杯和乾燥花', materials: '布料和木料' },
    link: { title: '新手上手：從安裝到第一張畫布', description: '建立第一張畫布，放進圖片和筆記，開啟雲端同步，匯出備份。' },
    features: {
      collector: { tag: '功能', title: '懸浮窗', body: '螢幕邊上的小圓標。在別的軟體裡看到想留下的東西，拖給它，就進了目前的畫布。' },
      devices: { tag: '功能', title: '多裝置編輯', body: '登入後把畫布放到雲端，在另一台電腦或網頁版裡接著做。' },
      together: { tag: '功能', title: '多人協作', body: '把雲端畫布的連結傳給別人檢視；也可以邀請其他帳號一起編輯。' },
    },
  },
  en: {
    welcome: {
      tag: 'Welcome',
      title: 'Welcome to Plumweft',
      body: 'Lay out images, text and links on one canvas and see them at a glance. This one is an example: move things around, and delete it when you no longer need it.',
    },
    note: {
      tag: 'Note',
      title: 'How the living room should feel',
      body: 'Warm, light colors, wood and linen, a touch of sage green. Few things, each worth looking at.',
    },
    captions: { living: 'Living room corner', ceramics: 'Cups and dried flowers', materials: 'Fabric and wood' },
    link: {
      title: 'Getting Started: From Install to Your First Canvas',
      description: 'Make your first canvas, add images and notes, turn on cloud sync, export a backup.',
    },
    features: {
      collector: {
        tag: 'Feature',
        title: 'Collector',
        body: 'The small button at the edge of your screen. Drag anything you want to keep from another app onto it and it lands on the current canvas.',
      },
      devices: {
        tag: 'Feature',
        title: 'Edit on every device',
        body: 'Sign in to keep a canvas in the cloud and carry on from another computer or the web app.',
      },
      together: {
        tag: 'Feature',
        title: 'Work together',
        body: 'Send a cloud canvas link for others to view. Invite other accounts to edit it with you.',
      },
    },
  },
});

// The character estimate that both layouts size their texts by.
function isWideCharacter(code: number): boolean {
  return (
    (code >= 0x2e80 && code <= 0x9fff) ||
    (code >= 0xf900 && code <= 0xfaff) ||
    (code >= 0xfe30 && code <= 0xfe4f) ||
    (code >= 0xff00 && code <= 0xffef)
  );
}

/** The estimated width of a line at the base size 15: CJK characters 15, others 7.4. */
export function lineEstimate(line: string, bold: boolean): number {
  let width = 0;
  for (const character of line) width += isWideCharacter(character.codePointAt(0)!) ? 15 : 7.4;
  return bold ? width * 1.08 : width;
}

const GAP = 24;
const EXAMPLE_GAP = 28;
const CARD_WIDTH = 440;
const NOTE_WIDTH = 300;
const LINK_WIDTH = 300;
const PICTURE_WIDTHS: Readonly<Record<PictureKey, number>> = { living: 384, materials: 220, ceramics: 252 };
const WELCOME_FILL = '#E4F4EB';
const NOTE_FILL = '#EDE6DA';

function displayLines(text: string, usable: number, bold: boolean): number {
  let lines = 0;
  for (const line of text.split('\n')) lines += Math.max(1, Math.ceil(lineEstimate(line, bold) / usable));
  return lines;
}

export function earlierCardHeight(title: string, body: string, width: number): number {
  const usable = width - 40;
  const lines = (title ? displayLines(title, usable, true) : 0) + (body ? displayLines(body, usable, false) : 0);
  return Math.ceil(36 + 17 + 15 + lines * 27 + 12);
}

// A block of a column: the gap before it, its shift across, its height and the item it makes.
interface Block {
  readonly gap: number;
  readonly shift: number;
  readonly height: number;
  readonly make: (x: number, y: number) => CanvasItem;
}

interface Placement {
  readonly gap?: number;
  readonly shift?: number;
}

function cardBlock(env: ModelEnv, card: Card, width: number, height: number, fill?: string, place: Placement = {}): Block {
  return {
    gap: place.gap ?? GAP,
    shift: place.shift ?? 0,
    height,
    make: (x, y) => {
      const item: CanvasItem = {
        ...createTextNote(`${card.title}\n${card.body}`, { x, y }, env),
        width,
        height,
        title: card.tag,
        textRuns: [{ text: card.title, bold: true }, { text: `\n${card.body}` }],
      };
      if (fill !== undefined) item.fill = fill;
      return item;
    },
  };
}

// None without its asset: the column closes up.
function pictureBlocks(env: ModelEnv, key: PictureKey, caption: string, asset: WelcomeAsset | undefined, place: Placement = {}): Block[] {
  if (asset === undefined) return [];
  const width = PICTURE_WIDTHS[key];
  const native = EARLIER_PICTURES[key];
  const height = Math.round((width * native.height) / native.width);
  const make = (x: number, y: number): CanvasItem => ({
    id: env.newId(),
    type: 'image',
    x,
    y,
    width,
    height,
    title: caption,
    assetId: asset.id,
    assetName: asset.name,
    mime: asset.mime,
    createdAt: env.nowIso(),
  });
  return [{ gap: place.gap ?? GAP, shift: place.shift ?? 0, height, make }];
}

function stack(x: number, top: number, blocks: readonly Block[]): CanvasItem[] {
  let y = top;
  return blocks.map((block, index) => {
    if (index > 0) y += block.gap;
    const item = block.make(x + block.shift, y);
    y += block.height;
    return item;
  });
}

function linkBlock(env: ModelEnv, language: WelcomeLanguage, preview: WelcomeAsset | undefined): Block {
  const texts = EARLIER_TEXTS[language].link;
  const address = new URL(GETTING_STARTED[language], WEBSITE_ADDRESS).href;
  const height = preview === undefined ? 170 : 340;
  return {
    gap: EXAMPLE_GAP,
    shift: 0,
    height,
    make: (x, y) => {
      const link: CanvasItem = {
        ...createLinkItem(address, { x, y }, env),
        width: LINK_WIDTH,
        height,
        title: texts.title,
        linkTitle: texts.title,
        linkDescription: texts.description,
        linkPreviewUrl: address,
      };
      if (preview !== undefined) link.assetId = preview.id;
      return link;
    },
  };
}

/** The columns left, pictures and more, each from its top. */
export function buildEarlierWelcomeItems(language: WelcomeLanguage, assets: EarlierAssets = {}, env: ModelEnv = defaultEnv): CanvasItem[] {
  const texts = EARLIER_TEXTS[language];
  const features = [texts.features.collector, texts.features.devices, texts.features.together];
  const featureHeight = Math.max(...features.map((card) => earlierCardHeight(card.title, card.body, CARD_WIDTH)));
  const welcomeHeight = earlierCardHeight(texts.welcome.title, texts.welcome.body, CARD_WIDTH);
  const left = stack(0, 0, [
    cardBlock(env, texts.welcome, CARD_WIDTH, welcomeHeight, WELCOME_FILL),
    ...features.map((card) => cardBlock(env, card, CARD_WIDTH, featureHeight)),
  ]);
  const noteHeight = earlierCardHeight(texts.note.title, texts.note.body, NOTE_WIDTH);
  const pictures = stack(500, 0, [
    ...pictureBlocks(env, 'living', texts.captions.living, assets.living),
    cardBlock(env, texts.note, NOTE_WIDTH, noteHeight, NOTE_FILL, { gap: EXAMPLE_GAP, shift: 36 }),
    ...pictureBlocks(env, 'materials', texts.captions.materials, assets.materials, { gap: EXAMPLE_GAP, shift: 12 }),
  ]);
  const more = stack(912, 30, [
    ...pictureBlocks(env, 'ceramics', texts.captions.ceramics, assets.ceramics, { shift: 24 }),
    linkBlock(env, language, assets.preview),
  ]);
  return [...left, ...pictures, ...more];
}
