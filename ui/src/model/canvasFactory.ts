// New canvases and new items with their defaults. Titles are translated when
// an item is made, so they are stored in the user's language.

import { defaultEnv, type ModelEnv } from './modelEnv.ts';
import { MIN_ITEM_SIDE, type Point, type Rect } from './geometry.ts';
import { arrowAxisOf, SHAPE_FILL, SHAPE_STROKE, SHAPE_STROKE_WIDTH } from './shapes.ts';
import type { CanvasItem, Project, Workspace } from './types.ts';

export const DEFAULT_TEXT_COLOR = '#000000';
export const DEFAULT_NOTE_FILL = '#ffffff';
export const DEFAULT_POSITION: Point = Object.freeze({ x: 100, y: 100 });

/** The first canvas's name in each interface language. */
export const DEFAULT_PROJECT_NAMES: readonly string[] = Object.freeze(['我的第一个画布', '我的第一個畫布', 'My first canvas']);

const FIRST_CANVAS_NAME = '我的第一个画布';
const NEW_CANVAS_VIEWPORT = Object.freeze({ x: 80, y: 80, zoom: 1 });
const NOTE_SIZE = { width: 280, height: 220 } as const;
const LINK_SIZE = { width: 320, height: 300 } as const;
const DRAWN_TEXT_FONT_SIZE = 24;

export type DrawnKind = 'text' | 'rectangle' | 'ellipse' | 'triangle' | 'diamond' | 'arrow';
type ShapeKindDrawn = Exclude<DrawnKind, 'text'>;

const SHAPE_TITLES: Readonly<Record<ShapeKindDrawn, string>> = Object.freeze({
  rectangle: '矩形',
  ellipse: '圆形',
  triangle: '三角形',
  diamond: '菱形',
  arrow: '箭头',
});

export function createProject(name?: string, env: ModelEnv = defaultEnv): Project {
  const now = env.nowIso();
  return {
    id: env.newId(),
    name: name ?? env.translate(FIRST_CANVAS_NAME),
    createdAt: now,
    updatedAt: now,
    viewport: { ...NEW_CANVAS_VIEWPORT },
    items: [],
  };
}

/** An empty canvas under a default name: nothing the user would miss. */
export function isEmptyDefaultProject(project: Project): boolean {
  return project.items.length === 0 && DEFAULT_PROJECT_NAMES.includes(project.name);
}

/** A first canvas nobody has touched yet, in any interface language. */
export function isPristineProject(project: Project): boolean {
  return project.items.length === 0 && project.createdAt === project.updatedAt && DEFAULT_PROJECT_NAMES.includes(project.name);
}

export function createWorkspace(env: ModelEnv = defaultEnv): Workspace {
  const project = createProject(undefined, env);
  return { schemaVersion: 2, activeProjectId: project.id, projects: [project] };
}

function baseItem(env: ModelEnv): Pick<CanvasItem, 'id' | 'createdAt'> {
  return { id: env.newId(), createdAt: env.nowIso() };
}

// No textStyle: that makes it a note card rather than plain text.
export function createTextNote(content = '', position: Point = DEFAULT_POSITION, env: ModelEnv = defaultEnv): CanvasItem {
  return {
    ...baseItem(env),
    type: 'text',
    title: env.translate('文字笔记'),
    x: position.x,
    y: position.y,
    ...NOTE_SIZE,
    content,
    color: 'white',
    textColor: DEFAULT_TEXT_COLOR,
    fill: DEFAULT_NOTE_FILL,
  };
}

function hostOf(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return '';
  }
}

/** A link item for an address that normalizeUrl already accepted. */
export function createLinkItem(url: string, position: Point = DEFAULT_POSITION, env: ModelEnv = defaultEnv): CanvasItem {
  return {
    ...baseItem(env),
    type: 'link',
    title: hostOf(url),
    x: position.x,
    y: position.y,
    ...LINK_SIZE,
    url,
    content: '',
  };
}

// A click without a drag gives an empty rect; no item may be thinner than
// the smallest side a resize allows.
function drawnRect(rect: Rect): Rect {
  return { x: rect.x, y: rect.y, width: Math.max(MIN_ITEM_SIDE, rect.width), height: Math.max(MIN_ITEM_SIDE, rect.height) };
}

export function createDrawnItem(
  kind: DrawnKind,
  rect: Rect,
  flipX = false,
  flipY = false,
  env: ModelEnv = defaultEnv,
): CanvasItem {
  const box = drawnRect(rect);
  if (kind === 'text') {
    return { ...baseItem(env), type: 'text', title: env.translate('文字'), ...box, textStyle: 'plain', content: '', fontSize: DRAWN_TEXT_FONT_SIZE };
  }
  return {
    ...baseItem(env),
    type: 'shape',
    title: env.translate(SHAPE_TITLES[kind]),
    ...box,
    shape: kind,
    fill: kind === 'arrow' ? 'none' : SHAPE_FILL,
    stroke: SHAPE_STROKE,
    strokeWidth: SHAPE_STROKE_WIDTH,
    flipX,
    flipY,
    ...(kind === 'arrow' ? { arrowAxis: arrowAxisOf(box.width, box.height) } : {}),
  };
}
