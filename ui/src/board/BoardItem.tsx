// One item of the board. Its props never change with the viewport, so a pan or
// a zoom renders no mounted item again; sizes that follow the zoom come from
// variables of the world layer.

import { createContext, memo, useContext, useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import type { AssetPurpose } from '../host/assetUrl.ts';
import { use_ui_language } from '../frame/i18n/language.ts';
import { translate } from '../frame/i18n/translate.ts';
import { colorWithAlpha, contrastOf } from '../model/color.ts';
import { pathPoints, pathToSvg } from '../model/penPath.ts';
import { arrowLine, shapeOutline, shapePaint } from '../model/shapes.ts';
import type { CanvasItem, ItemType } from '../model/types.ts';
import { MediaView } from './MediaView.tsx';
import { pictureAddress } from './pictureAddress.ts';
import { chooseVersion } from './pictureVersions.ts';
import { onWebVersionsReady } from './webPictureVersions.ts';
import { onAssetArrival } from '../storage/assetDownloads.ts';
import { TextDisplay } from './TextDisplay.tsx';
import Lock from 'lucide-react/icons/lock';
import Expand from 'lucide-react/icons/expand';

export type AssetUrlFn = (assetId: string, purpose: AssetPurpose) => string | undefined;

export interface BoardItemEnv {
  readonly assetUrl: AssetUrlFn;
  readonly mediaScope: string;
  readonly openLink: (item: CanvasItem) => void;
}

export const BoardItemContext = createContext<BoardItemEnv>({
  assetUrl: () => undefined,
  mediaScope: '',
  openLink: () => undefined,
});

/** The zoom the view rests at and the screen's pixel ratio: what pictures choose their version by. */
export interface BoardScale {
  readonly zoom: number;
  readonly pixelRatio: number;
}

export const BoardScaleContext = createContext<BoardScale>({ zoom: 1, pixelRatio: 1 });

/** Item renders, for the benchmark: `itemRerenders` counts those of items already mounted, which a pure pan should not add. */
export const boardRenderStats = { itemRenders: 0, itemRerenders: 0 };

const TYPE_WORDS: Record<ItemType, string> = {
  image: '图片',
  video: '视频',
  audio: '音频',
  text: '文字',
  shape: '图形',
  link: '网页',
};

export function itemAccessibleName(item: CanvasItem): string {
  const word = translate(TYPE_WORDS[item.type] ?? '图形');
  const title = item.title || item.assetName || '';
  return title === '' ? word : `${word} ${title}`;
}

export function isPlainText(item: CanvasItem): boolean {
  return item.type === 'text' && item.textStyle === 'plain';
}

const NOTE_COLORS: ReadonlySet<string> = new Set(['white', 'yellow', 'blue', 'green', 'pink']);

/** The palette name a note shows: a stored value outside the palette (a foreign canvas can hold any text) keeps the default. */
export function noteColorOf(color: string | undefined): string {
  return color !== undefined && NOTE_COLORS.has(color) ? color : 'white';
}

export function itemClassName(item: CanvasItem, selected: boolean): string {
  const classes = ['board-item', `type-${item.type}`];
  if (item.type === 'shape' && item.shape === 'path') classes.push('shape-path');
  if (isPlainText(item)) classes.push('plain-text');
  if (item.type === 'text' && !isPlainText(item)) {
    classes.push(`note-${noteColorOf(item.color)}`);
    if (item.fill !== undefined) {
      const contrast = contrastOf(item.fill, item.fillOpacity ?? 1);
      if (contrast !== undefined) classes.push(`contrast-${contrast}`);
    }
  }
  if (item.type === 'link' && item.assetId !== undefined) {
    classes.push('with-preview');
    if (item.height < 240) classes.push('compact-preview');
  }
  if (selected) classes.push('selected');
  if (item.locked === true) classes.push('locked');
  return classes.join(' ');
}

function itemStyle(item: CanvasItem): CSSProperties {
  const style: CSSProperties = { left: item.x, top: item.y, width: item.width, height: item.height };
  if (item.textColor !== undefined) style.color = colorWithAlpha(item.textColor, item.textOpacity ?? 1);
  if (item.type === 'text' && !isPlainText(item) && item.fill !== undefined) style.background = colorWithAlpha(item.fill, item.fillOpacity ?? 1);
  return style;
}

function LockMark({ item }: { item: CanvasItem }) {
  if (item.locked !== true) return null;
  return (
    <span className="lock-mark" aria-hidden="true">
      <Lock size={12} />
    </span>
  );
}

function ShapeView({ item }: { item: CanvasItem }) {
  const paint = shapePaint(item);
  const common = { fill: paint.fill, stroke: paint.stroke, strokeWidth: paint.strokeWidth, strokeLinejoin: 'round' as const };
  let body: ReactNode = null;
  if (item.shape === 'arrow') {
    const line = arrowLine(item);
    const marker = `arrow-head-${item.id}`;
    body = (
      <>
        <defs>
          <marker id={marker} markerWidth={8} markerHeight={8} refX={6} refY={4} orient="auto" markerUnits="strokeWidth">
            <path d="M1,1 L6,4 L1,7" fill="none" stroke={paint.stroke} strokeWidth={1.5} strokeLinecap="round" strokeLinejoin="round" />
          </marker>
        </defs>
        <line {...line} stroke={paint.stroke} strokeWidth={paint.strokeWidth} strokeLinecap="round" markerEnd={`url(#${marker})`} />
      </>
    );
  } else if (item.shape === 'path') {
    const d = pathToSvg(pathPoints(item));
    body = (
      <>
        <path className="path-hit" d={d} fill="none" stroke="transparent" strokeLinecap="round" strokeLinejoin="round" />
        <path d={d} fill="none" stroke={paint.stroke} strokeWidth={paint.strokeWidth} strokeLinecap="round" strokeLinejoin="round" pointerEvents="none" />
      </>
    );
  } else {
    const outline = shapeOutline(item);
    if (outline?.kind === 'rectangle') body = <rect x={outline.x} y={outline.y} width={outline.width} height={outline.height} rx={outline.radius} {...common} />;
    else if (outline?.kind === 'ellipse') body = <ellipse cx={outline.cx} cy={outline.cy} rx={outline.rx} ry={outline.ry} {...common} />;
    else if (outline?.kind === 'polygon') body = <polygon points={outline.points.map((p) => `${p.x},${p.y}`).join(' ')} {...common} />;
  }
  return (
    <svg className="board-shape" viewBox={`0 0 ${Math.max(item.width, 0)} ${Math.max(item.height, 0)}`} preserveAspectRatio="none" aria-hidden="true" focusable="false">
      <g opacity={item.shape === 'arrow' ? (item.strokeOpacity ?? 1) : undefined}>{body}</g>
    </svg>
  );
}

function mediaKind(type: ItemType): 'image' | 'video' | 'audio' {
  return type === 'video' ? 'video' : type === 'audio' ? 'audio' : 'image';
}

/**
 * Renders again when the asset's address changes: its download ended, or the workspace's media
 * were opened again under new addresses (the old ones are revoked).
 */
function useAssetArrival(assetId: string | undefined): void {
  const [, setArrived] = useState(0);
  useEffect(() => (assetId !== undefined ? onAssetArrival(assetId, () => setArrived((n) => n + 1)) : undefined), [assetId]);
}

/** Renders again when versions made in the page become ready (web edition). */
function useWebVersionsReady(active: boolean): void {
  const [, setReady] = useState(0);
  useEffect(() => (active ? onWebVersionsReady(() => setReady((n) => n + 1)) : undefined), [active]);
}

function MediaItemView({ item }: { item: CanvasItem }) {
  const env = useContext(BoardItemContext);
  const scale = useContext(BoardScaleContext);
  const kind = mediaKind(item.type);
  const file = item.assetId === undefined ? undefined : env.assetUrl(item.assetId, kind === 'image' ? 'image' : 'media') || undefined;
  useAssetArrival(item.assetId);
  useWebVersionsReady(kind === 'image' && file?.startsWith('blob:') === true);
  let address = file;
  if (kind === 'image' && file !== undefined && item.assetId !== undefined) {
    // A twelve-megapixel file decoded for each picture in view while its versions are made
    // would hold gigabytes: the version is waited for.
    address = pictureAddress(item.assetId, file, chooseVersion(item, scale.zoom, scale.pixelRatio, item.assetId));
  }
  const fullScreen = kind === 'video' && typeof document !== 'undefined' && document.fullscreenEnabled;
  return (
    <>
      <MediaView kind={kind} assetId={item.assetId} address={address} fullAddress={file} versionComing={address === undefined && file !== undefined} scope={env.mediaScope} />
      <div className="media-caption">
        <span className="caption-title">{item.title || item.assetName || ''}</span>
        <LockMark item={item} />
        {fullScreen && (
          <button
            type="button"
            className="full-screen"
            aria-label={translate('视频全屏')}
            onClick={(event) => {
              const video = event.currentTarget.closest('.board-item')?.querySelector('video');
              void video?.requestFullscreen().catch(() => undefined);
            }}
          >
            <Expand size={14} />
          </button>
        )}
      </div>
    </>
  );
}

/**
 * The host name of a web address without a leading "www." label; none for an address that
 * does not parse, is not http(s) or has no host, so the card says "网页参考" instead of nothing.
 */
export function linkDomain(url: string | undefined): string | undefined {
  let parsed: URL;
  try {
    parsed = new URL(url ?? '');
  } catch {
    return undefined;
  }
  if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') return undefined;
  const host = parsed.hostname.replace(/^www\./i, '');
  return host === '' ? undefined : host;
}

function LinkPreviewPicture({ assetId }: { assetId: string }) {
  const env = useContext(BoardItemContext);
  const address = env.assetUrl(assetId, 'image');
  useAssetArrival(assetId);
  if (!address) return null;
  return (
    <img
      className="link-preview"
      src={address}
      alt=""
      loading="lazy"
      draggable={false}
      onError={(event) => {
        event.currentTarget.hidden = true;
      }}
    />
  );
}

function LinkView({ item }: { item: CanvasItem }) {
  const env = useContext(BoardItemContext);
  const domain = linkDomain(item.url);
  const shownDomain = domain ?? translate('网页参考');
  const note = item.content ?? '';
  return (
    <>
      {item.assetId !== undefined && <LinkPreviewPicture assetId={item.assetId} />}
      <div className="link-body">
        <div className="link-domain">
          <span className="domain" title={item.url}>
            {shownDomain}
          </span>
          <LockMark item={item} />
          <button type="button" className="link-open" title={translate('在浏览器中打开')} onClick={() => env.openLink(item)}>
            {translate('打开')}
          </button>
        </div>
        <div className="link-title">{item.title || shownDomain}</div>
        {item.linkDescription && <div className={`link-description${note !== '' ? ' before-note' : ''}`}>{item.linkDescription}</div>}
        {note !== '' && <div className="link-note">{note}</div>}
      </div>
    </>
  );
}

export interface BoardItemProps {
  readonly item: CanvasItem;
  readonly selected: boolean;
  /** Part of a move: shifted with the moved layer until the move ends. */
  readonly moving?: boolean;
  /** List controls toggle their line: the select tool on an editable canvas, item unlocked. */
  readonly listsEditable: boolean;
  /** The inline editor replaces a plain text's display. */
  readonly editor?: ReactNode;
}

function BoardItemView({ item, selected, moving = false, listsEditable, editor }: BoardItemProps) {
  // A mounted item renders again only for its own props, and a page that changes its
  // language after the board stood would keep the item's words in the language before.
  use_ui_language();
  const mounted = useRef(false);
  boardRenderStats.itemRenders += 1;
  if (mounted.current) boardRenderStats.itemRerenders += 1;
  mounted.current = true;
  let body: ReactNode = null;
  const interactive = listsEditable && item.locked !== true;
  if (item.type === 'image' || item.type === 'video' || item.type === 'audio') body = <MediaItemView item={item} />;
  else if (item.type === 'shape') body = <ShapeView item={item} />;
  else if (item.type === 'link') body = <LinkView item={item} />;
  else if (isPlainText(item)) {
    body = editor ?? <TextDisplay content={item.content} textRuns={item.textRuns} plain fontSize={item.fontSize} interactive={interactive} />;
  } else if (item.type === 'text') {
    body = (
      <>
        <div className="note-heading">
          <span>{item.title || translate('文字笔记')}</span>
          <LockMark item={item} />
        </div>
        <TextDisplay content={item.content} textRuns={item.textRuns} plain={false} fontSize={item.fontSize} interactive={interactive} />
      </>
    );
  }
  return (
    <div className={`${itemClassName(item, selected)}${editor === undefined ? '' : ' editing'}${moving ? ' moving' : ''}`} style={itemStyle(item)} data-item-id={item.id} role="group" aria-label={itemAccessibleName(item)}>
      {body}
    </div>
  );
}

export const BoardItem = memo(BoardItemView);
