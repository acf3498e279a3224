// Seeded random workspace documents for the differential test: a valid
// document, then up to two mutations from a catalogue. Each mutation names
// the row of the documented differences between the native and the web rules
// that it may trigger (null: both sides must agree on it).

/* eslint-disable @typescript-eslint/no-explicit-any */
type Doc = Record<string, any>;

export type DifferenceRow =
  | 'version'
  | 'versionFraction'
  | 'canvasIdName'
  | 'timestamps'
  | 'numbers'
  | 'zoom'
  | 'itemIdTitle'
  | 'groupIdBytes'
  | 'content'
  | 'linkMetadata'
  | 'assetId'
  | 'url';

// Native messages each row may explain when the web accepts and the native
// core refuses. linkMetadata goes the other way: the native core accepts.
export const ROW_MESSAGES: Record<DifferenceRow, RegExp> = {
  version: /^不支持的数据版本，请使用兼容的苇匣版本打开$/,
  versionFraction: /^不支持的数据版本，请使用兼容的苇匣版本打开$/,
  canvasIdName: /^(画布名称或标识为空|字段 (id|name|activeProjectId) 太长)$/,
  timestamps: /^(数据缺少文字字段 (createdAt|updatedAt)|字段 (createdAt|updatedAt) 太长)$/,
  numbers: /^字段 (x|y|zoom|width|height|textOpacity|fillOpacity|strokeOpacity|fontSize|strokeWidth) 超出范围$/,
  zoom: /^画布缩放超出范围$/,
  itemIdTitle: /^(素材标识为空或重复|字段 (id|title) 太长)$/,
  groupIdBytes: /^字段 groupId 太长$/,
  content: /^文字内容太长或无效$/,
  linkMetadata: /^$/,
  assetId: /^(数据缺少文字字段 assetId|素材文件标识不安全|字段 assetId 太长)$/,
  url: /^(数据缺少文字字段 url|网页仅支持 http 或 https 链接|字段 url 太长)$/,
};

export type Rng = () => number;

