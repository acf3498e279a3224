// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { createDrawnItem, createLinkItem, createProject, createTextNote, createWorkspace, DEFAULT_PROJECT_NAMES, isPristineProject, type DrawnKind } from './canvasFactory.ts';
import { isValidItem, isValidWorkspace } from './document.ts';
import { current_ui_language, set_ui_language } from '../frame/i18n/language.ts';
import { FIXED_NOW, testEnv } from './testing/canvasFixtures.ts';

const startLanguage = current_ui_language();
afterEach(() => set_ui_language(startLanguage));

describe('canvases', () => {
  it('start with the first canvas name, one time stamp and the new canvas view', () => {
    expect(createProject(undefined, testEnv())).toEqual({
      id: 'id-1',
      name: '我的第一个画布',
      createdAt: FIXED_NOW,
      updatedAt: FIXED_NOW,
      viewport: { x: 80, y: 80, zoom: 1 },
      items: [],
    });
  });

  it.each([
    ['zh-CN', '我的第一个画布', '文字笔记'],
    ['zh-TW', '我的第一個畫布', '文字筆記'],
    ['en', 'My first canvas', 'Note'],
  ] as const)('name new canvases and notes in %s', (language, name, note) => {
    set_ui_language(language);
    expect(createProject().name).toBe(name);
    expect(createTextNote().title).toBe(note);
    expect(DEFAULT_PROJECT_NAMES).toContain(name);
  });

  it('make a workspace that passes the document rules and points at its canvas', () => {
    const workspace = createWorkspace(testEnv());
    expect(isValidWorkspace(workspace)).toBe(true);
    expect(workspace.schemaVersion).toBe(2);
    expect(workspace.activeProjectId).toBe(workspace.projects[0]!.id);
  });

  it.each([
    ['fresh in any language', {}, true],
    ['fresh in English', { name: 'My first canvas' }, true],
    ['renamed', { name: 'Trip' }, false],
    ['with an item', { items: [createTextNote()] }, false],
    ['touched later', { updatedAt: '2026-01-03T00:00:00.000Z' }, false],
  ])('are pristine only when untouched: %s', (_name, change, pristine) => {
    expect(isPristineProject({ ...createProject(), ...change })).toBe(pristine);
  });
});

describe('new items', () => {
  it('a note is a white card at the default place', () => {
    expect(createTextNote(undefined, undefined, testEnv())).toEqual({
      id: 'id-1',
      createdAt: FIXED_NOW,
      type: 'text',
      title: '文字笔记',
      x: 100,
      y: 100,
      width: 280,
      height: 220,
      content: '',
      color: 'white',
      textColor: '#000000',
      fill: '#ffffff',
    });
  });

  it('a link is titled by its host name', () => {
    const item = createLinkItem('https://docs.example.org/a/b?c', { x: 5, y: 6 }, testEnv());
    expect(item).toEqual({ id: 'id-1', createdAt: FIXED_NOW, type: 'link', title: 'docs.example.org', x: 5, y: 6, width: 320, height: 300, url: 'https://docs.example.org/a/b?c', content: '' });
    expect(isValidItem(item)).toBe(true);
  });

  it('drawn text is plain text of size 24', () => {
    expect(createDrawnItem('text', { x: 1, y: 2, width: 200, height: 40 }, true, false, testEnv())).toEqual({
      id: 'id-1',
      createdAt: FIXED_NOW,
      type: 'text',
      title: '文字',
      x: 1,
      y: 2,
      width: 200,
      height: 40,
      textStyle: 'plain',
      content: '',
      fontSize: 24,
    });
  });

  it.each([
    ['rectangle', '矩形', { width: 100, height: 80 }, { fill: '#dce5ff' }],
    ['ellipse', '圆形', { width: 100, height: 80 }, { fill: '#dce5ff' }],
    ['triangle', '三角形', { width: 100, height: 80 }, { fill: '#dce5ff' }],
    ['diamond', '菱形', { width: 100, height: 80 }, { fill: '#dce5ff' }],
    ['arrow', '箭头', { width: 24, height: 80 }, { fill: 'none', arrowAxis: 'vertical' }],
    ['arrow', '箭头', { width: 100, height: 24 }, { fill: 'none', arrowAxis: 'horizontal' }],
    ['arrow', '箭头', { width: 25, height: 25 }, { fill: 'none', arrowAxis: 'diagonal' }],
  ] as const)('a drawn %s is titled %s', (kind, title, size, expected) => {
    const item = createDrawnItem(kind as DrawnKind, { x: 0, y: 0, ...size }, false, true, testEnv());
    expect(item).toEqual({ id: 'id-1', createdAt: FIXED_NOW, type: 'shape', title, x: 0, y: 0, ...size, shape: kind, stroke: '#526fe8', strokeWidth: 2, flipX: false, flipY: true, ...expected });
    expect(isValidItem(item)).toBe(true);
  });

  it('a drawn item from a click is the smallest side in both directions', () => {
    for (const kind of ['text', 'rectangle', 'arrow'] as const) {
      const item = createDrawnItem(kind, { x: 7, y: 8, width: 0, height: 0 });
      expect([item.x, item.y, item.width, item.height]).toEqual([7, 8, 24, 24]);
      expect(isValidItem(item)).toBe(true);
    }
  });
});