export function mulberry32(seed: number): Rng {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const int = (rng: Rng, n: number): number => Math.floor(rng() * n);
const pick = <T>(rng: Rng, list: readonly T[]): T => list[int(rng, list.length)] as T;
const chance = (rng: Rng, p: number): boolean => rng() < p;

const PIECES = ['a', 'Z', '0', ' ', '中', 'é', '😀', '\n', '\t', '"', '\\', '/', '\u2028', '\u0000', '\u001f', '\u007f', '\u0085', '\ufeff', 'ß'];
const KEYS = ['k', 'extra', 'zz', 'Z', '10', '9', 'é', '中', '😀k', 'a b', '', 'ключ'];
const NUMBERS = [0, -0, 1, -1, 0.1, 0.5, 1e21, 1e-7, 2.5e-6, 123456789.125, 1e300, 5e-324, 2 ** 53 + 2, -1e9, 33.333333333333336];
const EXTENSIONS = ['png', 'JPG', 'jpeg', 'gif', 'webp', 'mp4', 'mov', 'mp3', 'ogg', 'flac', 'opus', 'bin'];

function text(rng: Rng, max = 10): string {
  let out = '';
  for (let i = int(rng, max + 1); i > 0; i--) out += pick(rng, PIECES);
  return out;
}

function number(rng: Rng, scale: number): number {
  switch (int(rng, 5)) {
    case 0:
      return int(rng, 2001) - 1000;
    case 1:
      return Math.round((rng() - 0.5) * 2e6) / 1000;
    case 2:
      return (rng() - 0.5) * 2 * scale;
    case 3:
      return rng() * 1e-6;
    default:
      return Number(((rng() - 0.5) * 200).toPrecision(1 + int(rng, 17)));
  }
}

function positive(rng: Rng): number {
  return Math.abs(number(rng, 1e9)) || 1;
}

function anyValue(rng: Rng, depth = 0): unknown {
  const kind = int(rng, depth > 2 ? 4 : 6);
  if (kind === 0) return null;
  if (kind === 1) return chance(rng, 0.5);
  if (kind === 2) return chance(rng, 0.5) ? pick(rng, NUMBERS) : number(rng, 1e12);
  if (kind === 3) return text(rng);
  if (kind === 4) return Array.from({ length: int(rng, 3) }, () => anyValue(rng, depth + 1));
  const object: Doc = {};
  for (let i = int(rng, 3); i > 0; i--) object[pick(rng, KEYS)] = anyValue(rng, depth + 1);
  return object;
}

function iso(rng: Rng): string {
  return new Date(Date.UTC(2020, 0, 1) + int(rng, 2e11)).toISOString();
}

function hex(rng: Rng, digits: number): string {
  let out = '';
  for (let i = 0; i < digits; i++) out += pick(rng, [...'0123456789abcdefABCDEF']);
  return out;
}

function color(rng: Rng): string {
  return chance(rng, 0.2) ? 'none' : `#${hex(rng, 6)}`;
}

function assetId(rng: Rng): string {
  return `${hex(rng, 8)}-${hex(rng, 4)}-4${hex(rng, 3)}.${pick(rng, EXTENSIONS)}`.toLowerCase();
}

// Runs split the content at character boundaries (a pair split across two
// runs could not be rejoined once each half is mended).
function runsOf(rng: Rng, content: string): Doc[] {
  const chars = [...content];
  const runs: Doc[] = [];
  let start = 0;
  while (start < chars.length || runs.length === 0) {
    const end = Math.min(chars.length, start + 1 + int(rng, 4));
    const run: Doc = { text: chars.slice(start, end).join('') };
    for (const mark of ['bold', 'italic', 'underline', 'strike']) if (chance(rng, 0.3)) run[mark] = chance(rng, 0.5);
    if (chance(rng, 0.2)) run.highlight = pick(rng, ['yellow', 'green', 'pink']);
    runs.push(run);
    start = end;
    if (chars.length === 0) break;
  }
  return runs;
}

const TYPES = ['image', 'video', 'audio', 'shape', 'text', 'link'] as const;
const SHAPES = ['rectangle', 'ellipse', 'triangle', 'diamond', 'arrow', 'path'] as const;

export function randomItem(rng: Rng, id: string, type = pick(rng, TYPES)): Doc {
  const item: Doc = {
    id,
    type,
    title: text(rng),
    createdAt: iso(rng),
    x: number(rng, 1e9),
    y: number(rng, 1e9),
    width: positive(rng),
    height: positive(rng),
  };
  if (chance(rng, 0.3)) item.groupId = pick(rng, ['g1', 'g2', '组']);
  if (chance(rng, 0.2)) item.locked = chance(rng, 0.5);
  if (chance(rng, 0.2)) item[pick(rng, KEYS)] = anyValue(rng);
  if (type === 'image' || type === 'video' || type === 'audio') {
    item.assetId = assetId(rng);
    if (chance(rng, 0.5)) item.assetName = text(rng);
  }
  if (type === 'shape') {
    const shape = pick(rng, SHAPES);
    item.shape = shape;
    item.stroke = color(rng);
    item.strokeWidth = 1 + int(rng, 20);
    if (chance(rng, 0.5)) item.fill = color(rng);
    if (chance(rng, 0.5)) item.strokeOpacity = rng();
    if (chance(rng, 0.5)) item.fillOpacity = int(rng, 2);
    if (shape === 'path') {
      item.points = Array.from({ length: 2 * (1 + int(rng, 20)) }, () => Math.round(rng() * 1e5) / 1e5);
    }
    if (shape === 'arrow') {
      item.arrowAxis = pick(rng, ['horizontal', 'vertical', 'diagonal']);
      item.flipX = chance(rng, 0.5);
      item.flipY = chance(rng, 0.5);
    }
  }
  if (type === 'text') {
    item.content = text(rng, 20);
    if (chance(rng, 0.5)) item.textRuns = runsOf(rng, item.content);
    if (chance(rng, 0.5)) item.fontSize = 8 + rng() * 192;
    if (chance(rng, 0.5)) item.textStyle = pick(rng, ['plain', 'note']);
    if (chance(rng, 0.5)) item.textColor = color(rng);
    if (chance(rng, 0.3)) item.textOpacity = rng();
  }
  if (type === 'link') {
    item.url = `${pick(rng, ['https://', 'http://'])}example.com/${text(rng).replace(/[^a-z0-9]/gi, '')}`;
    item.content = '';
    if (chance(rng, 0.5)) item.linkTitle = text(rng);
    if (chance(rng, 0.5)) item.linkDescription = text(rng, 30);
    if (chance(rng, 0.5)) item.linkPreviewUrl = 'https://example.com/p.png';
  }
  return item;
}

export function randomProject(rng: Rng, id: string): Doc {
  return {
    id,
    name: `${pick(rng, ['Board', '画布', 'b'])}${text(rng, 4)}`,
    createdAt: iso(rng),
    updatedAt: iso(rng),
    viewport: { x: number(rng, 1e9), y: number(rng, 1e9), zoom: chance(rng, 0.5) ? 0.1 + rng() * 3.9 : 1 + int(rng, 32) },
    items: Array.from({ length: int(rng, 5) }, (_, i) => randomItem(rng, `${id}-i${i}${pick(rng, ['', '中', '😀'])}`)),
  };
}

function formatVersion(doc: Doc): number {
  let version = 2;
  for (const project of doc.projects) {
    for (const item of project.items) {
      if (item.type === 'shape' && item.shape === 'path') return 4;
      if (item.type === 'audio') version = 3;
    }
  }
  return version;
}

function validDocument(rng: Rng): Doc {
  const projects = Array.from({ length: 1 + int(rng, 3) }, (_, i) => randomProject(rng, `c${i}${pick(rng, ['', 'é'])}`));
  const doc: Doc = { schemaVersion: 2, activeProjectId: pick(rng, projects).id, projects };
  doc.schemaVersion = formatVersion(doc) + int(rng, 5 - formatVersion(doc));
  if (chance(rng, 0.1)) doc[pick(rng, KEYS)] = anyValue(rng);
  return doc;
}

interface Mutation {
  name: string;
  row: DifferenceRow | null;
  apply(doc: Doc, rng: Rng): void;
  text?: (text: string) => string;
  // Breaks the shape other mutations walk, so it is applied after them.
  last?: true;
}

function someProject(doc: Doc, rng: Rng): Doc {
  return pick(rng, doc.projects as Doc[]);
}

// An item of the given type (added when the document has none).
function someItem(doc: Doc, rng: Rng, types: readonly string[] = TYPES): Doc {
  const candidates = (doc.projects as Doc[]).flatMap((p) => (p.items as Doc[]).filter((i) => types.includes(i.type)));
  if (candidates.length > 0) return pick(rng, candidates);
  const project = someProject(doc, rng);
  const item = randomItem(rng, `added${project.items.length}`, pick(rng, types) as (typeof TYPES)[number]);
  project.items.push(item);
  if (item.type === 'audio' && doc.schemaVersion < 3) doc.schemaVersion = 3;
  if (item.shape === 'path') doc.schemaVersion = 4;
  return item;
}

const set = (name: string, row: DifferenceRow | null, types: readonly string[], key: string, value: (rng: Rng) => unknown): Mutation => ({
  name,
  row,
  apply: (doc, rng) => {
    someItem(doc, rng, types)[key] = value(rng);
  },
});

const remove = (name: string, row: DifferenceRow | null, types: readonly string[], key: string): Mutation => ({
  name,
  row,
  apply: (doc, rng) => {
    delete someItem(doc, rng, types)[key];
  },
});

const onProject = (name: string, row: DifferenceRow | null, change: (project: Doc, rng: Rng, doc: Doc) => void): Mutation => ({
  name,
  row,
  apply: (doc, rng) => change(someProject(doc, rng), rng, doc),
});

const ALL = TYPES;
const MEDIA = ['image', 'video'] as const;

export const MUTATIONS: readonly Mutation[] = [
  // Both rule sets refuse these.
  set('unknown item type', null, ALL, 'type', () => 'sticker'),
  set('zero width', null, ALL, 'width', () => 0),
  set('negative height', null, ALL, 'height', (rng) => -positive(rng)),
  set('x as text', null, ALL, 'x', () => '1'),
  set('y null', null, ALL, 'y', () => null),
  remove('title missing', null, ALL, 'title'),
  set('id a number', null, ALL, 'id', () => 5),
  set('empty groupId', null, ALL, 'groupId', () => ''),
  set('groupId over 128 units', null, ALL, 'groupId', () => 'g'.repeat(129)),
  set('groupId null', null, ALL, 'groupId', () => null),
  set('fill colour name', null, ALL, 'fill', () => 'red'),
  set('stroke three digits', null, ALL, 'stroke', () => '#abc'),
  set('textColor null', null, ALL, 'textColor', () => null),
  set('opacity above 1', null, ALL, 'fillOpacity', () => 1.5),
  set('opacity as text', null, ALL, 'textOpacity', () => '0.5'),
  set('fontSize 7', null, ALL, 'fontSize', () => 7),
  set('strokeWidth 21', null, ALL, 'strokeWidth', () => 21),
  set('arrowAxis unknown', null, ALL, 'arrowAxis', () => 'up'),
  set('textStyle unknown', null, ALL, 'textStyle', () => 'bold'),
  set('flipX as text', null, ALL, 'flipX', () => 'true'),
  set('points on a non-path item', null, ['image', 'text', 'link'], 'points', () => [0, 0]),
  set('unknown shape kind', null, ['shape'], 'shape', () => 'star'),
  remove('shape kind missing', null, ['shape'], 'shape'),
  set('odd point count', null, ['shape'], 'points', () => [0, 0, 1]),
  set('point above 1', null, ['shape'], 'points', () => [0, 1.5]),
  set('runs not a list', null, ['text'], 'textRuns', () => 'x'),
  set('runs that differ from the content', null, ['text'], 'textRuns', () => [{ text: '\u0001' }]),
  set('a run with a bad highlight', null, ['text'], 'textRuns', () => [{ text: '', highlight: 'Yellow' }]),
  set('a run without text', null, ['text'], 'textRuns', () => [{ bold: true }]),
  remove('audio without assetId', null, ['audio'], 'assetId'),
  set('assetId with a space', null, ALL, 'assetId', () => 'a b.png'),
  set('linkTitle a number', null, ALL, 'linkTitle', () => 5),
  set('linkDescription over 32768 bytes', null, ALL, 'linkDescription', () => 'd'.repeat(32769)),
  {
    name: 'item id repeated in its canvas',
    row: null,
    apply: (doc, rng) => {
      const project = someProject(doc, rng);
      const item = randomItem(rng, 'twin');
      project.items.push(item, { ...randomItem(rng, 'twin', 'text') });
    },
  },
  onProject('canvas id repeated', null, (project, rng, doc) => {
    doc.projects.push({ ...randomProject(rng, 'x'), id: project.id });
  }),
  { ...onProject('viewport missing', null, (project) => delete project.viewport), last: true },
  onProject('zoom 0', null, (project) => (project.viewport.zoom = 0)),
  { ...onProject('items not a list', null, (project) => (project.items = {})), last: true },
  onProject('canvas name a number', null, (project) => (project.name = 1)),
  { name: 'no canvases', row: null, apply: (doc) => (doc.projects = []), last: true },
  { name: 'active canvas unknown', row: null, apply: (doc) => (doc.activeProjectId = 'nowhere') },
  { name: 'schemaVersion 5', row: null, apply: (doc) => (doc.schemaVersion = 5) },
  { name: 'schemaVersion as text', row: null, apply: (doc) => (doc.schemaVersion = String(doc.schemaVersion)) },
  // Both rule sets accept these.
  set('an unnamed key with any value', null, ALL, 'zExtra', (rng) => anyValue(rng)),
  set('a lone surrogate in a title', null, ALL, 'title', () => 'a\ud800b'),
  set('link metadata of 8192 units', null, ALL, 'linkTitle', () => '中'.repeat(8192)),
  set('an assetId of 180 bytes', null, ALL, 'assetId', () => `${'a'.repeat(176)}.png`),
  {
    name: 'schemaVersion 1 on a plain document',
    row: 'version',
    apply: (doc) => (doc.schemaVersion = 1),
  },
  // Documented differences.
  { name: 'schemaVersion below the content', row: 'version', apply: (doc) => (doc.schemaVersion = 2) },
  {
    name: 'schemaVersion written as a fraction',
    row: 'versionFraction',
    apply: () => undefined,
    text: (text) => text.replace(/"schemaVersion":(\d)(?=[,}])/, '"schemaVersion":$1.0'),
  },
  onProject('blank canvas name', 'canvasIdName', (project) => (project.name = ' \u3000\t')),
  onProject('canvas name over 600 bytes', 'canvasIdName', (project) => (project.name = '中'.repeat(201))),
  onProject('empty canvas id', 'canvasIdName', (project, _rng, doc) => {
    if (doc.activeProjectId === project.id) doc.activeProjectId = '';
    project.id = '';
  }),
  onProject('canvas id over 128 bytes', 'canvasIdName', (project, _rng, doc) => {
    const id = '中'.repeat(43);
    if (doc.activeProjectId === project.id) doc.activeProjectId = id;
    project.id = id;
  }),
  onProject('canvas without createdAt', 'timestamps', (project) => delete project.createdAt),
  onProject('canvas updatedAt null', 'timestamps', (project) => (project.updatedAt = null)),
  remove('item without createdAt', 'timestamps', ALL, 'createdAt'),
  set('item createdAt over 80 bytes', 'timestamps', ALL, 'createdAt', () => '1'.repeat(81)),
  set('x beyond 1e9', 'numbers', ALL, 'x', () => 1e10),
  set('width beyond 1e9', 'numbers', ALL, 'width', () => 2e9),
  onProject('viewport y beyond 1e9', 'numbers', (project) => (project.viewport.y = -5e9)),
  onProject('zoom above 32', 'zoom', (project) => (project.viewport.zoom = 33)),
  set('empty item id', 'itemIdTitle', ALL, 'id', () => ''),
  set('item id over 128 bytes', 'itemIdTitle', ALL, 'id', () => '😀'.repeat(33)),
  set('title over 2000 bytes', 'itemIdTitle', ALL, 'title', () => '中'.repeat(667)),
  set('groupId over 128 bytes within 128 units', 'groupIdBytes', ALL, 'groupId', () => '中'.repeat(43)),
  set('content a number', 'content', ['image', 'video', 'shape', 'link'], 'content', () => 7),
  set('link metadata over 8192 units', 'linkMetadata', ALL, 'linkPreviewUrl', () => 'u'.repeat(8193)),
  remove('image without assetId', 'assetId', MEDIA, 'assetId'),
  set('empty assetId', 'assetId', ['image', 'video', 'text'], 'assetId', () => ''),
  set('assetId beginning with a dot', 'assetId', ALL, 'assetId', () => '.hidden.png'),
  set('assetId over 180 bytes', 'assetId', ALL, 'assetId', () => `${'a'.repeat(177)}.png`),
  remove('link without url', 'url', ['link'], 'url'),
  set('url with an upper-case scheme', 'url', ['link'], 'url', () => 'HTTPS://example.com/'),
  set('url of another scheme', 'url', ['link'], 'url', () => 'ftp://example.com/'),
  set('url a number', 'url', ['link'], 'url', () => 1),
];

export interface GeneratedDocument {
  text: string;
  mutations: readonly Mutation[];
}

export function generateDocument(rng: Rng): GeneratedDocument {
  const doc = validDocument(rng);
  const count = chance(rng, 0.15) ? 0 : 1 + int(rng, 2);
  const mutations = Array.from({ length: count }, () => pick(rng, MUTATIONS)).sort(
    (a, b) => Number(a.last ?? false) - Number(b.last ?? false),
  );
  for (const mutation of mutations) mutation.apply(doc, rng);
  let text = JSON.stringify(doc);
  for (const mutation of mutations) if (mutation.text) text = mutation.text(text);
  return { text, mutations };
}
